// The control block a caller may pass to either add-on: 64-bit slots in
// memory shared with JavaScript (a BigInt64Array over a SharedArrayBuffer),
// where the workers publish their progress and read the caller's cancel
// flag. All access is atomic, so JavaScript can read the counters and set
// the flag from another thread while the call runs.
#pragma once

#include <atomic>
#include <cstdint>

// The slot indices (ControlSlot: kSlotBytesWritten, kSlotFramesDone,
// kSlotCancel, kControlSlots) are written once, in
// src/shared/engine-facts.json, which lib/engine/engine-control.js reads too; the
// counters a call leaves behind are its output sizes.
#include "engine_facts.h"
#include "status.h"

namespace mts {

// No control block: the counters go nowhere and the call is never cancelled.
struct EngineControl {
  int64_t* slots = nullptr;
};

inline void addProgress(const EngineControl& c, ControlSlot slot, uint64_t amount) {
  if (c.slots != nullptr) __atomic_fetch_add(&c.slots[slot], static_cast<int64_t>(amount), __ATOMIC_RELAXED);
}

inline bool cancelRequested(const EngineControl& c) {
  return c.slots != nullptr && __atomic_load_n(&c.slots[kSlotCancel], __ATOMIC_RELAXED) != 0;
}

// The failure of a call that its caller cancelled.
inline Status cancelledFailure() { return failure(kCodeCancelled, "cancelled"); }

// A call's workers share one stop flag: the first that fails, or that sees
// the caller's cancel request, sets it, and every worker looks at it before
// its next chunk. Ends a worker's run with `failed` and tells the others.
inline void stopWith(std::atomic<bool>& stop, Status* status, Status failed) {
  *status = std::move(failed);
  stop.store(true, std::memory_order_relaxed);
}

// Whether a worker is to stop before its next chunk: another one stopped
// the call, or the caller cancelled it (then *status is the cancellation and
// the others are told).
inline bool stopBeforeChunk(std::atomic<bool>& stop, const EngineControl& control, Status* status) {
  if (stop.load(std::memory_order_relaxed)) return true;
  if (!cancelRequested(control)) return false;
  stopWith(stop, status, cancelledFailure());
  return true;
}

}  // namespace mts
