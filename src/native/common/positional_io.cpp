// Positional file I/O shared by every system: the read and write-back seams and the loops
// that turn single reads and writes into whole ranges. The system calls are
// in positional_io_posix.cpp and positional_io_win32.cpp.
#include "positional_io.h"

namespace mts {
namespace {

// Plain variables without a lock, which workers read on every call; that is why a setter may run
// only between calls.
PreadFunction preadFunction = systemPread;
WriteBackFunction writeBackFunction = systemStartWriteBack;
InPageCacheFunction inPageCacheFunction = systemInPageCache;

}  // namespace

void setPreadForTesting(PreadFunction fn) { preadFunction = fn != nullptr ? fn : systemPread; }

void setWriteBackForTesting(WriteBackFunction fn) { writeBackFunction = fn != nullptr ? fn : systemStartWriteBack; }

void setInPageCacheForTesting(InPageCacheFunction fn) {
  inPageCacheFunction = fn != nullptr ? fn : systemInPageCache;
}

bool inPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount) {
  // An empty range counts as held, and the replaceable function is not asked about it.
  return byteCount == 0 || inPageCacheFunction(fd, offset, byteCount);
}

void startWriteBack(NativeFile fd, uint64_t offset, uint64_t byteCount) {
  // A count of 0 must not get through: sync_file_range takes it to mean everything from `offset`
  // to the end of the file.
  if (byteCount > 0) writeBackFunction(fd, offset, byteCount);
}

Status readAt(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path, size_t* gotBytes) {
  auto* bytes = static_cast<uint8_t*>(dst);
  size_t got = 0;
  // Each pass asks for what is still missing: of 10 bytes wanted at offset 100, a first read of 4
  // leaves 6 to read at 104.
  while (got < byteCount) {
    std::string reason;
    const int64_t n = preadFunction(fd, bytes + got, byteCount - got, offset + got, &reason);
    // The count is set on failure too, as the bytes read before it are already in `dst`.
    if (n < 0) {
      *gotBytes = got;
      return failure(kCodeRead, "Unable to read " + path + " at byte " + std::to_string(offset + got) + ": " + reason,
                     path);
    }
    if (n == 0) break;  // the file ends here
    got += static_cast<size_t>(n);
  }
  *gotBytes = got;
  return {};
}

Status readExactlyAt(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path) {
  size_t got = 0;
  Status status = readAt(fd, dst, byteCount, offset, path, &got);
  // readAt returns ok with too few bytes only when it met the end of the file, so what remains
  // below is that case.
  if (!status.ok() || got == byteCount) return status;
  // With 100 bytes wanted at 1000 and a file of 1060, this names byte 1060 and 40 missing bytes.
  return failure(kCodeRead, "Unable to read " + path + " at byte " + std::to_string(offset + got) +
                                ": the file ends there, " + std::to_string(byteCount - got) +
                                " bytes before the data it held when it was opened (it was shortened or replaced "
                                "while it was read; run again on an unchanged copy)",
                 path);
}

Status writeAt(NativeFile fd, const void* src, size_t byteCount, uint64_t offset, const std::string& path) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < byteCount) {
    std::string reason;
    const int64_t n = systemPwrite(fd, bytes + done, byteCount - done, offset + done, &reason);
    if (n < 0) return failure(kCodeWrite, "Unable to write " + path + ": " + reason, path);
    // A write that takes nothing leaves `done` as it was, so without this return the loop could
    // run forever.
    if (n == 0) return failure(kCodeWrite, "Unable to write " + path + ": No space left on device", path);
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace mts
