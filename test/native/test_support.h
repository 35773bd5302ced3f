// Helpers every native test may use: a temporary folder, whole-file reads
// and writes, list texts as the JavaScript layer passes them, and the worker
// counts the threaded paths are tried with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "worker_batch.h"

namespace mts_test {

// A fresh folder under the system's temporary folder, removed with its
// content when the test ends (failed or not), so that no run sees another's
// files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mts-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, in one read (an empty vector for a file that is not there).
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

}  // namespace mts_test
