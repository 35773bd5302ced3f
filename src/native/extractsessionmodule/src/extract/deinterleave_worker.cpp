// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "channel_format.h"
#include "le_bytes.h"

namespace mts {
namespace extractor {
namespace {

// Frames split in one go: 64 frames of at most 32 words are 8 KB of the
// piece, which stay in the first-level cache while every channel takes its
// samples from them.
constexpr uint32_t kFramesPerTile = 64;

constexpr size_t kCacheLineBytes = 64;

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// Bytes one worker's buffers take for chunks of `pieces` pieces.
struct WorkerLayout {
  size_t pieceBufBytes;   // page-rounded: each worker's piece buffer starts on a page
  size_t channelStride;   // from one channel buffer to the next
  size_t workerBytes;     // piece buffer and channel buffers
};

WorkerLayout workerLayout(int32_t session_ch, uint32_t pieces, uint32_t sampleBytesPerFrame) {
  const size_t frames = static_cast<size_t>(pieces) * framesPerPiece(session_ch);
  WorkerLayout l;
  l.pieceBufBytes = roundUp(frames * kWordBytes * static_cast<size_t>(session_ch) + kCopyAlignBytes, kPageBytes);
  // An odd number of cache lines from one channel buffer to the next, so
  // that the channels' buffers start on different lines of a page and a
  // worker's 32 output streams do not all fall into the same cache sets.
  l.channelStride = roundUp(frames * sampleBytesPerFrame + kCopyAlignBytes, kCacheLineBytes);
  if (l.channelStride / kCacheLineBytes % 2 == 0) l.channelStride += kCacheLineBytes;
  l.workerBytes = l.pieceBufBytes + roundUp(static_cast<size_t>(session_ch) * l.channelStride, kPageBytes);
  return l;
}

}  // namespace

uint32_t chunkPieces(int32_t workers, int32_t session_ch) { return chunkPieces(workers, session_ch, kSampleBytes); }

uint32_t chunkPieces(int32_t workers, int32_t session_ch, uint32_t sampleBytesPerFrame) {
  uint32_t pieces = kMaxChunkPieces;
  while (pieces > 1 && static_cast<size_t>(workers) * workerLayout(session_ch, pieces, sampleBytesPerFrame).workerBytes >
                           kBufferBudgetBytes) {
    --pieces;
  }
  return pieces;
}

WorkerRecords prepareRecords(int32_t workers, int32_t session_ch) {
  return prepareRecords(workers, session_ch, SampleFormat{}, 1);
}

WorkerRecords prepareRecords(int32_t workers, int32_t session_ch, const SampleFormat& format,
                             uint32_t samplesPerFrame) {
  const uint32_t sampleBytesPerFrame = sampleBytesOf(format.kind) * samplesPerFrame;
  const uint32_t pieces = chunkPieces(workers, session_ch, sampleBytesPerFrame);
  const WorkerLayout layout = workerLayout(session_ch, pieces, sampleBytesPerFrame);
  const size_t recordCount = static_cast<size_t>(workers);
  WorkerRecords owner;
  owner.memoryBytes = recordCount * layout.workerBytes;
  owner.memory = allocatePages(owner.memoryBytes);
  if (!owner.memory) throw std::bad_alloc();
  owner.records.assign(recordCount, thread_data{});
  for (size_t k = 0; k < recordCount; ++k) {
    uint8_t* const base = owner.memory.get() + k * layout.workerBytes;
    thread_data& td = owner.records[k];
    td.id = static_cast<int32_t>(k);
    td.session_ch = session_ch;
    td.piece_buf = base;
    td.frame_count = framesPerPiece(session_ch);
    td.frame_capacity = pieces * framesPerPiece(session_ch);
    td.format = format;
    for (int32_t c = 0; c < session_ch; ++c) {
      td.channel_buf[c] = base + layout.pieceBufBytes + static_cast<size_t>(c) * layout.channelStride;
    }
  }
  return owner;
}

namespace {

// The 24-bit split of one channel's run of frames [first, end), samples
// packed 3 bytes apart: the default path, four frames at a time.
void splitInt24Packed(const uint8_t* word, uint8_t* sample, size_t frameBytes, uint32_t first, uint32_t end) {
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

// The TPDF noise of a tile's kFramesPerTile frames from session frame
// firstFrame on. A loop of a fixed count that the compiler turns into vector
// code; on x86-64 also built for AVX2 (eight 32-bit multiplies at once,
// where SSE2 has to make each of four from two), chosen when the library is
// loaded, by the processor. The values are the same either way. Not under
// the sanitizers: their runtimes are not up yet when the choice is made.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MTS_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MTS_UNDER_SANITIZER 1
#endif
// Clones are picked at load time through an ifunc, which only ELF has:
// Windows' PE and macOS's Mach-O builds take the plain function.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && !defined(MTS_UNDER_SANITIZER)
__attribute__((target_clones("avx2", "default")))
#endif
void tileNoise(uint32_t key, uint64_t firstFrame, int32_t* noise) {
  for (uint32_t i = 0; i < kFramesPerTile; ++i) noise[i] = ditherNoise(key, firstFrame + i);
}

// Any other kind or stride, one sample at a time.
void splitOneByOne(const thread_data& td, int32_t c, const uint8_t* word, uint8_t* sample, size_t frameBytes,
                   uint32_t first, uint32_t end, uint32_t stride) {
  switch (td.format.kind) {
    case SampleKind::kInt24:
      for (uint32_t frame = first; frame < end; ++frame, word += frameBytes, sample += stride) {
        sample[0] = word[1];
        sample[1] = word[2];
        sample[2] = word[3];
      }
      return;
    case SampleKind::kInt16:
      if (!td.format.dither) {
        for (uint32_t frame = first; frame < end; ++frame, word += frameBytes, sample += stride) {
          sample[0] = word[2];
          sample[1] = word[3];
        }
        return;
      }
      {
        // The tile's words gathered, then noise and rounding for the whole
        // tile in loops of a fixed count, which the compiler turns into
        // vector code, then the samples stored.
        const uint32_t key = ditherKey(td.format.seed, c);
        const uint64_t tileFrame = td.first_frame + first;
        const uint32_t count = end - first;
        uint32_t words[kFramesPerTile] = {};
        int32_t noise[kFramesPerTile];
        uint16_t rounded[kFramesPerTile];
        for (uint32_t i = 0; i < count; ++i) words[i] = loadLe32(word + i * frameBytes);
        tileNoise(key, tileFrame, noise);
        for (uint32_t i = 0; i < kFramesPerTile; ++i) rounded[i] = static_cast<uint16_t>(roundToInt16(words[i], noise[i]));
        for (uint32_t i = 0; i < count; ++i) storeLe16(sample + i * stride, rounded[i]);
      }
      return;
    case SampleKind::kFloat32:
      for (uint32_t frame = first; frame < end; ++frame, word += frameBytes, sample += stride) {
        const float f = floatOfWord(loadLe32(word));
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        storeLe32(sample, bits);
      }
      return;
  }
}

}  // namespace

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = td->frame_count;
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  const uint32_t sampleBytes = sampleBytesOf(td->format.kind);
  for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
    const uint32_t end = std::min(first + kFramesPerTile, frameCount);
    for (int32_t c = 0; c < channels; ++c) {
      if (td->channel_buf[c] == nullptr) continue;  // not wanted
      const uint32_t stride = td->sample_stride[c] != 0 ? td->sample_stride[c] : sampleBytes;
      const uint8_t* word = td->piece_buf + frameBytes * first + kWordBytes * static_cast<size_t>(c);
      uint8_t* sample = td->channel_buf[c] + static_cast<size_t>(stride) * first;
      if (td->format.kind == SampleKind::kInt24 && stride == kSampleBytes) {
        splitInt24Packed(word, sample, frameBytes, first, end);
      } else {
        splitOneByOne(*td, c, word, sample, frameBytes, first, end, stride);
      }
    }
  }
}

}  // namespace extractor
}  // namespace mts
