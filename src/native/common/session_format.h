// Sizes shared by the session builder and the channel extractor: the layout
// of a session file's header block and data area, and the session file names.
#pragma once

#include <cstdint>
#include <string>

namespace mts {

// A sample word of a session file: 32 bits, the sample left-justified.
constexpr uint32_t kWordBytes = 4;
// 8,192 sample words of 4 bytes: the unit in which session files are written.
constexpr uint32_t kBlockBytes = 32768;
constexpr uint32_t kBlockWords = kBlockBytes / kWordBytes;
// A session file starts with one block-sized header block.
constexpr uint32_t kHeaderBlockBytes = kBlockBytes;
// Sample data of a full session file: 0xFFFF0000 bytes = 131,070 blocks.
constexpr uint64_t kFullFileDataBytes = 4294901760ULL;
constexpr uint64_t kFullFileBlocks = kFullFileDataBytes / kBlockBytes;
// The session log's size of a full file: its sample words less one block
// (1,073,717,248).
constexpr uint64_t kFullFileWords = (kFullFileDataBytes - kBlockBytes) / kWordBytes;
// Ten blocks: the unit in which the extractor reads session data.
constexpr uint32_t kPieceBytes = 10 * kBlockBytes;
constexpr uint32_t kMaxSessionFiles = 256;
// Sample words per frame a session may have.
constexpr int32_t kSessionChannelCounts[] = {8, 16, 32};
// Sample rates a session may have, for building and for reading alike
// (lib/session-log.js holds the same range; a test checks that they agree).
constexpr int32_t kMinSampleRate = 1;
constexpr int32_t kMaxSampleRate = 1000000;

// Frames in one block of a session of `channels` sample words per frame: for
// 8, 16 or 32 channels 1,024, 512 or 256. `channels` must be one of those.
inline uint32_t framesPerBlock(int32_t channels) { return kBlockWords / static_cast<uint32_t>(channels); }

// "%s/%08X.WAV": session file number `fileNumber` (counted from 1) in `folder`.
std::string sessionFilePath(const std::string& folder, uint32_t fileNumber);

}  // namespace mts
