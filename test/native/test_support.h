// Helpers every native test may use: a temporary folder, whole-file reads
// and writes, folders and file sizes (by UTF-8 path on every system), list
// texts as the JavaScript layer passes them, the worker counts the threaded
// paths are tried with, and a read hook that changes a file at a chosen
// point of a call.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_limits.h"
#include "positional_io.h"
#include "worker_batch.h"

namespace mts_test {

// A path given as UTF-8 text, as the engine takes it (on Windows the narrow
// file functions would read it in the ANSI code page instead).
inline std::filesystem::path fsPath(const std::string& path) { return std::filesystem::u8path(path); }

// A fresh folder under the system's temporary folder, removed with its
// content when the test ends (failed or not), so that no run sees another's
// files.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("mts-test-" + std::to_string(seed()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.u8string();
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(fsPath(path_), ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + mts::kPathSeparator + name; }

 private:
  std::string path_;
};

// The whole file, in one read (an empty vector for a file that is not there).
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A new folder; false when it cannot be made or is there already.
inline bool makeFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(fsPath(path), error);
}

// Removes an empty folder; false when it is not there or not empty.
inline bool removeFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(fsPath(path), error) && std::filesystem::remove(fsPath(path), error);
}

#ifndef _WIN32
// A local socket bound at `path` (which stays there when it is closed); false
// when it cannot be made.
inline bool makeSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}
#endif

// Sets the file's size: cut short, or grown with bytes that read as zeros
// (holes where the file system has them), saying why where it cannot. On
// Windows it calls SetEndOfFile itself: mingw-w64's resize_file refuses to
// grow a file past its volume's free space, hole or not, and first finds that
// volume by listing every volume of the system, which wine may not answer.
inline ::testing::AssertionResult resizeFile(const std::string& path, uint64_t bytes) {
#ifdef _WIN32
  HANDLE file = CreateFileW(fsPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return ::testing::AssertionFailure() << "cannot open " << path << ": Windows error " << GetLastError();
  }
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(bytes);
  const bool sized = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  const DWORD reason = sized ? 0 : GetLastError();
  CloseHandle(file);
  if (!sized) {
    return ::testing::AssertionFailure() << "cannot size " << path << " to " << bytes << " bytes: Windows error " << reason;
  }
#else
  std::error_code error;
  std::filesystem::resize_file(fsPath(path), bytes, error);
  if (error) {
    return ::testing::AssertionFailure() << "cannot size " << path << " to " << bytes << " bytes: " << error.message();
  }
#endif
  return ::testing::AssertionSuccess();
}

// `path` as a JSON string, as JSON.stringify writes it: quoted, with its
// backslashes (Windows' separators) and quotes escaped.
inline std::string quotedPath(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

// "[a,b,c]": the entries as given, joined as a list text (quote paths first).
inline std::string listText(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (size_t k = 0; k < entries.size(); ++k) text += (k > 0 ? "," : "") + entries[k];
  return text + "]";
}

// ["f0","f1",...]: a path list text of `count` short paths.
inline std::string pathList(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\"";
  return text + "]";
}

// A path list text of `count` paths of the system's longest length, each
// byte 0x01 written as JSON.stringify writes it, "\u0001": the longest text
// a list of `count` paths can be.
inline std::string longestPathList(size_t count) {
  std::string escaped;
  for (size_t i = 0; i < mts::kMaxPathBytes; ++i) escaped += "\\u0001";
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + escaped + "\"";
  return text + "]";
}

// Every worker count from 1 to kMaxWorkers; under the sanitizers, which run
// these tests twenty to thirty times slower, a spread of them that still
// covers one worker, a few, more workers than blocks and the most.
inline std::vector<int32_t> workerCounts() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return {1, 2, 3, 4, 7, 8, 17, 33, static_cast<int32_t>(mts::kMaxWorkers)};
#else
  std::vector<int32_t> counts;
  for (int32_t w = 1; w <= static_cast<int32_t>(mts::kMaxWorkers); ++w) counts.push_back(w);
  return counts;
#endif
}

// The identity of an open file (its inode, or on Windows its file index),
// the same for every handle of the file.
inline uint64_t fileIdentity(mts::NativeFile fd) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(fd, &info)) return 0;
  return uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
#else
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
#endif
}

// The read hook: `action` runs once, on the thread of the first read of the
// file of identity `file` that reaches byte `at`, before that read is made;
// every other read that reaches `at` waits until it has run, so that none
// of the call's workers reads what the action changes before it changed it.
struct ReadHook {
  uint64_t file = 0;
  uint64_t at = 0;
  std::function<void()> action;
  std::unique_ptr<std::once_flag> once;
  std::atomic<bool> fired{false};
};
inline ReadHook readHook;

inline int64_t hookedPread(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  if (offset + byteCount > readHook.at && fileIdentity(fd) == readHook.file) {
    std::call_once(*readHook.once, [] {
      readHook.action();
      readHook.fired.store(true);
    });
  }
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

// While alive, runs `action` at the first read of `path` (as it is when the
// hook is set) that reaches byte `at`: another program changing the file,
// or its folder, in the middle of a call, at a point the test chooses.
class HookedReads {
 public:
  HookedReads(const std::string& path, uint64_t at, std::function<void()> action) {
    mts::FileDescriptor fd;
    readHook.file = mts::openForReading(path, "", &fd).ok() ? fileIdentity(fd.get()) : 0;
    readHook.at = at;
    readHook.action = std::move(action);
    readHook.once = std::make_unique<std::once_flag>();
    readHook.fired.store(false);
    mts::setPreadForTesting(hookedPread);
  }
  ~HookedReads() { mts::setPreadForTesting(nullptr); }
  HookedReads(const HookedReads&) = delete;
  HookedReads& operator=(const HookedReads&) = delete;
  bool fired() const { return readHook.fired.load(); }
};

}  // namespace mts_test
