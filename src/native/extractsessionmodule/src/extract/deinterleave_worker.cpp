// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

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

// The 24-bit samples of four words, 12 bytes: their upper three bytes.
inline void storeFourInt24(uint8_t* sample, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  storeLe64(sample, uint64_t{w0 >> 8} | uint64_t{w1 >> 8} << 24 | uint64_t{w2 >> 8} << 48);
  storeLe32(sample + 8, w2 >> 24 | (w3 & 0xFFFFFF00u));
}

// The same of one word; its least significant byte lies below the 24 bits kept.
inline void storeOneInt24(uint8_t* sample, uint32_t word) {
  sample[0] = static_cast<uint8_t>(word >> 8);
  sample[1] = static_cast<uint8_t>(word >> 16);
  sample[2] = static_cast<uint8_t>(word >> 24);
}

// The 24-bit split of one file's run of frames [first, end), samples packed
// 3 bytes apart: the default path, four samples at a time. `word` points at
// the file's first word in frame `first`; a file of one channel takes one
// word per frame, a pair of neighbouring channels (c, c + 1) two.
template <uint32_t kChannels>
void splitInt24Packed(const uint8_t* word, uint8_t* sample, size_t frameBytes, uint32_t first, uint32_t end) {
  static_assert(kChannels == 1 || kChannels == 2, "a file has one or two channels");
  constexpr uint32_t kFramesPerStep = 4 / kChannels;
  // Where the step's sample k lies from its first word.
  const auto at = [frameBytes](uint32_t k) { return k / kChannels * frameBytes + k % kChannels * kWordBytes; };
  uint32_t frame = first;
  for (; frame + kFramesPerStep <= end;
       frame += kFramesPerStep, word += kFramesPerStep * frameBytes, sample += 4 * kSampleBytes) {
    storeFourInt24(sample, loadLe32(word + at(0)), loadLe32(word + at(1)), loadLe32(word + at(2)),
                   loadLe32(word + at(3)));
  }
  for (; frame < end; ++frame, word += frameBytes) {
    for (uint32_t k = 0; k < kChannels; ++k, sample += kSampleBytes) storeOneInt24(sample, loadLe32(word + kWordBytes * k));
  }
}

// The same from `count` words already loaded, side by side.
void packInt24(const uint32_t* words, uint32_t count, uint8_t* sample) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, sample += 4 * kSampleBytes) {
    storeFourInt24(sample, words[i], words[i + 1], words[i + 2], words[i + 3]);
  }
  for (; i < count; ++i, sample += kSampleBytes) storeOneInt24(sample, words[i]);
}

// The other kinds and the pairs go through rows: a tile's samples channel
// by channel, each channel's kFramesPerTile samples side by side, which the
// gather makes of the piece's words as it transposes them, and loops of a
// fixed count then round (for dither), interleave (for pairs) and store.
// What the gather makes of a word: the word itself (for 24-bit pairs and
// for dither), its float, or its upper half.
struct KeepWord {
  using Sample = uint32_t;
  static Sample one(uint32_t word) { return word; }
#if defined(MTS_HAVE_SSE2)
  static void storeFour(Sample* row, __m128i words) { _mm_store_si128(reinterpret_cast<__m128i*>(row), words); }
#endif
};

struct ToFloat {
  using Sample = float;
  static Sample one(uint32_t word) { return floatOfWord(word); }
#if defined(MTS_HAVE_SSE2)
  // The same values as floatOfWord: the conversion rounds to nearest, as
  // C++'s does, and the scale is a power of two.
  static void storeFour(Sample* row, __m128i words) {
    _mm_store_ps(row, _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(1.0f / 2147483648.0f)));
  }
#endif
};

struct CutToInt16 {
  using Sample = int16_t;
  static Sample one(uint32_t word) { return static_cast<int16_t>(static_cast<int32_t>(word) >> 16); }
#if defined(MTS_HAVE_SSE2)
  static void storeFour(Sample* row, __m128i words) {
    const __m128i upper = _mm_srai_epi32(words, 16);  // within the 16-bit range: the pack does not saturate
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packs_epi32(upper, upper));
  }
#endif
};

template <class Make>
using Row = typename Make::Sample[kFramesPerTile];

// Words c to c + 3 of `count` frames (`word` points at word c of the first)
// into rows[0] to rows[3]: with SSE2, four frames at a time, as 4 x 4
// transposes of 16-byte loads.
template <class Make>
void gatherFour(const uint8_t* word, size_t frameBytes, uint32_t count, Row<Make>* rows) {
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
    Make::storeFour(&rows[0][i], _mm_unpacklo_epi64(low01, low23));
    Make::storeFour(&rows[1][i], _mm_unpackhi_epi64(low01, low23));
    Make::storeFour(&rows[2][i], _mm_unpacklo_epi64(high01, high23));
    Make::storeFour(&rows[3][i], _mm_unpackhi_epi64(high01, high23));
  }
