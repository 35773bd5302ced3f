// Positional I/O on POSIX systems: file descriptors, open/openat with fstat
// type checks, held folders, pread/pwrite, fallocate reservation, the start
// of a range's write-out (sync_file_range), the page cache's holdings
// (cachestat, or mincore of a mapping), fstatat and close.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#else
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine_facts.h"
#include "positional_io.h"

namespace mts {
namespace {

std::string reason(int err) { return std::strerror(err); }

// The system's page size, asked once: the unit of the page cache's answers
// and of a mapping's offset (16 KB on Apple silicon).
uint64_t systemPageBytes() {
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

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

int64_t systemPread(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* why) {
  for (;;) {
    const ssize_t n = ::pread(fd, dst, byteCount, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *why = reason(errno);
    return -1;
  }
}

int64_t systemPwrite(NativeFile fd, const void* src, size_t byteCount, uint64_t offset, std::string* why) {
  for (;;) {
    const ssize_t n = ::pwrite(fd, src, byteCount, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *why = reason(errno);
    return -1;
  }
}

Status openForReading(const std::string& path, const char* what, FileDescriptor* out, FoundAtPath* found) {
  return openForReadingAt(AT_FDCWD, path, path, what, out, found);
}

Status openFolder(const std::string& path, const char* what, FileDescriptor* out) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return failure(kCodeOpen, what + path + ": " + reason(errno), path);
  *out = std::move(fd);
  return {};
}

namespace {

// What stands at `name` in `folderFd` when it could not be opened (open's
// `err`): nothing, a regular file it may not read, or something else.
FoundAtPath foundAfterFailedOpen(int folderFd, const std::string& name, int err) {
  if (err == ENOENT || err == ENOTDIR) return FoundAtPath::kNothing;
  struct stat st;
  if (::fstatat(folderFd, name.c_str(), &st, 0) != 0) return FoundAtPath::kNothing;
  return S_ISREG(st.st_mode) ? FoundAtPath::kRegularFile : FoundAtPath::kNotRegularFile;
}

}  // namespace

Status openForReadingAt(NativeFile folderFd, const std::string& name, const std::string& path, const char* what,
                        FileDescriptor* out, FoundAtPath* found) {
  FoundAtPath ignored;
  if (found == nullptr) found = &ignored;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor fd(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    *found = foundAfterFailedOpen(folderFd, name, err);
    return failure(kCodeOpen, what + path + ": " + reason(err), path);
  }
  *found = FoundAtPath::kRegularFile;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failure(kCodeOpen, what + path + ": " + reason(errno), path);
  if (!S_ISREG(st.st_mode)) {
    *found = FoundAtPath::kNotRegularFile;
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return failure(kCodeOpen, what + path + ": it is " + kind + ", not a regular file", path);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failure(kCodeOpen, what + path + ": " + reason(errno), path);
  }
  *out = std::move(fd);
  return {};
}

Status openForWriting(const std::string& path, FileDescriptor* out) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return failure(kCodeOpen, "Unable to open " + path + ": " + reason(errno), path);
  *out = std::move(fd);
  return {};
}

namespace {

Status createExclusiveAt(int folderFd, const std::string& name, const std::string& path, FileDescriptor* out,
                         const char* what) {
  FileDescriptor fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return existingFileRefusal(path);
    return failure(kCodeOpen, what + path + ": " + reason(errno), path);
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
  return createExclusiveAt(folder.fd.get(), name, folder.path + kPathSeparator + name, out, what);
}

Status reserveBytes(NativeFile fd, uint64_t byteCount, const std::string& path, uint64_t offset) {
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
  return failure(kCodeWrite,
                 "Unable to reserve " + std::to_string(byteCount) + " bytes for " + path + ": " + reason(err), path);
}

bool pathExists(const std::string& path) { return existsAt(AT_FDCWD, path); }

bool existsIn(const HeldFolder& folder, const std::string& name) { return existsAt(folder.fd.get(), name); }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int64_t descriptorSize(NativeFile fd, std::string* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = reason(errno);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

void adviseWillNeed(NativeFile fd, uint64_t offset, uint64_t byteCount) {
#ifdef POSIX_FADV_WILLNEED
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(byteCount), POSIX_FADV_WILLNEED);
#else
  (void)fd;
  (void)offset;
  (void)byteCount;
#endif
}

bool mappedInPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount) {
  // mincore's vector is of char on macOS, of unsigned char on Linux.
#if defined(__APPLE__)
  using Held = char;
#else
  using Held = unsigned char;
#endif
  const uint64_t page = systemPageBytes();
  // A window of pages at a time, so that the vector lives on the stack.
  constexpr uint64_t kWindowPages = 256;
  uint64_t at = offset / page * page;
  const uint64_t end = offset + byteCount;
  while (at < end) {
    const uint64_t length = std::min(end - at, kWindowPages * page);
    // Mapping reads nothing; only the pages' presence is asked.
    void* map = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) return false;
    Held held[kWindowPages];
    // macOS takes the address as caddr_t (char *), Linux as void *.
    const bool asked = ::mincore(static_cast<char*>(map), static_cast<size_t>(length), held) == 0;
    ::munmap(map, static_cast<size_t>(length));
    if (!asked) return false;
    const uint64_t pages = (length + page - 1) / page;
    for (uint64_t k = 0; k < pages; ++k) {
      if ((held[k] & 1) == 0) return false;
    }
    at += length;
  }
  return true;
}

bool systemInPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount) {
#if defined(__linux__)
  // cachestat(2) asks without mapping anything; kernels before 6.5 have it
  // not (ENOSYS), and there mincore is asked. The kernel's headers here may
  // predate it; its number is one for every architecture.
  struct Range {
    uint64_t off;
    uint64_t len;
  };
  struct Stat {
    uint64_t nrCache;
    uint64_t nrDirty;
    uint64_t nrWriteback;
    uint64_t nrEvicted;
    uint64_t nrRecentlyEvicted;
  };
  constexpr long kCachestat = 451;
  static std::atomic<bool> noCachestat{false};
  if (!noCachestat.load(std::memory_order_relaxed)) {
    const uint64_t page = systemPageBytes();
    const uint64_t first = offset / page;
    const uint64_t end = (offset + byteCount + page - 1) / page;
    Range range{first * page, (end - first) * page};
    Stat st{};
    if (::syscall(kCachestat, fd, &range, &st, 0) == 0) return st.nrCache >= end - first;
    if (errno != ENOSYS) return false;
    noCachestat.store(true, std::memory_order_relaxed);
  }
#endif
  return mappedInPageCache(fd, offset, byteCount);
}

void systemStartWriteBack(NativeFile fd, uint64_t offset, uint64_t byteCount) {
#if defined(__linux__)
  // Starts the write-out of the range's dirty pages and returns; a page
  // already being written out is left to finish. Its failures show where
  // they count: in the fdatasync that follows.
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(byteCount), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)byteCount;
#endif
}

bool onMemoryFileSystem(NativeFile fd) {
#if defined(__APPLE__)
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && std::strcmp(fs.f_fstypename, "tmpfs") == 0;
#else
  // The list is the library's too (lib/files/medium.js); the kernel's own
  // names for the numbers check its decimals.
  constexpr auto listed = [](decltype(statfs::f_type) type) {
    for (const uint32_t t : kLinuxMemoryFileSystemTypes) {
      if (t == type) return true;
    }
    return false;
  };
  static_assert(listed(TMPFS_MAGIC) && listed(RAMFS_MAGIC), "engine-facts.json lists tmpfs and ramfs by their statfs f_type");
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && listed(fs.f_type);
#endif
}

bool onSameDevice(NativeFile a, NativeFile b) {
  struct stat sa;
  struct stat sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

Status closeDescriptor(FileDescriptor& fd, const std::string& path) {
  const int raw = fd.release();
  if (raw < 0) return {};
  if (::close(raw) != 0 && errno != EINTR) {
    return failure(kCodeWrite, "Unable to close " + path + ": " + reason(errno), path);
  }
  return {};
}

}  // namespace mts
