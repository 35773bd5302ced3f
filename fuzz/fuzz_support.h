// What the harnesses share: their own assertion, which names the expression
// and the line that failed and aborts (libFuzzer reports it as a crash with
// its input), and a temporary folder for the harnesses that write files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

namespace fuzz {

// One fresh folder under the system's temporary folder for the whole run,
// removed with its content when the fuzzer exits normally (after a crash it
// stays, with the files of the input that crashed).
inline const std::string& workFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mts-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }) == 0;
  FUZZ_CHECK(removedAtExit);
  return folder;
}

}  // namespace fuzz
