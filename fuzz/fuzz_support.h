// What the harnesses share: their own assertion, which names the expression
// and the line that failed and aborts (libFuzzer reports it as a crash with
// its input), a temporary folder for the harnesses that write files, and the
// pickers of call arguments for the two request checks, and the filler of
// the whole-job harnesses' file bytes and their reader of the files written.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "request_args.h"

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

// The models' own loops carry no coverage hooks: they would only slow each
// run down and guide the fuzzer by the model rather than by the engine.
#define MTS_MODEL_CODE __attribute__((no_sanitize("coverage")))

namespace fuzz {

// `count` bytes: the input's own while they last, then a counter (b x step +
// salt) so that every byte of a long file still differs from its neighbours.
MTS_MODEL_CODE inline std::vector<uint8_t> takeBytes(FuzzedDataProvider& in, size_t count, uint8_t salt,
                                                     size_t step) {
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(count);
  const size_t given = bytes.size();
  bytes.resize(count);
  for (size_t b = given; b < count; ++b) bytes[b] = static_cast<uint8_t>(b * step + salt);
  return bytes;
}

// The whole file at `path` (empty when it cannot be read), to hold against a model.
MTS_MODEL_CODE inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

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

// A value around the limits, an extreme of 32 bits, or any 32-bit value.
inline int32_t pickInt(FuzzedDataProvider& in, int32_t low, int32_t high) {
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return in.PickValueInArray(extremes);
    default: return in.ConsumeIntegralInRange<int32_t>(low, high);
  }
}

// Mostly an integer as above, sometimes a number that is none: a fraction,
// NaN, an infinity or a value past 32 bits, as JavaScript may pass them.
inline mts::NumberArg pickNumber(FuzzedDataProvider& in, int32_t low, int32_t high) {
  if (in.ConsumeProbability<float>() >= 0.1f) return mts::NumberArg(pickInt(in, low, high));
  const double odd[] = {8.7, -0.5, std::nan(""), INFINITY, -INFINITY, 4294967304.0, 1e20, -2147483649.0};
  return mts::NumberArg::inexact(in.ConsumeBool() ? in.PickValueInArray(odd)
                                                             : in.ConsumeFloatingPoint<double>());
}

// A text of up to maxBytes, now and then marked as cut to its buffer.
inline mts::TextArg pickText(FuzzedDataProvider& in, size_t maxBytes) {
  mts::TextArg arg;
  arg.cut = in.ConsumeProbability<float>() < 0.05f;
  arg.text = in.ConsumeRandomLengthString(maxBytes);
  return arg;
}

}  // namespace fuzz