#endif
  for (; i < count; ++i, word += frameBytes) {
    for (uint32_t k = 0; k < 4; ++k) rows[k][i] = Make::one(loadLe32(word + kWordBytes * k));
  }
}

// One channel's words of `count` frames into its row.
template <class Make>
void gatherOne(const uint8_t* word, size_t frameBytes, uint32_t count, typename Make::Sample* row) {
  for (uint32_t i = 0; i < count; ++i, word += frameBytes) row[i] = Make::one(loadLe32(word));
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

// A pair's two rows, left sample first in each frame.
template <class Sample>
void interleave(const Sample* __restrict left, const Sample* __restrict right, Sample* __restrict pair) {
  for (uint32_t i = 0; i < kFramesPerTile; ++i) {
    pair[2 * i] = left[i];
    pair[2 * i + 1] = right[i];
  }
}

// `count` samples in the host's byte order, from a row, stored as
// little-endian samples `stride` bytes apart: one copy when they are packed.
template <class Sample>
void storeSamples(const Sample* row, uint32_t count, uint8_t* sample, uint32_t stride) {
  constexpr uint32_t kBytes = sizeof(Sample);
  const uint8_t* from = reinterpret_cast<const uint8_t*>(row);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  uint8_t swapped[2 * kFramesPerTile * kBytes];
  for (uint32_t i = 0; i < count * kBytes; i += kBytes) {
    for (uint32_t b = 0; b < kBytes; ++b) swapped[i + b] = from[i + kBytes - 1 - b];
  }
  from = swapped;
#endif
  if (stride == kBytes) {
    std::memcpy(sample, from, size_t{count} * kBytes);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, sample += stride, from += kBytes) std::memcpy(sample, from, kBytes);
}

// One file's samples of a tile: a row, or a pair's two rows interleaved.
template <class Sample>
void storeFile(const Sample* left, const Sample* right, uint32_t count, uint8_t* sample, uint32_t stride) {
  if (right == nullptr) {
    storeSamples(left, count, sample, stride);
    return;
  }
  alignas(16) Sample pair[2 * kFramesPerTile];
  interleave(left, right, pair);
  storeSamples(pair, 2 * count, sample, sizeof(Sample));
}

// One 24-bit file's samples of a tile, from a row of words, or from a
// pair's two rows interleaved: packed, `stride` bytes apart.
void storeInt24File(const uint32_t* left, const uint32_t* right, uint32_t count, uint8_t* sample, uint32_t stride) {
  if (right == nullptr && stride == kSampleBytes) {
    packInt24(left, count, sample);
    return;
  }
  if (right == nullptr) {
    alignas(16) uint8_t packed[kFramesPerTile * kSampleBytes];
    packInt24(left, count, packed);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(sample + size_t{i} * stride, packed + kSampleBytes * i, kSampleBytes);
    return;
  }
  alignas(16) uint32_t pair[2 * kFramesPerTile];
  interleave(left, right, pair);
  packInt24(pair, 2 * count, sample);
}

// What a call writes of each tile, worked out once per call: each file's
// channels (right -1 for a file of one channel), where its samples go and
// how far apart.
struct FileSplit {
  int32_t left;
  int32_t right;
  uint8_t* buf;
  uint32_t stride;
};

struct SplitPlan {
  FileSplit files[kMaxChannels];
  int32_t fileCount = 0;
  // Channel c is gathered into its row: it is a file's channel.
  bool wanted[kMaxChannels] = {};
};

// A pair shows in the record as two channels whose buffers lie one sample
// apart, both with a stride of two samples; any other channel with a
// buffer is a file of its own (with a stride of its own, if it has one).
SplitPlan planSplit(const thread_data& td, uint32_t sampleBytes) {
  SplitPlan plan;
  bool isRight[kMaxChannels] = {};
  int32_t rightOf[kMaxChannels];
  for (int32_t c = 0; c < td.session_ch; ++c) {
    rightOf[c] = -1;
    if (td.channel_buf[c] == nullptr || td.sample_stride[c] != 2 * sampleBytes) continue;
    for (int32_t d = 0; d < td.session_ch; ++d) {
      if (td.channel_buf[d] == td.channel_buf[c] + sampleBytes && td.sample_stride[d] == 2 * sampleBytes) {
        rightOf[c] = d;
        isRight[d] = true;
        break;
      }
    }
  }
  for (int32_t c = 0; c < td.session_ch; ++c) {
    if (td.channel_buf[c] == nullptr) continue;
    plan.wanted[c] = true;
    if (isRight[c]) continue;
    const uint32_t stride = td.sample_stride[c] != 0 ? td.sample_stride[c] : sampleBytes;
    plan.files[plan.fileCount++] = FileSplit{c, rightOf[c], td.channel_buf[c], stride};
  }
  return plan;
}

// The tiles of a call whose samples are `Make`'s samples of the words, or,
// for dither, its words, which ditherRow then rounds.
template <class Make>
void splitTiles(const thread_data& td, const SplitPlan& plan) {
  using Sample = typename Make::Sample;
  const int32_t channels = td.session_ch;
  const uint32_t frameCount = td.frame_count;
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  const bool dither = td.format.kind == SampleKind::kInt16 && td.format.dither;
  // Rows past a short last tile's frames are worked on too (and not
  // stored): they hold the tile before's, or the zeros they start with.
  // kMaxChannels rows of 64 samples, at most 8 KB, on the worker's stack
  // (kWorkerStackBytes is 256 KB).
  alignas(kCacheLineBytes) Row<Make> rows[kMaxChannels] = {};
  alignas(16) uint32_t frameTerms[kFramesPerTile] = {};
  uint32_t keys[kMaxChannels] = {};
  if (dither) {
    for (int32_t c = 0; c < channels; ++c) keys[c] = ditherKey(td.format.seed, c);
  }
  for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
    const uint32_t count = std::min(kFramesPerTile, frameCount - first);
    const uint8_t* frames = td.piece_buf + frameBytes * first;
    int32_t c = 0;
    // Four channels at a time where two or more of them are wanted.
    for (; c + 4 <= channels; c += 4) {
      const int wanted = plan.wanted[c] + plan.wanted[c + 1] + plan.wanted[c + 2] + plan.wanted[c + 3];
      if (wanted >= 2) {
        gatherFour<Make>(frames + kWordBytes * static_cast<size_t>(c), frameBytes, count, &rows[c]);
        continue;
      }
      for (int32_t k = c; k < c + 4; ++k) {
        if (plan.wanted[k]) gatherOne<Make>(frames + kWordBytes * static_cast<size_t>(k), frameBytes, count, rows[k]);
      }
    }
    for (; c < channels; ++c) {
      if (plan.wanted[c]) gatherOne<Make>(frames + kWordBytes * static_cast<size_t>(c), frameBytes, count, rows[c]);
    }
    if (dither) {
      for (uint32_t i = 0; i < kFramesPerTile; ++i) frameTerms[i] = ditherFrameTerm(td.first_frame + first + i);
    }
    for (int32_t f = 0; f < plan.fileCount; ++f) {
      const FileSplit& file = plan.files[f];
      uint8_t* const sample = file.buf + size_t{file.stride} * first;
      if constexpr (std::is_same<Make, KeepWord>::value) {
        if (dither) {
          alignas(16) int16_t dithered[2][kFramesPerTile];
          ditherRow(rows[file.left], frameTerms, keys[file.left], dithered[0]);
          if (file.right >= 0) ditherRow(rows[file.right], frameTerms, keys[file.right], dithered[1]);
          storeFile<int16_t>(dithered[0], file.right >= 0 ? dithered[1] : nullptr, count, sample, file.stride);
        } else {
          storeInt24File(rows[file.left], file.right >= 0 ? rows[file.right] : nullptr, count, sample, file.stride);
        }
      } else {
        storeFile<Sample>(rows[file.left], file.right >= 0 ? rows[file.right] : nullptr, count, sample, file.stride);
      }
    }
  }
}

}  // namespace

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = td->frame_count;
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  const uint32_t sampleBytes = sampleBytesOf(td->format.kind);
  const SplitPlan plan = planSplit(*td, sampleBytes);
  // 24-bit files of one channel and pairs of neighbours: straight from
  // the piece, no rows.
  bool packed24 = td->format.kind == SampleKind::kInt24;
  for (int32_t f = 0; f < plan.fileCount; ++f) {
    const FileSplit& file = plan.files[f];
    const bool neighbours = file.right == file.left + 1 && file.stride == 2 * kSampleBytes;
    if (!neighbours && (file.right >= 0 || file.stride != kSampleBytes)) packed24 = false;
  }
  if (packed24) {
    for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
      const uint32_t end = std::min(first + kFramesPerTile, frameCount);
      for (int32_t f = 0; f < plan.fileCount; ++f) {
        const FileSplit& file = plan.files[f];
        const uint8_t* word = td->piece_buf + frameBytes * first + kWordBytes * static_cast<size_t>(file.left);
        uint8_t* const sample = file.buf + size_t{file.stride} * first;
        if (file.right < 0) {
          splitInt24Packed<1>(word, sample, frameBytes, first, end);
        } else {
          splitInt24Packed<2>(word, sample, frameBytes, first, end);
        }
      }
    }
    return;
  }
  if (td->format.kind == SampleKind::kFloat32) {
    splitTiles<ToFloat>(*td, plan);
  } else if (td->format.kind == SampleKind::kInt16 && !td->format.dither) {
    splitTiles<CutToInt16>(*td, plan);
  } else {
    splitTiles<KeepWord>(*td, plan);
  }
}

}  // namespace extractor
}  // namespace mts
