// The write-out ranges a call asks for, recorded through the write-back seam
// with a small write-behind step, and the check that the ranges of an output
// file start at its first byte and follow each other without gap or
// overlap, in whole 64 KB units, within the bytes written. POSIX only: a
// range is told by the file's device and inode, read while it is open.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "positional_io.h"
#include "write_behind.h"

namespace mts_test {

struct WriteBackRange {
  dev_t dev;
  ino_t ino;
  uint64_t offset;
  uint64_t byteCount;
};

// Records every write-out asked for while it lives, with `stepBytes` as the
// step; restores the system's write-out and the step when it ends.
class WriteBackRecorder {
 public:
  explicit WriteBackRecorder(uint64_t stepBytes) {
    ranges().clear();
    mts::setWriteBehindStepForTesting(stepBytes);
    mts::setWriteBackForTesting(record);
  }
  ~WriteBackRecorder() {
    mts::setWriteBackForTesting(nullptr);
    mts::setWriteBehindStepForTesting(0);
  }
  WriteBackRecorder(const WriteBackRecorder&) = delete;
  WriteBackRecorder& operator=(const WriteBackRecorder&) = delete;

  // The ranges recorded for the file at `path`, in offset order.
  std::vector<WriteBackRange> of(const std::string& path) const {
    struct stat st;
    std::vector<WriteBackRange> out;
    if (::stat(path.c_str(), &st) != 0) return out;
    std::lock_guard<std::mutex> lock(mutex());
    for (const WriteBackRange& r : ranges()) {
      if (r.dev == st.st_dev && r.ino == st.st_ino) out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const WriteBackRange& a, const WriteBackRange& b) { return a.offset < b.offset; });
    return out;
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex());
    return ranges().size();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<WriteBackRange>& ranges() {
    static std::vector<WriteBackRange> r;
    return r;
  }
  static void record(mts::NativeFile fd, uint64_t offset, uint64_t byteCount) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(mutex());
    ranges().push_back(WriteBackRange{st.st_dev, st.st_ino, offset, byteCount});
  }
};

// The ranges of one file, in offset order: from byte 0, each where the one
// before ended, 64 KB units, ending within the file's `fileBytes` and past
// `leastCovered`.
inline void expectTiled(const std::vector<WriteBackRange>& ranges, uint64_t fileBytes, uint64_t leastCovered,
                        const std::string& label) {
  uint64_t end = 0;
  for (const WriteBackRange& r : ranges) {
    EXPECT_EQ(r.offset, end) << label << ": a gap or an overlap";
    EXPECT_GT(r.byteCount, 0u) << label;
    EXPECT_EQ(r.offset % mts::kWriteBehindAlignBytes, 0u) << label;
    EXPECT_EQ(r.byteCount % mts::kWriteBehindAlignBytes, 0u) << label;
    end = r.offset + r.byteCount;
  }
  EXPECT_LE(end, fileBytes) << label << ": past the bytes written";
  EXPECT_GE(end, leastCovered) << label << ": too little of the file started";
}

// A folder under `base` for one test, removed with its content at the end.
class FolderUnder {
 public:
  explicit FolderUnder(const std::string& base) {
    std::string pattern = base + "/mts-wb-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~FolderUnder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FolderUnder(const FolderUnder&) = delete;
  FolderUnder& operator=(const FolderUnder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether `folder` is on a file system in memory, by statfs; false where
// that cannot be asked.
inline bool inMemory(const std::string& folder) {
#if defined(__linux__)
  struct statfs fs;
  return ::statfs(folder.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
#else
  (void)folder;
  return false;
#endif
}

// Whether the two paths lie on one device.
inline bool sameDevice(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace mts_test

#endif  // _WIN32
