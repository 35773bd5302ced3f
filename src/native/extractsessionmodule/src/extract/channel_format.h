// The layout of a channel file: a WAV file of one channel, or of a stereo
// pair, whose samples are 24-bit integers (the default), 16-bit integers or
// 32-bit floats. The sizes that the header writer, the request check and
// the de-interleave worker all use, added up from the parts that
// src/shared/engine-facts.json gives (the namespace channel_file of
// engine_facts.h), from which lib/formats/channel-file.js takes them too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_facts.h"
#include "path_limits.h"
#include "session_format.h"

namespace mts {
namespace extractor {

// Session channels a call can extract: one selection flag and one channel
// buffer each.
constexpr int32_t kMaxChannels = 32;

// One mono 24-bit sample of a channel file: the session word's upper three bytes.
constexpr uint32_t kSampleBytes = channel_file::kInt24SampleBytes;

// What a channel file's samples are. The default, kInt24, is the session
// word's upper three bytes; kInt16 its upper two, rounded with TPDF dither
// or cut off without; kFloat32 the word as a fraction of full scale.
enum class SampleKind : int32_t { kInt24 = 0, kInt16 = 1, kFloat32 = 2 };

// A call's sample format. `dither` applies to kInt16 only; `seed` makes the
// dither of a call repeatable. With rf64_reserve >= 0 a file whose RIFF size
// would not fit 32 bits, once the caller has appended rf64_reserve more
// bytes after its data, is written as RF64 instead of being refused.
struct SampleFormat {
  SampleKind kind = SampleKind::kInt24;
  bool dither = false;
  uint32_t seed = 0;
  int64_t rf64_reserve = -1;  // -1: no RF64; every file must fit a WAV file
};

inline uint32_t sampleBytesOf(SampleKind kind) {
  return kind == SampleKind::kInt16     ? channel_file::kInt16SampleBytes
         : kind == SampleKind::kFloat32 ? channel_file::kFloat32SampleBytes
                                        : kSampleBytes;
}

// 44 = 12 ("RIFF" + size + "WAVE") + 24 ("fmt " chunk: 8 + 16) + 8 ("data" + size).
constexpr size_t kChannelHeaderBytes = channel_file::kRiffHeaderBytes +
                                       (channel_file::kChunkHeaderBytes + channel_file::kPcmFmtBodyBytes) +
                                       channel_file::kChunkHeaderBytes;
// A float file, WAVE_FORMAT_IEEE_FLOAT: 58 = 12 ("RIFF" + size + "WAVE") +
// 26 ("fmt " chunk: 8 + 16 + a zero extension size of 2) + 12 ("fact" chunk:
// 8 + the sample count per channel) + 8 ("data" + size).
constexpr size_t kFloatHeaderBytes = channel_file::kRiffHeaderBytes +
                                     (channel_file::kChunkHeaderBytes + channel_file::kFloatFmtBodyBytes) +
                                     (channel_file::kChunkHeaderBytes + channel_file::kFactBodyBytes) +
                                     channel_file::kChunkHeaderBytes;

inline uint32_t headerBytesOf(SampleKind kind) {
  return static_cast<uint32_t>(kind == SampleKind::kFloat32 ? kFloatHeaderBytes : kChannelHeaderBytes);
}
// An RF64 file has a "ds64" chunk after "WAVE": 36 = 8 ("ds64" + size) + 28
// (the RIFF size (8), the data size (8), the frame count (8) and the length
// of a table of other sizes (4, here 0)). The 32-bit RIFF and data sizes
// hold 0xFFFFFFFF, and readers take the 64-bit ones.
constexpr uint32_t kDs64ChunkBytes = channel_file::kChunkHeaderBytes + channel_file::kDs64BodyBytes;
inline uint32_t headerBytesOf(SampleKind kind, bool rf64) { return headerBytesOf(kind) + (rf64 ? kDs64ChunkBytes : 0); }
// The RIFF size counts everything after its own field: the header less its
// first 8 bytes, the data, and a pad byte after data of odd size.
inline uint32_t riffSizeOverData(SampleKind kind) { return headerBytesOf(kind) - 8; }
// The largest data size of a file of `kind` whose RIFF size, pad byte
// included, fits 32 bits (as kMaxChannelDataBytes below for kInt24).
inline uint32_t maxDataBytesOf(SampleKind kind) { return 0xFFFFFFFFu - riffSizeOverData(kind) - 1; }
// The RIFF size counts everything after its own field: 44 - 8 header bytes
// plus the data, and the pad byte that follows data of odd size (a RIFF
// chunk always ends on an even byte).
constexpr uint32_t kRiffSizeOverData = kChannelHeaderBytes - 8;
// The largest data size whose RIFF size, pad byte included, fits 32 bits:
// 2^32 - 1 - 36 is odd and would need a pad byte, so one less.
constexpr uint32_t kMaxChannelDataBytes = 0xFFFFFFFFu - kRiffSizeOverData - 1;

// Whether a file of `kind` with dataBytes of data, followed by `reserve`
// bytes the caller appends, passes the 32-bit RIFF size of a WAV file.
inline bool passesWavLimit(SampleKind kind, uint64_t dataBytes, uint64_t reserve) {
  return uint64_t{riffSizeOverData(kind)} + dataBytes + dataBytes % 2 + reserve > 0xFFFFFFFFu;
}

// The pad byte after `dataBytes` of data: 1 when dataBytes is odd, else 0.
inline uint32_t padBytes(uint64_t dataBytes) { return static_cast<uint32_t>(dataBytes % 2); }
// A channel file name, prefix included, is a path the system opens.
constexpr size_t kMaxChannelFileNameBytes = kMaxPathBytes;

}  // namespace extractor
}  // namespace mts
