// Write-behind steps of the writers' chunks and the start of their
// write-out (write_behind.h).
#include "write_behind.h"

#include <algorithm>

namespace mts {
namespace {

// Plain, unsynchronised state that planWriteBehind reads, so a plan already made keeps its step
// length when this changes.
uint64_t stepBytes = kWriteBehindStepBytes;

}  // namespace

void setWriteBehindStepForTesting(uint64_t bytes) { stepBytes = bytes != 0 ? bytes : kWriteBehindStepBytes; }

WriteBehindPlan planWriteBehind(NativeFile sample, uint64_t chunkBytes, uint64_t workers, const NativeFile* inputs,
                                size_t inputCount) {
  WriteBehindPlan plan;
  plan.enabled = chunkBytes > 0 && !onMemoryFileSystem(sample);
  for (size_t k = 0; plan.enabled && k < inputCount; ++k) {
    if (inputs[k] != kNoFile && onSameDevice(inputs[k], sample)) plan.enabled = false;
  }
  // A chunk longer than stepBytes divides to 0, and writeBehindStepAfter divides by this count,
  // hence at least 1.
  plan.chunksPerStep = std::max<uint64_t>(1, chunkBytes > 0 ? stepBytes / chunkBytes : 1);
  plan.lagChunks = std::max<uint64_t>(1, workers);
  return plan;
}

bool writeBehindStepAfter(const WriteBehindPlan& plan, uint64_t chunk, uint64_t* step) {
  // With 8 chunks per step and a lag of 4, chunk 11 is the first to pass and gives step 0, chunk
  // 19 gives step 1. The bound also keeps the unsigned subtractions below from wrapping.
  if (!plan.enabled || chunk + 1 < plan.lagChunks + plan.chunksPerStep) return false;
  const uint64_t behind = chunk + 1 - plan.lagChunks;  // chunks up to the step's end
  if (behind % plan.chunksPerStep != 0) return false;
  *step = behind / plan.chunksPerStep - 1;
  return true;
}

void startWriteBehind(NativeFile fd, uint64_t from, uint64_t to) {
  from -= from % kWriteBehindAlignBytes;
  to -= to % kWriteBehindAlignBytes;
  // A range inside one 64 KB unit rounds to nothing here; a following range that starts at its end
  // rounds down far enough to cover it.
  if (to > from) startWriteBack(fd, from, to - from);
}

}  // namespace mts
