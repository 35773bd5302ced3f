// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MTS_HAVE_SSE2 1
#endif

#include "channel_format.h"
#include "le_bytes.h"

namespace mts {
namespace extractor {
namespace {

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

// Frames split in one go: 64 frames of at most 32 words are 8 KB of the
// piece, which stay in the first-level cache while every channel takes its
// samples from them.
constexpr uint32_t kFramesPerTile = 64;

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

// The other kinds and the pairs go through rows: a tile's words channel by
// channel, each channel's kFramesPerTile words side by side, which loops of
// a fixed count turn into samples with vector code. 8 KB on the worker's
// stack (kWorkerStackBytes is 256 KB).
struct alignas(kCacheLineBytes) TileRows {
  uint32_t words[kMaxChannels][kFramesPerTile];
};

// Words c to c + 3 of `count` frames (`word` points at word c of the first)
// into rows[0] to rows[3]: with SSE2, four frames at a time, as 4 x 4
// transposes of 16-byte loads.
void gatherFour(const uint8_t* word, size_t frameBytes, uint32_t count, uint32_t (*rows)[kFramesPerTile]) {
  uint32_t i = 0;
#if defined(MTS_HAVE_SSE2)
  for (; i + 4 <= count; i += 4, word += 4 * frameBytes) {
    const __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word));
    const __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + frameBytes));
    const __m128i f2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 2 * frameBytes));
    const __m128i f3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 3 * frameBytes));
    const __m128i low01 = _mm_unpacklo_epi32(f0, f1);   // c of frames 0, 1; c + 1 of frames 0, 1
    const __m128i low23 = _mm_unpacklo_epi32(f2, f3);   // the same of frames 2, 3
    const __m128i high01 = _mm_unpackhi_epi32(f0, f1);  // c + 2 and c + 3 of frames 0, 1
    const __m128i high23 = _mm_unpackhi_epi32(f2, f3);
    _mm_store_si128(reinterpret_cast<__m128i*>(&rows[0][i]), _mm_unpacklo_epi64(low01, low23));
    _mm_store_si128(reinterpret_cast<__m128i*>(&rows[1][i]), _mm_unpackhi_epi64(low01, low23));
    _mm_store_si128(reinterpret_cast<__m128i*>(&rows[2][i]), _mm_unpacklo_epi64(high01, high23));
    _mm_store_si128(reinterpret_cast<__m128i*>(&rows[3][i]), _mm_unpackhi_epi64(high01, high23));
  }
#endif
  for (; i < count; ++i, word += frameBytes) {
    for (uint32_t k = 0; k < 4; ++k) rows[k][i] = loadLe32(word + kWordBytes * k);
  }
}

// One channel's words of `count` frames into its row.
void gatherOne(const uint8_t* word, size_t frameBytes, uint32_t count, uint32_t* row) {
  for (uint32_t i = 0; i < count; ++i, word += frameBytes) row[i] = loadLe32(word);
}

// The TPDF dither of one row: the 16-bit samples of its words, with the
// noise of frame i from frameTerms[i] (ditherFrameTerm of the frame) and
// the channel's key. A loop of a fixed count that the compiler turns into
// vector code; on x86-64 also built for AVX2 (eight 32-bit multiplies at
// once, where SSE2 has to make each of four from two), chosen when the
// library is loaded, by the processor. The values are the same either way.
// Not under the sanitizers: their runtimes are not up yet when the choice
// is made.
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
void ditherRow(const uint32_t* __restrict words, const uint32_t* __restrict frameTerms, uint32_t key,
               int16_t* __restrict samples) {
  for (uint32_t i = 0; i < kFramesPerTile; ++i) samples[i] = roundToInt16(words[i], noiseOfSum(frameTerms[i] + key));
}

// Without dither: the word's upper half.
void cutRow(const uint32_t* __restrict words, int16_t* __restrict samples) {
  for (uint32_t i = 0; i < kFramesPerTile; ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>(words[i]) >> 16);
}

void floatRow(const uint32_t* __restrict words, float* __restrict samples) {
  for (uint32_t i = 0; i < kFramesPerTile; ++i) samples[i] = floatOfWord(words[i]);
}

// The 24-bit samples of a row, packed.
void int24Row(const uint32_t* words, uint8_t* samples) {
  splitInt24Packed(reinterpret_cast<const uint8_t*>(words), samples, kWordBytes, 0, kFramesPerTile);
}

