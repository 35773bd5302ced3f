// Progress of a call, from the engine's own counters: lib/engine/run-native.js reads
// the bytes the engine has written from the control block while it runs,
// and the meter turns them into { bytesDone, bytesTotal, phase } reports for
// the caller's onProgress, never going back and never above the total. A
// call whose files are on a device also flushes them before it is done
// (lib/files/flush.js): then the engine's writes take the first half of the total
// and the flush the second, since data in the page cache is not yet on the
// medium.
'use strict';

/**
 * @typedef {{ bytesDone: number, bytesTotal: number, phase: string }} Progress
 */

class ProgressMeter {
  /**
   * @param {((p: Progress) => void)|undefined} onProgress
   * @param {number} bytesTotal bytes the whole call will write
   * @param {{ flush?: boolean }} [options] flush: the call has a flush phase
   */
  constructor(onProgress, bytesTotal, { flush = false } = {}) {
    this.onProgress = typeof onProgress === 'function' ? onProgress : null;
    this.bytesTotal = bytesTotal;
    this.bytesDone = 0;
    this.writeShare = flush ? 0.5 : 1;
  }

  /** Where `bytes` written by the engine put the progress. */
  written(bytes) {
    return Math.floor(bytes * this.writeShare);
  }

  /** Reports `bytesDone` (never more than the total, never going back). */
  report(bytesDone, phase) {
    this.bytesDone = Math.min(this.bytesTotal, Math.max(this.bytesDone, bytesDone));
    if (this.onProgress) this.onProgress({ bytesDone: this.bytesDone, bytesTotal: this.bytesTotal, phase });
  }

  /**
   * Starts one engine call that writes `bytes` after the `base` bytes of
   * earlier steps: reports `base` now and returns the counters callback for
   * runNative (undefined without onProgress) and done(), which reports the
   * call's bytes as written once it has succeeded.
   * @param {number} base
   * @param {number} bytes
   * @param {string} phase
   */
  engineCall(base, bytes, phase) {
    this.report(this.written(base), phase);
    let last = 0;
    const counters = this.onProgress ? ({ bytesWritten }) => {
      const done = Math.min(bytes, bytesWritten);
      if (done > last) {
        last = done;
        this.report(this.written(base + done), phase);
      }
    } : undefined;
    return { counters, done: () => this.report(this.written(base + bytes), phase) };
  }

  /**
   * The flush phase's callback for flushFiles: `flushed` of `bytesFlushed`
   * bytes written out take the progress from the engine's share to the total.
   * @param {number} bytesFlushed what the flush writes out in all
   */
  flushCall(bytesFlushed) {
    const from = this.written(this.bytesTotal);
    const rest = this.bytesTotal - from;
    this.report(from, 'flush');
    return (flushed) => this.report(from + Math.floor(rest * Math.min(1, flushed / Math.max(1, bytesFlushed))), 'flush');
  }
}

module.exports = { ProgressMeter };
