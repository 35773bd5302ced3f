// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

#include <algorithm>
#include <cstring>

namespace mts {
namespace extractor {
namespace {

// Frames split in one go: 64 frames of at most 32 words are 8 KB of the
// piece, which stay in the first-level cache while every channel takes its
// samples from them.
constexpr uint32_t kFramesPerBlock = 64;

// Whole-word loads and stores of little-endian values. The compiler does not
// merge the byte-by-byte forms into single instructions here.
inline uint32_t loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void storeLe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

inline void storeLe64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

// Each channel's run of buffers starts 128 bytes further into a 4 KB page
// than the previous channel's, so that a worker's 32 output streams do not
// all fall into the same cache sets.
constexpr size_t kChannelSkewBytes = 128;

}  // namespace

WorkerRecords prepareRecords(int32_t workers, int32_t session_ch) {
  const size_t recordCount = static_cast<size_t>(workers);
  const size_t channelBytes = static_cast<size_t>(kSampleBytes) * framesPerPiece(session_ch);
  const size_t pieceArea = recordCount * kPieceBytes;
  const size_t channelRunBytes = recordCount * channelBytes + kChannelSkewBytes;
  const size_t channelArea = static_cast<size_t>(session_ch) * channelRunBytes;
  WorkerRecords owner;
  owner.memory.reset(new uint8_t[pieceArea + channelArea]());
  owner.records.assign(recordCount, thread_data{});
  uint8_t* const pieces = owner.memory.get();
  uint8_t* const channels = pieces + pieceArea;
  for (size_t k = 0; k < recordCount; ++k) {
    thread_data& td = owner.records[k];
    td.id = static_cast<int32_t>(k);
    td.session_ch = session_ch;
    td.piece_buf = pieces + k * kPieceBytes;
    for (int32_t c = 0; c < session_ch; ++c) {
      td.channel_buf[c] = channels + static_cast<size_t>(c) * channelRunBytes + k * channelBytes;
    }
  }
  return owner;
}

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = framesPerPiece(channels);
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  for (uint32_t first = 0; first < frameCount; first += kFramesPerBlock) {
    const uint32_t end = std::min(first + kFramesPerBlock, frameCount);
    for (int32_t c = 0; c < channels; ++c) {
      const uint8_t* word = td->piece_buf + frameBytes * first + kWordBytes * static_cast<size_t>(c);
      uint8_t* sample = td->channel_buf[c] + static_cast<size_t>(kSampleBytes) * first;
      uint32_t frame = first;
      // Four frames at a time: the upper three bytes of four words, 12 bytes.
      for (; frame + 4 <= end; frame += 4, word += 4 * frameBytes, sample += 4 * kSampleBytes) {
        const uint32_t w0 = loadLe32(word);
        const uint32_t w1 = loadLe32(word + frameBytes);
        const uint32_t w2 = loadLe32(word + 2 * frameBytes);
        const uint32_t w3 = loadLe32(word + 3 * frameBytes);
        storeLe64(sample, uint64_t{w0 >> 8} | uint64_t{w1 >> 8} << 24 | uint64_t{w2 >> 8} << 48);
        storeLe32(sample + 8, w2 >> 24 | (w3 & 0xFFFFFF00u));
      }
      // word[0], the least significant byte, lies below the 24 bits kept.
      for (; frame < end; ++frame, word += frameBytes, sample += kSampleBytes) {
        sample[0] = word[1];
        sample[1] = word[2];
        sample[2] = word[3];
      }
    }
  }
}

}  // namespace extractor
}  // namespace mts
