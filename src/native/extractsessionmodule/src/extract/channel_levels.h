// Level statistics of session channels, taken while the session data is
// read: each worker adds up the chunks it reads into a table of its own, and
// the tables are combined once every worker has finished. Per channel: the
// largest and smallest sample word, the sum of the squares of the 24-bit
// sample values and the count of samples at full scale.
#pragma once

#include <cstdint>

#include "channel_format.h"
#include "session_format.h"

namespace mts {
namespace extractor {

// A sample word at this magnitude or more is at full scale: the largest
// 24-bit sample, left-justified in the 32-bit word (0x7FFFFF x 256).
constexpr int32_t kClipLevel = 0x7FFFFF00;

// One channel's statistics over the frames measured so far; all zero
// before the first frame.
struct ChannelLevel {
  int32_t maxWord = 0;  // the largest sample word, or 0 when every word is below 0
  int32_t minWord = 0;  // the smallest sample word, or 0 when every word is above 0
  // Sum over the samples of (word / 256)^2: the squares of the 24-bit
  // values, in doubles (word / 256 is exact in a double; the sums round
  // once they pass 2^53).
  double energy = 0;
  uint64_t clippedSamples = 0;  // samples with |word| >= kClipLevel
};

// The levels one call takes: which channels over which frames, and what
// was found.
struct LevelTable {
  bool measured[kMaxChannels] = {};  // channel k (from 0) is measured when set
  // The frames measured, on the session's timeline: [firstFrame, endFrame).
  // The frames of a chunk outside them are read but not measured.
  uint64_t firstFrame = 0;
  uint64_t endFrame = UINT64_MAX;
  ChannelLevel channels[kMaxChannels];
};

// A table that measures the channels and frames `table` measures, with
// nothing found yet: a worker's own.
LevelTable emptyTableLike(const LevelTable& table);

// Adds the frameCount whole frames at `frames` (session_ch little-endian
// sample words each, channel 0 first) to the measured channels of *table.
// Runs on a worker thread, on that worker's table.
void addFrameLevels(const uint8_t* frames, uint32_t frameCount, int32_t session_ch, LevelTable* table);

// Adds those of the frameCount whole frames at `frames`, session frames
// firstFrame on, that lie in the table's measured frames, as addFrameLevels.
// Runs on a worker thread, on that worker's table.
void addChunkLevels(const uint8_t* frames, uint64_t firstFrame, uint32_t frameCount, int32_t session_ch,
                    LevelTable* table);

// Adds what `part` measured to *total (which measures the same channels).
void combineLevels(const LevelTable& part, LevelTable* total);

}  // namespace extractor
}  // namespace mts
