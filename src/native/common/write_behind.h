// Write-behind for output files that workers write chunk by chunk, taking
// the chunks in file order from a shared counter: every few megabytes of a
// file, the worker that has written the last chunk of a step asks the system
// to start writing out an older step, whose chunks are taken to be written
// by then: nothing waits for them, and one still being written is written
// out later, by the flush (the request is only a hint).
// The device then writes while the engine still works, and the flush before
// a job is done (fdatasync) finds little left. It changes no byte and no
// rule of durability. Only for files on a device: in memory there is
// nothing to write out.
#pragma once

#include <cstdint>

#include "positional_io.h"

namespace mts {

// Bytes of each file in one step. Measured on ext4 with the CLI on a
// 180 s, 32-channel session (channel files of 26 MB): with 1, 2 and 4 MB
// steps alike, the flush phase of an extraction took 0.04-0.06 s instead of
// 0.45-0.5 s. A step of 16 MB would leave up to 16 MB of such a file to
// the flush; of the steps that work, the longest makes the fewest and
// largest requests.
constexpr uint64_t kWriteBehindStepBytes = uint64_t{4} << 20;

// The ends of a started range are rounded down to this, so that the range
// holds whole pages (of any page size up to 64 KB) that no later write of
// the call touches: a page that is written to again while it is being
// written out would wait for that, or go out twice.
constexpr uint64_t kWriteBehindAlignBytes = uint64_t{64} << 10;

// How one call's writers write behind: whether they do (the outputs are on
// a device), how many chunks of a file make a step, and how many chunks the
// writers are to be past a step before it is started.
struct WriteBehindPlan {
  bool enabled = false;
  uint64_t chunksPerStep = 1;
  uint64_t lagChunks = 1;
};

// The plan for a call whose outputs include `sample` and whose inputs are
// `inputs` (`inputCount` of them; an unopened one is kNoFile), whose smallest file
// chunk is `chunkBytes` long and whose `workers` workers each have one chunk
// in hand: a step is about kWriteBehindStepBytes of chunks (at least one),
// started once `workers` more chunks have been written, so that the chunks
// still in hand, if the workers go at a like pace, lie past it. (A slower
// one's chunk in a started step is only written out later, by the flush.)
// Not when an input lies on the output's device: on a disk with a head,
// writing while the inputs are read makes it seek between the two all the
// call long (a 180 s split on the emulated spinning disk took 2.2x as long
// as reading the session, where it reads at the disk's pace and leaves the
// writing to the flush), so there the writes wait for the flush, as they
// would without write-behind.
WriteBehindPlan planWriteBehind(NativeFile sample, uint64_t chunkBytes, uint64_t workers, const NativeFile* inputs,
                                size_t inputCount);

// The step whose write-out the writer of chunk `chunk` (counted from a
// file's first, from 0) starts: true with *step for every chunksPerStep-th
// chunk from the lagChunks-th after the first step on, false otherwise (and
// always when the plan is disabled). Each step is started once.
bool writeBehindStepAfter(const WriteBehindPlan& plan, uint64_t chunk, uint64_t* step);

// Starts the write-out of bytes [from, to) of `fd`, both ends rounded down
// to kWriteBehindAlignBytes: successive steps' ranges meet without a gap,
// and the bytes past the last step are left to the flush.
void startWriteBehind(NativeFile fd, uint64_t from, uint64_t to);

// Tests set a smaller step so that small files show the ranges (0 restores
// kWriteBehindStepBytes); set it only while no call runs.
void setWriteBehindStepForTesting(uint64_t stepBytes);

}  // namespace mts
