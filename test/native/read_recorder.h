// The reads a call makes, recorded through the read seam in the order they
// are made: which file (by device and inode, read while it is open) and at
// what offset. POSIX only.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "positional_io.h"

namespace mts_test {

// Records every read while it lives, and has the page cache hold nothing
// (or everything, when `cached`); restores the system's read and cache when
// it ends. Every third read waits a little first, as a read from a device
// may, so that workers whose reads are not kept in order overtake each
// other.
class ReadRecorder {
 public:
  explicit ReadRecorder(bool cached = false) {
    reads().clear();
    mts::setPreadForTesting(record);
    mts::setInPageCacheForTesting(cached ? holdsAll : holdsNothing);
  }
  ~ReadRecorder() {
    mts::setPreadForTesting(nullptr);
    mts::setInPageCacheForTesting(nullptr);
  }
  ReadRecorder(const ReadRecorder&) = delete;
  ReadRecorder& operator=(const ReadRecorder&) = delete;

  // The offsets of the reads of the file at `path`, in the order they were made.
  std::vector<uint64_t> offsetsOf(const std::string& path) const {
    struct stat st;
    std::vector<uint64_t> out;
    if (::stat(path.c_str(), &st) != 0) return out;
    std::lock_guard<std::mutex> lock(mutex());
    for (const Read& r : reads()) {
      if (r.dev == st.st_dev && r.ino == st.st_ino) out.push_back(r.offset);
    }
    return out;
  }

 private:
  struct Read {
    dev_t dev;
    ino_t ino;
    uint64_t offset;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Read>& reads() {
    static std::vector<Read> r;
    return r;
  }
  static bool holdsAll(mts::NativeFile, uint64_t, uint64_t) { return true; }
  static bool holdsNothing(mts::NativeFile, uint64_t, uint64_t) { return false; }
  static int64_t record(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
    static std::atomic<uint64_t> count{0};
    if (count.fetch_add(1) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      std::lock_guard<std::mutex> lock(mutex());
      reads().push_back(Read{st.st_dev, st.st_ino, offset});
    }
    return mts::systemPread(fd, dst, byteCount, offset, reason);
  }
};

// Whether `offsets` never go back.
inline bool inOrder(const std::vector<uint64_t>& offsets) {
  for (size_t k = 1; k < offsets.size(); ++k) {
    if (offsets[k] < offsets[k - 1]) return false;
  }
  return true;
}

}  // namespace mts_test
#endif
