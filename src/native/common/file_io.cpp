// File helpers: open, exclusive create, size, checked write and close.
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace mts {

// Wraps C stdio so that callers get an owning File or a Status whose text carries the errno
// reason. A failed open yields an empty File, with errno left for the caller to pass to fileError.
// Because stdio buffers, data accepted by writeAll can still fail to reach the file until
// closeFile succeeds.
std::string fileError(const char* what, const std::string& path, int err) {
  return std::string(what) + path + ": " + std::strerror(err);
}

File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

File createNewFile(const std::string& path) { return File(std::fopen(path.c_str(), "wbx")); }

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int64_t fileSize(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Status writeAll(std::FILE* f, const void* data, size_t size, const std::string& path) {
  if (std::fwrite(data, 1, size, f) != size) return failure(fileError("Unable to write ", path, errno));
  return {};
}

Status closeFile(File& f, const std::string& path) {
  // Released first, so File's deleter cannot close the stream again.
  std::FILE* raw = f.release();
  if (raw == nullptr) return {};
  const bool flushed = std::fflush(raw) == 0;
  // Saved because fclose may overwrite errno.
  const int flushErr = errno;
  const bool closed = std::fclose(raw) == 0;
  if (!flushed) return failure(fileError("Unable to write ", path, flushErr));
  if (!closed) return failure(fileError("Unable to close ", path, errno));
  return {};
}

}  // namespace mts
