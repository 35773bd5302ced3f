// The control block shared with the engine during one native call: 64-bit
// slots in a SharedArrayBuffer where the engine's workers publish progress and
// read the cancel flag. The slot numbers are the engine's, from the file
// both take them from (lib/common/engine-facts.js).
'use strict';
const { controlSlots, CONTROL_SLOT_COUNT } = require('../common/engine-facts');

const SLOT_BYTES_WRITTEN = controlSlots.bytesWritten;
const SLOT_FRAMES_DONE = controlSlots.framesDone;
const SLOT_CANCEL = controlSlots.cancel;
const CONTROL_SLOTS = CONTROL_SLOT_COUNT;

/** A new control block: all counters at zero, not cancelled. */
function createControl() {
  return new BigInt64Array(new SharedArrayBuffer(CONTROL_SLOTS * BigInt64Array.BYTES_PER_ELEMENT));
}

/** What the engine has done so far. */
function readProgress(control) {
  return {
    bytesWritten: Number(Atomics.load(control, SLOT_BYTES_WRITTEN)),
    framesDone: Number(Atomics.load(control, SLOT_FRAMES_DONE)),
  };
}

/** Asks the engine to stop; its workers see it at their next chunk. */
function requestCancel(control) {
  Atomics.store(control, SLOT_CANCEL, 1n);
}

module.exports = {
  SLOT_BYTES_WRITTEN, SLOT_FRAMES_DONE, SLOT_CANCEL, CONTROL_SLOTS, createControl, readProgress, requestCancel,
};
