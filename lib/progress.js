// Progress of a call, from the engine's own counters: lib/run-native.js reads
// the bytes the engine has written from the control block while it runs,
// and the meter turns them into { bytesDone, bytesTotal, phase } reports for
// the caller's onProgress, never going back and never above the total.
'use strict';

/**
 * @typedef {{ bytesDone: number, bytesTotal: number, phase: string }} Progress
 */

class ProgressMeter {
  /**
   * @param {((p: Progress) => void)|undefined} onProgress
   * @param {number} bytesTotal bytes the whole call will write
   */
  constructor(onProgress, bytesTotal) {
    this.onProgress = typeof onProgress === 'function' ? onProgress : null;
    this.bytesTotal = bytesTotal;
    this.bytesDone = 0;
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
    this.report(base, phase);
    let last = 0;
    const counters = this.onProgress ? ({ bytesWritten }) => {
      const done = Math.min(bytes, bytesWritten);
      if (done > last) {
        last = done;
        this.report(base + done, phase);
      }
    } : undefined;
    return { counters, done: () => this.report(base + bytes, phase) };
  }
}

module.exports = { ProgressMeter };