// A row's samples, kBytes each and in the host's byte order, stored as
// little-endian samples `stride` bytes apart: one copy when they are packed.
template <uint32_t kBytes>
void storeRow(const void* row, uint32_t count, uint8_t* sample, uint32_t stride) {
  const uint8_t* from = static_cast<const uint8_t*>(row);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint8_t swapped[kFramesPerTile * kBytes];
  for (uint32_t i = 0; i < count * kBytes; i += kBytes) {
    for (uint32_t b = 0; b < kBytes; ++b) swapped[i + b] = from[i + kBytes - 1 - b];
  }
  from = swapped;
#endif
  if (stride == kBytes) {
    if (count == kFramesPerTile) {
      std::memcpy(sample, from, kFramesPerTile * kBytes);
    } else {
      std::memcpy(sample, from, size_t{count} * kBytes);
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i, sample += stride, from += kBytes) std::memcpy(sample, from, kBytes);
}

// Channel c's samples of one tile of `count` frames from its row.
void splitRow(const thread_data& td, const uint32_t* row, const uint32_t* frameTerms, int32_t c, uint32_t count,
              uint8_t* sample, uint32_t stride) {
  switch (td.format.kind) {
    case SampleKind::kInt24: {
      // Bytes in file order already (int24Row stores little-endian).
      alignas(16) uint8_t packed[kFramesPerTile * kSampleBytes];
      int24Row(row, packed);
      const uint8_t* from = packed;
      for (uint32_t i = 0; i < count; ++i, sample += stride, from += kSampleBytes) {
        std::memcpy(sample, from, kSampleBytes);
      }
      return;
    }
    case SampleKind::kInt16: {
      alignas(16) int16_t samples[kFramesPerTile];
      if (td.format.dither) {
        ditherRow(row, frameTerms, ditherKey(td.format.seed, c), samples);
      } else {
        cutRow(row, samples);
      }
      storeRow<2>(samples, count, sample, stride);
      return;
    }
    case SampleKind::kFloat32: {
      alignas(16) float samples[kFramesPerTile];
      floatRow(row, samples);
      storeRow<4>(samples, count, sample, stride);
      return;
    }
  }
}

}  // namespace

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = td->frame_count;
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  const uint32_t sampleBytes = sampleBytesOf(td->format.kind);
  uint32_t stride[kMaxChannels] = {};
  bool packed24 = td->format.kind == SampleKind::kInt24;
  for (int32_t c = 0; c < channels; ++c) {
    stride[c] = td->sample_stride[c] != 0 ? td->sample_stride[c] : sampleBytes;
    if (td->channel_buf[c] != nullptr && stride[c] != kSampleBytes) packed24 = false;
  }
  // 24-bit files of one channel: straight from the piece, no rows.
  if (packed24) {
    for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
      const uint32_t end = std::min(first + kFramesPerTile, frameCount);
      for (int32_t c = 0; c < channels; ++c) {
        if (td->channel_buf[c] == nullptr) continue;  // not wanted
        const uint8_t* word = td->piece_buf + frameBytes * first + kWordBytes * static_cast<size_t>(c);
        splitInt24Packed(word, td->channel_buf[c] + size_t{kSampleBytes} * first, frameBytes, first, end);
      }
    }
    return;
  }
  // Rows past a short last tile's frames are split too (and not stored):
  // they start out as zeros.
  TileRows rows;
  std::memset(&rows, 0, sizeof rows);
  alignas(16) uint32_t frameTerms[kFramesPerTile] = {};
  const bool dither = td->format.kind == SampleKind::kInt16 && td->format.dither;
  for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
    const uint32_t count = std::min(kFramesPerTile, frameCount - first);
    const uint8_t* frames = td->piece_buf + frameBytes * first;
    int32_t c = 0;
    // Four channels at a time where two or more of them are wanted.
    for (; c + 4 <= channels; c += 4) {
      int wanted = 0;
      for (int32_t k = c; k < c + 4; ++k) wanted += td->channel_buf[k] != nullptr;
      if (wanted >= 2) {
        gatherFour(frames + kWordBytes * static_cast<size_t>(c), frameBytes, count, &rows.words[c]);
        continue;
      }
      for (int32_t k = c; k < c + 4; ++k) {
        if (td->channel_buf[k] != nullptr) gatherOne(frames + kWordBytes * static_cast<size_t>(k), frameBytes, count, rows.words[k]);
      }
    }
    for (; c < channels; ++c) {
      if (td->channel_buf[c] != nullptr) gatherOne(frames + kWordBytes * static_cast<size_t>(c), frameBytes, count, rows.words[c]);
    }
    if (dither) {
      for (uint32_t i = 0; i < kFramesPerTile; ++i) frameTerms[i] = ditherFrameTerm(td->first_frame + first + i);
    }
    for (c = 0; c < channels; ++c) {
      if (td->channel_buf[c] == nullptr) continue;  // not wanted
      splitRow(*td, rows.words[c], frameTerms, c, count, td->channel_buf[c] + size_t{stride[c]} * first, stride[c]);
    }
  }
}

}  // namespace extractor
}  // namespace mts
