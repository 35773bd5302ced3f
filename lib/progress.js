// Progress measured from the files being written: the main thread stats
// them every 200 ms while the engine writes in its worker, and reports
// { bytesDone, bytesTotal, phase } to the caller's onProgress.
'use strict';
const fsp = require('node:fs/promises');

const POLL_MS = 200;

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
   * Polls the sizes of `files` until stop() is called; `base` is what earlier
   * steps of the call have already written.
   * @param {string[]} files
   * @param {number} base
   * @param {string} phase
   * @returns {{ stop(final?: boolean): Promise<void> }}
   */
  watch(files, base, phase) {
    if (!this.onProgress) return { stop: async () => {} };
    let polling = null;
    const poll = async () => {
      const sizes = await Promise.all(files.map((f) => fsp.stat(f).then((s) => s.size, () => 0)));
      this.report(base + sizes.reduce((a, b) => a + b, 0), phase);
    };
    this.report(base, phase);
    const timer = setInterval(() => {
      if (!polling) polling = poll().finally(() => { polling = null; });
    }, POLL_MS);
    return {
      /** Stops polling; with `final`, reports the sizes once more. */
      stop: async (final = true) => {
        clearInterval(timer);
        if (polling) await polling;
        if (final) await poll();
      },
    };
  }
}

module.exports = { ProgressMeter, POLL_MS };
