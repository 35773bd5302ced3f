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

WorkerLayout workerLayout(int32_t session_ch, uint32_t pieces) {
  const size_t frames = static_cast<size_t>(pieces) * framesPerPiece(session_ch);
  WorkerLayout l;
  l.pieceBufBytes = roundUp(frames * kWordBytes * static_cast<size_t>(session_ch) + kCopyAlignBytes, kPageBytes);
  // An odd number of cache lines from one channel buffer to the next, so
  // that the channels' buffers start on different lines of a page and a
  // worker's 32 output streams do not all fall into the same cache sets.
  l.channelStride = roundUp(frames * kSampleBytes + kCopyAlignBytes, kCacheLineBytes);
  if (l.channelStride / kCacheLineBytes % 2 == 0) l.channelStride += kCacheLineBytes;
  l.workerBytes = l.pieceBufBytes + roundUp(static_cast<size_t>(session_ch) * l.channelStride, kPageBytes);
  return l;
}

}  // namespace

void PageMemoryRelease::operator()(uint8_t* p) const {
  if (p != nullptr) ::munmap(p, byteCount);
}

uint32_t chunkPieces(int32_t workers, int32_t session_ch) {
  uint32_t pieces = kMaxChunkPieces;
  while (pieces > 1 &&
         static_cast<size_t>(workers) * workerLayout(session_ch, pieces).workerBytes > kBufferBudgetBytes) {
    --pieces;
  }
  return pieces;
}

WorkerRecords prepareRecords(int32_t workers, int32_t session_ch) {
  const uint32_t pieces = chunkPieces(workers, session_ch);
  const WorkerLayout layout = workerLayout(session_ch, pieces);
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
    for (int32_t c = 0; c < session_ch; ++c) {
      td.channel_buf[c] = base + layout.pieceBufBytes + static_cast<size_t>(c) * layout.channelStride;
    }
  }
  return owner;
}

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = td->frame_count;
  const size_t frameBytes = static_cast<size_t>(kWordBytes) * static_cast<size_t>(channels);
  for (uint32_t first = 0; first < frameCount; first += kFramesPerTile) {
    const uint32_t end = std::min(first + kFramesPerTile, frameCount);
    for (int32_t c = 0; c < channels; ++c) {
      if (td->channel_buf[c] == nullptr) continue;  // not wanted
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
