// The one rule by which a floating-point track sample becomes a session
// word: full scale +-1.0 is the 32-bit integer range.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "le_bytes.h"

namespace mts {
namespace builder {

// The sample kinds of an input, by their WAV format tag.
constexpr uint32_t kInputInteger = 1;  // integer PCM, left-justified into the word
constexpr uint32_t kInputFloat = 3;    // IEEE float, converted by floatWord
constexpr uint32_t kInputFormats[] = {kInputInteger, kInputFloat};
// Bytes per sample of a float input: 32-bit and 64-bit IEEE float.
constexpr uint32_t kFloatInputWidths[] = {4, 8};

// 2^31: the word of full scale +1.0, one past the largest word.
constexpr double kFullScale = 2147483648.0;

// The word of sample x: round(x * 2^31), halves away from zero, clipped to
// [-2^31, 2^31 - 1]; NaN is 0. x = +1.0 gives 2^31 - 1. A sample beyond
// +-1.0 (infinities too) or NaN adds one to *clipped.
inline uint32_t floatWord(double x, uint64_t* clipped) {
  if (!(x >= -1.0 && x <= 1.0)) {
    ++*clipped;
    if (std::isnan(x)) return 0;
    return x > 0 ? 0x7FFFFFFFu : 0x80000000u;
  }
  const double scaled = std::round(x * kFullScale);
  if (scaled >= kFullScale) return 0x7FFFFFFFu;
  return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

// The value of a little-endian IEEE float of `width` (4 or 8) bytes at s.
template <uint32_t width>
inline double loadFloat(const uint8_t* s) {
  if (width == 4) {
    const uint32_t bits = loadLe32(s);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const uint64_t bits = static_cast<uint64_t>(loadLe32(s)) | static_cast<uint64_t>(loadLe32(s + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace builder
}  // namespace mts
