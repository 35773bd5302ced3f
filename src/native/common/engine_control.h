// The control block a caller may pass to either add-on: 64-bit slots in
// memory shared with JavaScript (a BigInt64Array over a SharedArrayBuffer),
// where the workers publish their progress and read the caller's cancel
// flag. All access is atomic, so JavaScript can read the counters and set
// the flag from another thread while the call runs.
#pragma once

#include <cstdint>

// The slot indices (ControlSlot: kSlotBytesWritten, kSlotFramesDone,
// kSlotCancel, kControlSlots) are written once, in
// src/shared/engine-facts.json, which lib/engine-control.js reads too; the
// counters a call leaves behind are its output sizes.
#include "engine_facts.h"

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

}  // namespace mts
