// De-interleave worker of the channel extractor: the per-worker record, its
// preparation, and extractThd, which splits one chunk of session data into a
// run of samples per channel: 24-bit (the default), 16-bit or float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel_format.h"
#include "page_memory.h"
#include "session_format.h"
#include "worker_batch.h"

namespace mts {
namespace extractor {

// 327,680 bytes / 4 = 81,920 sample words per piece.
constexpr uint32_t kPieceWords = kPieceBytes / kWordBytes;
// A chunk, the run of session data a worker reads, splits and writes in one
// go, is at most this many pieces (960 KB): large enough that a system call
// moves far more bytes than it costs, small enough to stay in the cache.
constexpr uint32_t kMaxChunkPieces = 3;
// All workers' buffers of one call together stay within kBufferBudgetBytes
// (worker_batch.h) for any count of workers and channels: fewer pieces per
// chunk when there are many workers.
// Buffers start on the same offset within a cache line as the file bytes
// they are read from or written to: a copy whose destination lies a few
// bytes past its source's offset in a line runs at a quarter of the speed.
constexpr size_t kCopyAlignBytes = 64;

// Whole frames in one piece: 81,920 words / session_ch, rounded down, so that
// a piece never cuts a frame apart (for 3 channels 27,306 frames, 81,918 words).
inline uint32_t framesPerPiece(int32_t session_ch) {
  return session_ch > 0 ? kPieceWords / static_cast<uint32_t>(session_ch) : 0;
}

// Bytes of session data a piece holds: its whole frames only.
inline uint32_t pieceDataBytes(int32_t session_ch) {
  return framesPerPiece(session_ch) * static_cast<uint32_t>(session_ch) * kWordBytes;
}

// One worker's record. The worker fills piece_buf with a chunk of session
// data, extractThd splits it into channel_buf, and the worker writes the
// channel buffers out; nothing else touches the record meanwhile.
struct thread_data {
  int32_t id;          // worker index, 0 to workers - 1
  int32_t session_ch;  // sample words per frame, 1 to 32
  // Frames of little-endian sample words, channel 0 first in each frame.
  uint8_t* piece_buf;
  uint32_t frame_count;     // whole frames in piece_buf that extractThd splits
  uint32_t frame_capacity;  // frames the buffers hold
  // Entries below session_ch: room for the channel's samples of the frames
  // split (frame_capacity of them, sample_stride[k] bytes apart). A null
  // entry is a channel that is not split; entries from session_ch on are null.
  uint8_t* channel_buf[kMaxChannels];
  // What the samples become; the default is the 24-bit samples.
  SampleFormat format;
  // The session frame of piece_buf's first frame: with format.seed, the
  // dither of a sample depends on its place in the session alone, so any
  // split of the work into workers and chunks gives the same bytes.
  uint64_t first_frame;
  // Bytes from one sample of channel k to the next in channel_buf[k]: the
  // sample size for a file of one channel, two samples for a pair's
  // channels, which share one interleaved buffer. 0 stands for the sample size.
  uint32_t sample_stride[kMaxChannels];
};

// The dither of 16-bit files comes from a counter-based generator: a hash
// of the sample's session frame and a key made of the seed and the channel,
// so that it needs no state and any split of the work gives the same bytes.
// murmur3's 32-bit finaliser: every input bit reaches every output bit.
inline uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// The key of `channel`'s dither for `seed`.
inline uint32_t ditherKey(uint32_t seed, int32_t channel) {
  return mix32(seed * 0x9E3779B1u ^ mix32(static_cast<uint32_t>(channel) + 0x632BE5ABu));
}

// The 16-bit sample that TPDF dither and rounding make of session word
// `word` (a signed 32-bit sample) at session frame `frame`, with the key of
// its channel: the word plus the difference of two uniform values of one
// 16-bit step each (the hash's two halves), rounded to the nearest step and
// clipped to the 16-bit range. The error stays below 1.5 steps, and its
// mean is 0.
// The TPDF noise of one sample, in units of the 32-bit word: -65,535 to 65,535.
// It is worked out in two steps, so that a worker computes the frame's
// part once for all channels: ditherFrameTerm(frame), then noiseOfSum of
// that term plus the key.
inline uint32_t ditherFrameTerm(uint64_t frame) {
  return static_cast<uint32_t>(frame) * 0x9E3779B1u + static_cast<uint32_t>(frame >> 32) * 0x7FEB352Du;
}

inline int32_t noiseOfSum(uint32_t frameTermPlusKey) {
  const uint32_t h = mix32(frameTermPlusKey);
  return static_cast<int32_t>(h & 0xFFFFu) - static_cast<int32_t>(h >> 16);
}

inline int32_t ditherNoise(uint32_t key, uint64_t frame) { return noiseOfSum(ditherFrameTerm(frame) + key); }

// The word plus its noise, rounded to the nearest 16-bit step and clipped
// to the 16-bit range: floor((word + noise + 32,768) / 65,536), worked out
// in 32 bits as the word's upper half plus what its lower half, the noise
// and half a step carry into it (-32,767 to 163,838, so within -1 to 2).
// Signed values are shifted arithmetically (as GCC and Clang do).
inline int16_t roundToInt16(uint32_t word, int32_t noise) {
  const int32_t upper = static_cast<int32_t>(word) >> 16;
  const int32_t carry = (static_cast<int32_t>(word & 0xFFFFu) + noise + 32768) >> 16;
  const int32_t step = upper + carry;
  return static_cast<int16_t>(step < -32768 ? -32768 : step > 32767 ? 32767 : step);
}

inline int16_t ditheredInt16Keyed(uint32_t word, uint32_t key, uint64_t frame) {
  return roundToInt16(word, ditherNoise(key, frame));
}

// The same for `channel` and `seed`.
inline int16_t ditheredInt16(uint32_t word, uint32_t seed, uint64_t frame, int32_t channel) {
  return ditheredInt16Keyed(word, ditherKey(seed, channel), frame);
}

// The 32-bit float of session word `word`: the signed word / 2^31, so that
// full scale is +-1.0; exact for 24-bit samples.
inline float floatOfWord(uint32_t word) {
  return static_cast<float>(static_cast<int32_t>(word)) * (1.0f / 2147483648.0f);
}

// The records of one call and the memory their buffers lie in; the pointers
// stay valid as long as this object lives (moving it keeps them).
struct WorkerRecords {
  std::vector<thread_data> records;
  PageMemory memory;
  size_t memoryBytes = 0;
};

// Pieces per chunk for `workers` workers of `session_ch` channels: as many
// as kMaxChunkPieces, as few as 1, so that the buffers of all workers stay
// within kBufferBudgetBytes.
uint32_t chunkPieces(int32_t workers, int32_t session_ch);
// The same for channel buffers of `sampleBytesPerFrame` bytes per frame
// (3 for 24-bit channel files of one channel).
uint32_t chunkPieces(int32_t workers, int32_t session_ch, uint32_t sampleBytesPerFrame);

// Records 0 to workers - 1, each with a page-aligned piece buffer of one
// chunk's data and session_ch channel buffers of one chunk's samples (each
// with kCopyAlignBytes to spare, so that the worker can start its data at
// the offset within a cache line it has in the file), all zero-filled. Each
// record starts out holding one piece: frame_count = framesPerPiece.
// Expects workers 1 to 64 and session_ch 1 to 32; throws std::bad_alloc when
// memory runs out.
WorkerRecords prepareRecords(int32_t workers, int32_t session_ch);

// The same for samples of `format`, with each channel buffer large enough
// for `samplesPerFrame` samples per frame (2 when the call writes stereo
// pairs, whose left channel's buffer holds both channels). Every record's
// format is `format`.
WorkerRecords prepareRecords(int32_t workers, int32_t session_ch, const SampleFormat& format,
                             uint32_t samplesPerFrame);

// Splits the first frame_count frames of td->piece_buf: sample word k of
// frame i gives its sample to channel_buf[k] at byte i x sample_stride[k],
// for every k whose entry is set. For kInt24 that is its bytes 1, 2 and 3
// (the upper 24 bits, little-endian); for kInt16 without dither its bytes 2
// and 3, with dither ditheredInt16 at frame first_frame + i; for kFloat32
// floatOfWord, little-endian. Runs on a worker thread; touches nothing but
// its own record's buffers.
void extractThd(thread_data* td);

}  // namespace extractor
}  // namespace mts
