// Positional file I/O: open, create, pread/pwrite loops, reservation, close.
#include "positional_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#else
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>

namespace mts {
namespace {

PreadFunction preadFunction = ::pread;

std::string reason(int err) { return std::strerror(err); }

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void setPreadForTesting(PreadFunction fn) { preadFunction = fn != nullptr ? fn : ::pread; }

Status openForReading(const std::string& path, const char* what, FileDescriptor* out) {
  return openForReadingAt(AT_FDCWD, path, path, what, out);
}

Status openFolder(const std::string& path, const char* what, FileDescriptor* out) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return failure(kCodeOpen, what + path + ": " + reason(errno));
  *out = std::move(fd);
  return {};
}

Status openForReadingAt(int folderFd, const std::string& name, const std::string& path, const char* what,
                        FileDescriptor* out) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor fd(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return failure(kCodeOpen, what + path + ": " + reason(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failure(kCodeOpen, what + path + ": " + reason(errno));
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return failure(kCodeOpen, what + path + ": it is " + kind + ", not a regular file");
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failure(kCodeOpen, what + path + ": " + reason(errno));
  }
  *out = std::move(fd);
  return {};
}

Status openForWriting(const std::string& path, FileDescriptor* out) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return failure(kCodeOpen, "Unable to open " + path + ": " + reason(errno));
  *out = std::move(fd);
  return {};
}

namespace {

Status createExclusiveAt(int folderFd, const std::string& name, const std::string& path, FileDescriptor* out,
                         const char* what) {
  FileDescriptor fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return failure(kCodeExists, "Refusing to overwrite existing file " + path);
    return failure(kCodeOpen, what + path + ": " + reason(errno));
  }
  *out = std::move(fd);
  return {};
}

bool existsAt(int folderFd, const std::string& name) {
  struct stat st;
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Status createExclusive(const std::string& path, FileDescriptor* out, const char* what) {
  return createExclusiveAt(AT_FDCWD, path, path, out, what);
}

Status createExclusiveIn(const HeldFolder& folder, const std::string& name, FileDescriptor* out, const char* what) {
  return createExclusiveAt(folder.fd.get(), name, folder.path + "/" + name, out, what);
}

Status readAt(int fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path, size_t* gotBytes) {
  auto* bytes = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < byteCount) {
    const ssize_t n = preadFunction(fd, bytes + got, byteCount - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      *gotBytes = got;
      return failure(kCodeRead, "Unable to read " + path + " at byte " + std::to_string(offset + got) + ": " +
                                    reason(errno));
    }
    if (n == 0) break;  // the file ends here
    got += static_cast<size_t>(n);
  }
  *gotBytes = got;
  return {};
}

Status readExactlyAt(int fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path) {
  size_t got = 0;
  Status status = readAt(fd, dst, byteCount, offset, path, &got);
  if (!status.ok() || got == byteCount) return status;
  return failure(kCodeRead, "Unable to read " + path + " at byte " + std::to_string(offset + got) +
                                ": the file ends there, " + std::to_string(byteCount - got) +
                                " bytes before the data it held when it was opened (it was shortened or replaced "
                                "while it was read; run again on an unchanged copy)");
}

Status writeAt(int fd, const void* src, size_t byteCount, uint64_t offset, const std::string& path) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < byteCount) {
    const ssize_t n = ::pwrite(fd, bytes + done, byteCount - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(kCodeWrite, "Unable to write " + path + ": " + reason(errno));
    }
    if (n == 0) return failure(kCodeWrite, "Unable to write " + path + ": " + reason(ENOSPC));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status reserveBytes(int fd, uint64_t byteCount, const std::string& path, uint64_t offset) {
  if (byteCount == 0) return {};
#if defined(__APPLE__)
  // macOS reserves from the file's physical end, not by range: each call
  // adds byteCount there, so the calls for every range of a file together
  // reserve its size, in whatever order they come. The file's length is
  // left as it is.
  (void)offset;
  fstore_t store{};
  store.fst_flags = F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = static_cast<off_t>(byteCount);
  if (::fcntl(fd, F_PREALLOCATE, &store) != -1) return {};
#else
  // fallocate, not posix_fallocate: where the file system cannot reserve,
  // the latter would write the whole size once more to find out.
  if (::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(byteCount)) == 0) return {};
#endif
  const int err = errno;
  // Linux says EOPNOTSUPP (which is ENOTSUP there), macOS ENOTSUP (45, not
  // its EOPNOTSUPP of 102).
  if (err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) return {};
  return failure(kCodeWrite, "Unable to reserve " + std::to_string(byteCount) + " bytes for " + path + ": " +
                                 reason(err));
}

bool onMemoryFileSystem(int fd) {
#if defined(__APPLE__)
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && std::strcmp(fs.f_fstypename, "tmpfs") == 0;
#else
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
#endif
}

bool pathExists(const std::string& path) { return existsAt(AT_FDCWD, path); }

bool existsIn(const HeldFolder& folder, const std::string& name) { return existsAt(folder.fd.get(), name); }

int64_t descriptorSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Status closeDescriptor(FileDescriptor& fd, const std::string& path) {
  const int raw = fd.release();
  if (raw < 0) return {};
  if (::close(raw) != 0 && errno != EINTR) return failure(kCodeWrite, "Unable to close " + path + ": " + reason(errno));
  return {};
}

}  // namespace mts
