// One native call in a process of its own, so that its peak memory can be
// read: prints { seconds, peakBytes } as JSON. Jobs are registered by the
// benchmark files: node bench/child.js <job> <params as JSON>.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const jobs = {
  buildSession(p) {
    const { buildSession } = require(path.join(__dirname, '..', 'build', 'Release', 'buildsession.node'));
    buildSession(...p.args);
  },
  // A build in a Worker, cancelled through its control block `afterMs`
  // after it began writing; reports how soon the call returned after that.
  buildSessionCancelled(p) {
    const { Worker } = require('node:worker_threads');
    const control = new BigInt64Array(new SharedArrayBuffer(3 * 8));
    const state = new Int32Array(new SharedArrayBuffer(2 * 4));  // [0]: 1 cancelled, 2 finished, 3 other error
    const source = `
      const { workerData } = require('node:worker_threads');
      const { buildSession } = require(workerData.addon);
      const state = new Int32Array(workerData.state);
      let outcome = 2;
      try { buildSession(...workerData.args, workerData.control); } catch (err) { outcome = err.code === 'ERR_MTS_CANCELLED' ? 1 : 3; }
      Atomics.store(state, 0, outcome);
      Atomics.notify(state, 0);`;
    const addon = path.join(__dirname, '..', 'build', 'Release', 'buildsession.node');
    new Worker(source, { eval: true, workerData: { addon, args: p.args, control, state: state.buffer } });
    while (Atomics.load(control, 1) === 0n && Atomics.load(state, 0) === 0) Atomics.wait(state, 1, 0, 1);
    Atomics.wait(state, 1, 0, p.afterMs);
    Atomics.store(control, 2, 1n);
    const t0 = process.hrtime.bigint();
    while (Atomics.load(state, 0) === 0) Atomics.wait(state, 0, 0, 1000);
    const stopSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const code = ['', 'ERR_MTS_CANCELLED', 'no error (it had finished)', 'another error'][Atomics.load(state, 0)];
    return { stopSeconds, code, framesDone: Number(Atomics.load(control, 1)) };
  },
  extract(p) {
    const { extract } = require(path.join(__dirname, '..', 'build', 'Release', 'extract.node'));
    extract(...p.args);
  },
  // The same with the optional arguments after the (absent) control block:
  // the sample format and the pairs.
  extractAfterControl(p) {
    const { extract } = require(path.join(__dirname, '..', 'build', 'Release', 'extract.node'));
    extract(...p.args, undefined, ...p.afterControl);
  },
  // An extract call on a Worker thread, cancelled through its control block
  // once it has done p.cancelAt of its frames: how long the engine takes to
  // stop after the request, and how far it got.
  extractCancel(p) {
    const { Worker } = require('node:worker_threads');
    const control = new BigInt64Array(new SharedArrayBuffer(3 * 8));
    const done = new Float64Array(new SharedArrayBuffer(8));
    const flag = new Int32Array(new SharedArrayBuffer(4));
    const addon = path.join(__dirname, '..', 'build', 'Release', 'extract.node');
    const worker = new Worker(`
      const { workerData: w } = require('node:worker_threads');
      let code = 'none';
      try { require(w.addon).extract(...w.args, w.control); } catch (e) { code = e.code; }
      w.done[0] = performance.timeOrigin + performance.now();
      if (code !== 'ERR_MTS_CANCELLED') w.done[0] = -w.done[0];
      Atomics.store(w.flag, 0, 1);
      Atomics.notify(w.flag, 0);`, { eval: true, workerData: { addon, args: p.args, control, done, flag } });
    const target = BigInt(Math.floor(p.totalFrames * p.cancelAt));
    while (Atomics.load(control, 1) < target && Atomics.load(flag, 0) === 0) { /* the engine is running */ }
    const requestedAt = performance.timeOrigin + performance.now();
    Atomics.store(control, 2, 1n);
    Atomics.wait(flag, 0, 0, 60000);
    worker.terminate();
    return {
      stopMs: Math.abs(done[0]) - requestedAt,
      cancelled: done[0] > 0,
      framesDone: Number(Atomics.load(control, 1)),
    };
  },
};

/** A field of /proc/self/status in bytes (Linux), or null. */
function statusBytes(field) {
  try {
    const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync('/proc/self/status', 'utf8'));
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

const [job, json] = process.argv.slice(2);
const params = JSON.parse(json);
const baseline = process.resourceUsage().maxRSS * 1024;
// Where the kernel allows it, restart the resident high-water mark so that
// callPeakBytes is the peak during the call alone (node's start-up peak can
// hide a call that needs less).
let callBaseBytes = null;
try {
  fs.writeFileSync('/proc/self/clear_refs', '5');
  callBaseBytes = statusBytes('VmRSS');
} catch {
  // not Linux, or not permitted: only peakBytes
}
const t0 = process.hrtime.bigint();
const extra = jobs[job](params) ?? {};
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const peakBytes = process.resourceUsage().maxRSS * 1024;
const callPeakBytes = callBaseBytes === null ? null : statusBytes('VmHWM');
console.log(JSON.stringify({ seconds, peakBytes, baselineBytes: baseline, callBaseBytes, callPeakBytes, ...extra }));
