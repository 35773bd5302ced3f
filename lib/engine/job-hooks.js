// A seam for tests: awaited when a job's engine (an add-on call, or the
// workers of a level scan) has done all its work, before the job goes on,
// so that a test can have a signal arrive exactly then, however fast the
// engine was (test/helpers/signal-at-engine-end.js). Nothing waits unless a
// test sets the hook. And a clock of the flush phase (lib/files/flush.js)
// for the benchmarks: how long each file's fdatasync took. Nothing is timed
// unless the clock is set.
'use strict';

let atEngineEnd = null;
/** @type {((ns: bigint) => void) | null} */
let flushClock = null;

/** Sets the hook (`fn({ signal })`, awaited), or clears it. */
function setAtEngineEndForTesting(fn) {
  atEngineEnd = fn || null;
}

/**
 * Resolves once the test's hook has run; at once when none is set.
 * @param {{ signal?: AbortSignal }} job
 */
async function engineEnded(job) {
  if (atEngineEnd) await atEngineEnd(job);
}

/** Sets the flush clock (`fn(ns)`, called with the nanoseconds of each file's flush), or clears it. */
function setFlushClockForTesting(fn) {
  flushClock = fn || null;
}

/**
 * Runs `flush` (one file's fdatasync) and resolves as it does; with a clock
 * set, tells it how long that took.
 * @template T
 * @param {() => Promise<T>} flush
 * @returns {Promise<T>}
 */
async function timedFlush(flush) {
  const clock = flushClock;
  if (!clock) return flush();
  const t0 = process.hrtime.bigint();
  try {
    return await flush();
  } finally {
    clock(process.hrtime.bigint() - t0);
  }
}

module.exports = { setAtEngineEndForTesting, engineEnded, setFlushClockForTesting, timedFlush };
