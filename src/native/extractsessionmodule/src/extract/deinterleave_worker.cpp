// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

#include <sys/mman.h>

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

constexpr size_t kPageBytes = 4096;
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

void PageMemoryRelease::operator()(uint8_t* p) const {
  if (p != nullptr) ::munmap(p, byteCount);
}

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
  void* memory = ::mmap(nullptr, owner.memoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  owner.memory = PageMemory(static_cast<uint8_t*>(memory), PageMemoryRelease{owner.memoryBytes});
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

int16_t ditheredInt16(uint32_t word, uint32_t seed, uint64_t frame, int32_t channel) {
  // A counter-based generator (the splitmix64 finaliser) over the seed, the
  // frame and the channel: 64 well-mixed bits from which two uniform 16-bit
  // values are taken, each of one 16-bit step in units of the 32-bit word.
  uint64_t x = (uint64_t{seed} << 32 | static_cast<uint32_t>(channel)) ^ frame * 0x9E3779B97F4A7C15ull;
  x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ x >> 27) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  const int64_t tpdf = static_cast<int64_t>(x & 0xFFFF) - static_cast<int64_t>(x >> 16 & 0xFFFF);
  // Rounding to the nearest step: add half a step (32,768), then floor.
  const int64_t value = static_cast<int64_t>(static_cast<int32_t>(word)) + tpdf + 32768;
  const int64_t step = value >= 0 ? value / 65536 : -((-value + 65535) / 65536);
  return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, step)));
}

float floatOfWord(uint32_t word) { return static_cast<float>(static_cast<int32_t>(word)) * (1.0f / 2147483648.0f); }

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
      for (uint32_t frame = first; frame < end; ++frame, word += frameBytes, sample += stride) {
        const int16_t v = ditheredInt16(loadLe32(word), td.format.seed, td.first_frame + frame, c);
        const uint16_t bits = static_cast<uint16_t>(v);
        sample[0] = static_cast<uint8_t>(bits);
        sample[1] = static_cast<uint8_t>(bits >> 8);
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
