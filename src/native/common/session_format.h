// Sizes shared by the session builder and the channel extractor: the layout
// of a session file's header block and data area, and the session file names.
#pragma once

#include <cstdint>
#include <string>

// The sizes both languages need (kWordBytes, kBlockBytes,
// kFullFileDataBytes, kMaxSessionFiles, kSessionChannelCounts,
// kMinSampleRate, kMaxSampleRate) are written once, in
// src/shared/engine-facts.json, which lib/formats/geometry.js reads too; the rest
// derive from them here.
#include "engine_facts.h"

namespace mts {

constexpr uint32_t kBlockWords = kBlockBytes / kWordBytes;
// A session file starts with one block-sized header block.
constexpr uint32_t kHeaderBlockBytes = kBlockBytes;
static_assert(kFullFileDataBytes == 0xFFFF0000ULL, "a full file's data is 0xFFFF0000 bytes");
constexpr uint64_t kFullFileBlocks = kFullFileDataBytes / kBlockBytes;
// The session log's size of a full file: its sample words less one block
// (1,073,717,248).
constexpr uint64_t kFullFileWords = (kFullFileDataBytes - kBlockBytes) / kWordBytes;
// Ten blocks: the unit in which the extractor reads session data.
constexpr uint32_t kPieceBytes = 10 * kBlockBytes;

// Frames in one block of a session of `channels` sample words per frame: for
// 8, 16 or 32 channels 1,024, 512 or 256. `channels` must be one of those.
inline uint32_t framesPerBlock(int32_t channels) { return kBlockWords / static_cast<uint32_t>(channels); }

// "%s/%08X.WAV": session file number `fileNumber` (counted from 1) in `folder`.
std::string sessionFilePath(const std::string& folder, uint32_t fileNumber);

}  // namespace mts
