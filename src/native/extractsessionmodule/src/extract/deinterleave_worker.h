// De-interleave worker of the channel extractor: the per-worker record, its
// preparation, and extractThd, which splits one piece of session data into a
// run of 24-bit samples per channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "session_format.h"

namespace mts {
namespace extractor {

// Session channels a call can extract: one selection flag and one channel
// buffer each.
constexpr int32_t kMaxChannels = 32;
// A sample word of a session file: 32 bits, the sample left-justified.
constexpr uint32_t kWordBytes = 4;
// 327,680 bytes / 4 = 81,920 sample words per piece.
constexpr uint32_t kPieceWords = kPieceBytes / kWordBytes;
// One mono 24-bit sample of a channel file: the word's upper three bytes.
constexpr uint32_t kSampleBytes = 3;

// Whole frames in one piece: 81,920 words / session_ch, rounded down, so that
// a piece never cuts a frame apart (for 3 channels 27,306 frames, 81,918 words).
inline uint32_t framesPerPiece(int32_t session_ch) {
  return session_ch > 0 ? kPieceWords / static_cast<uint32_t>(session_ch) : 0;
}

// Bytes of session data a piece holds: its whole frames only.
inline uint32_t pieceDataBytes(int32_t session_ch) {
  return framesPerPiece(session_ch) * static_cast<uint32_t>(session_ch) * kWordBytes;
}

// One worker's record. The driver fills piece_buf on the calling thread, a
// worker thread splits it into channel_buf, and the driver writes the channel
// buffers out after joining the worker.
struct thread_data {
  int32_t id;          // worker index, 0 to workers - 1
  int32_t session_ch;  // sample words per frame, 1 to 32
  // kPieceBytes bytes: frames of little-endian sample words, channel 0 first.
  uint8_t* piece_buf;
  // Entries below session_ch: 3 x framesPerPiece(session_ch) bytes each, the
  // channel's 24-bit samples of the current piece. The others are null.
  uint8_t* channel_buf[kMaxChannels];
};

// The records of one call and the zero-filled memory their buffers lie in;
// the pointers stay valid as long as this object lives (moving it keeps them).
struct WorkerRecords {
  std::vector<thread_data> records;
  std::unique_ptr<uint8_t[]> memory;
};

// Records 0 to workers - 1, each with one piece buffer of kPieceBytes and
// session_ch channel buffers of 3 x framesPerPiece(session_ch) bytes, all in
// one zero-filled allocation. The buffers of one channel follow one another
// in record order, so that a batch's samples of a channel are one run of
// memory. Expects workers 1 to 64 and session_ch 1 to 32; throws
// std::bad_alloc when memory runs out.
WorkerRecords prepareRecords(int32_t workers, int32_t session_ch);

// Splits the whole frames of td->piece_buf: sample word k of frame i gives
// its bytes 1, 2 and 3 (the upper 24 bits, little-endian) to bytes 3i to
// 3i + 2 of channel_buf[k]; the words after the last whole frame are left
// out. Runs on a worker thread; touches nothing but its own record's buffers.
void extractThd(thread_data* td);

}  // namespace extractor
}  // namespace mts
