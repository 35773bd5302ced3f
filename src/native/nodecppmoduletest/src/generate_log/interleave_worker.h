// The builder's worker records and the interleave worker `createSF`, which
// turns one worker's input slices into one block of left-justified 32-bit
// sample words.
#pragma once

#include <cstdint>
#include <vector>

namespace mts {
namespace builder {

constexpr int32_t kMaxInputs = 32;

struct thread_data {
  int32_t id;
  int32_t frames;      // frames per block: 8192 / s_channels
  int32_t s_channels;  // sample words per session frame
  int32_t n_in_files;
  uint32_t in_width[kMaxInputs];  // bytes per sample: 0 (silence), 2, 3 or 4
  uint32_t in_ch[kMaxInputs];
  uint8_t* in_buf[kMaxInputs];  // one slice per input: frames x in_ch x in_width bytes
  uint8_t* block_buf;           // 32,768 bytes
};

// The records of one call and the buffers they point into; the blocks of
// records 0, 1, 2, ... are contiguous.
struct WorkerRecords {
  thread_data records[64];
  std::vector<uint8_t> storage;
};

// Prepares records 0 to threads - 1, with zero-filled slice buffers and blocks.
void prepareRecords(WorkerRecords& out, int32_t threads, int32_t s_channels, int32_t n_in_files,
                    const uint32_t* in_ch, const uint32_t* in_width);

// Bytes of one slice of an input with `channels` channels of `width` bytes.
uint32_t sliceBytes(int32_t s_channels, uint32_t channels, uint32_t width);

// Runs on a worker thread with no access to JavaScript: reads only its
// record's slices and writes only its record's block.
void createSF(thread_data* record);

}  // namespace builder
}  // namespace mts
