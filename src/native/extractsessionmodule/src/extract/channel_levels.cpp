// Level statistics of session channels: the per-chunk pass and the combining
// of the workers' tables.
#include "channel_levels.h"

#include <algorithm>
#include <iterator>

#include "le_bytes.h"

namespace mts {
namespace extractor {

void addFrameLevels(const uint8_t* frames, uint32_t frameCount, int32_t session_ch, LevelTable* table) {
  const size_t frameBytes = size_t{kWordBytes} * static_cast<size_t>(session_ch);
  for (int32_t c = 0; c < session_ch; ++c) {
    if (!table->measured[c]) continue;
    // One pass per channel keeps its running values in registers; the chunk
    // is read from the cache it was just read into.
    int32_t hi = 0;
    int32_t lo = 0;
    double sum = 0;
    uint64_t clipped = 0;
    const uint8_t* p = frames + size_t{kWordBytes} * static_cast<size_t>(c);
    for (uint32_t i = 0; i < frameCount; ++i, p += frameBytes) {
      const int32_t word = static_cast<int32_t>(get_le32(p, 0));
      hi = std::max(hi, word);
      lo = std::min(lo, word);
      // Scaled by a power of two, so exactly: the 24-bit value, fraction and all.
      const double value = static_cast<double>(word) * (1.0 / 256.0);
      sum += value * value;
      clipped += (word >= kClipLevel || word <= -kClipLevel) ? 1 : 0;
    }
    ChannelLevel& level = table->channels[c];
    level.maxWord = std::max(level.maxWord, hi);
    level.minWord = std::min(level.minWord, lo);
    level.energy += sum;
    level.clippedSamples += clipped;
  }
}

void addChunkLevels(const uint8_t* frames, uint64_t firstFrame, uint32_t frameCount, int32_t session_ch,
                    LevelTable* table) {
  const uint64_t from = std::max(firstFrame, table->firstFrame);
  const uint64_t end = std::min(firstFrame + frameCount, table->endFrame);
  if (end <= from) return;
  const size_t frameBytes = size_t{kWordBytes} * static_cast<size_t>(session_ch);
  // from - firstFrame and end - from are at most frameCount.
  addFrameLevels(frames + static_cast<size_t>(from - firstFrame) * frameBytes, static_cast<uint32_t>(end - from),
                 session_ch, table);
}

LevelTable emptyTableLike(const LevelTable& table) {
  LevelTable empty;
  std::copy(std::begin(table.measured), std::end(table.measured), empty.measured);
  empty.firstFrame = table.firstFrame;
  empty.endFrame = table.endFrame;
  return empty;
}

void combineLevels(const LevelTable& part, LevelTable* total) {
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    const ChannelLevel& from = part.channels[c];
    ChannelLevel& into = total->channels[c];
    into.maxWord = std::max(into.maxWord, from.maxWord);
    into.minWord = std::min(into.minWord, from.minWord);
    into.energy += from.energy;
    into.clippedSamples += from.clippedSamples;
  }
}

}  // namespace extractor
}  // namespace mts
