// The layout of a channel file, a mono 24-bit WAV file: the sizes that the
// header writer, the request check and the de-interleave worker all use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "path_limits.h"
#include "session_format.h"

namespace mts {
namespace extractor {

// One mono 24-bit sample of a channel file: the session word's upper three bytes.
constexpr uint32_t kSampleBytes = 3;

// 12 = "RIFF" + size + "WAVE". 24 = "fmt " chunk (8 + 16). 8 = "data" + size.
constexpr size_t kChannelHeaderBytes = 12 + 24 + 8;
// The RIFF size counts everything after its own field: 44 - 8 header bytes
// plus the data, and the pad byte that follows data of odd size (a RIFF
// chunk always ends on an even byte).
constexpr uint32_t kRiffSizeOverData = kChannelHeaderBytes - 8;
// The largest data size whose RIFF size, pad byte included, fits 32 bits:
// 2^32 - 1 - 36 is odd and would need a pad byte, so one less.
constexpr uint32_t kMaxChannelDataBytes = 0xFFFFFFFFu - kRiffSizeOverData - 1;

// The pad byte after `dataBytes` of data: 1 when dataBytes is odd, else 0.
inline uint32_t padBytes(uint64_t dataBytes) { return static_cast<uint32_t>(dataBytes % 2); }
// A channel file name, prefix included, is a path the system opens.
constexpr size_t kMaxChannelFileNameBytes = kMaxPathBytes;

}  // namespace extractor
}  // namespace mts
