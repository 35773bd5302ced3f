// The builder's worker records and the interleave worker `createSF`, which
// turns one worker's input slices into whole blocks of 32-bit sample words:
// integer samples left-justified, float samples converted (float_samples.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "page_memory.h"
#include "float_samples.h"
#include "status.h"
#include "worker_batch.h"

namespace mts {
namespace builder {

// kMaxInputs, the inputs a call may interleave (at most one per session
// channel of the largest session), comes from src/shared/engine-facts.json.
static_assert(kMaxInputs == kSessionChannelCounts[2], "one input per channel of the largest session");
// Bytes per sample of an integer input the worker interleaves: 0 (silence),
// 16, 24 or 32-bit samples. Float inputs: kFloatInputWidths.
constexpr uint32_t kInputWidths[] = {0, 2, 3, 4};

struct SessionWrite;  // the call-wide part of the session data writer's work

struct thread_data {
  int32_t frames;      // frames of the current unit of work: whole blocks of 8192 / s_channels frames
  int32_t s_channels;  // sample words per session frame
  int32_t n_in_files;
  uint32_t in_width[kMaxInputs];  // bytes per sample: 0 (silence), 2, 3 or 4; float 4 or 8
  uint32_t in_format[kMaxInputs]; // kInputInteger or kInputFloat
  uint64_t clipped[kMaxInputs];   // float samples of each input clipped (or NaN) so far
  uint32_t in_ch[kMaxInputs];
  uint8_t* in_buf[kMaxInputs];  // one slice per input: frames x in_ch x in_width bytes
  uint8_t* block_buf;           // frames x s_channels x 4 bytes
  // Set by the session data writer: the run of session blocks whose room
  // this worker reserves, its buffers' room, and how its run ended.
  const SessionWrite* job;
  uint64_t first_block;
  uint64_t end_block;
  int32_t chunk_blocks;  // blocks the buffers hold
  Status status;
};

// The records of one call and the buffers they point into.
struct WorkerRecords {
  thread_data records[kMaxWorkers];
  // Page-aligned: reads into it run at the copy speed of the kernel, which
  // drops sharply for buffers that start just past a cache line.
  PageMemory storage;
};

// Prepares records 0 to threads - 1, each with zero-filled, page-aligned
// room for `chunkBlocks` blocks: one slice buffer per input and the blocks.
// `in_format` gives each input's kind (none: all integer). Returns false
// when the memory cannot be had.
bool prepareRecords(WorkerRecords& out, int32_t threads, int32_t s_channels, int32_t n_in_files,
                    const uint32_t* in_ch, const uint32_t* in_width, int32_t chunkBlocks = 1,
                    const uint32_t* in_format = nullptr);

// Bytes of one block's slice of an input with `channels` channels of `width` bytes.
uint32_t sliceBytes(int32_t s_channels, uint32_t channels, uint32_t width);

// Runs on a worker thread with no access to JavaScript: reads only its
// record's slices and writes only its record's blocks, `frames` frames, and
// adds the float samples it clipped to the record's counts.
void createSF(thread_data* record);

}  // namespace builder
}  // namespace mts
