// Runs one native call in a worker_threads Worker, so that the caller's event
// loop stays free while the engine writes. Handles cancellation: an aborted
// call stops waiting, ends its Worker, removes the files it owns and rejects
// with the signal's reason.
//
// Node.js cannot interrupt native code: a terminated Worker ends only when
// the engine's current call returns. Until then the engine may create files
// again, so they are removed once more when the Worker has ended, and a new
// call that would write the same paths waits for that cleanup first.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { MtsError } = require('./errors');
const { addonPath } = require('./native');

const WORKER = path.join(__dirname, 'native-worker.js');

/** Paths still owned by an aborted call whose Worker has not ended yet. */
const pending = new Map();

/** Removes files, ignoring those that are already gone. */
function removeFiles(files) {
  for (const f of files) {
    try {
      fs.rmSync(f, { force: true });
    } catch {
      // a folder or a file that cannot be removed is left as it is
    }
  }
}

/** Resolves when no aborted call still owns any of `files`. */
async function waitForPaths(files) {
  const waits = files.map((f) => pending.get(path.resolve(f))).filter(Boolean);
  await Promise.all(waits);
}

/** Resolves when every aborted call has ended and its files are removed. */
async function idle() {
  await Promise.all([...pending.values()]);
}

/**
 * Runs `native[fn](...args)` in a Worker.
 * @param {'buildSession'|'extract'} fn
 * @param {Array<number|string>} args
 * @param {{ signal?: AbortSignal, owned?: string[] }} [options]
 *   owned: the files this call creates, removed when it is aborted
 * @returns {Promise<void>}
 */
function runNative(fn, args, { signal, owned = [] } = {}) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(signal.reason);
      return;
    }
    const file = addonPath(fn);
    if (!fs.existsSync(file)) {
      reject(new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${file} is not built; run "npm run build" in ${path.dirname(path.dirname(path.dirname(file)))}`));
      return;
    }
    const worker = new Worker(WORKER, { workerData: { addonPath: file, fn, args } });
    let settled = false;
    const finish = (fnSettle, value) => {
      if (settled) return;
      settled = true;
      if (signal) signal.removeEventListener('abort', onAbort);
      fnSettle(value);
    };
    const onAbort = () => {
      if (settled) return;
      const exited = new Promise((r) => worker.once('exit', r));
      worker.terminate();
      removeFiles(owned);
      const cleanup = exited.then(() => removeFiles(owned)).finally(() => {
        for (const f of owned) if (pending.get(path.resolve(f)) === cleanup) pending.delete(path.resolve(f));
      });
      for (const f of owned) pending.set(path.resolve(f), cleanup);
      finish(reject, signal.reason);
    };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    worker.once('message', (m) => {
      if (m.ok) finish(resolve);
      else finish(reject, nativeError(fn, m.message));
    });
    worker.once('error', (err) => {
      finish(reject, new MtsError('ERR_MTS_WORKER', `the worker thread running ${fn} failed: ${err.message}`, { cause: err }));
    });
    worker.once('exit', (code) => {
      finish(reject, new MtsError('ERR_MTS_WORKER', `the worker thread running ${fn} stopped (exit code ${code}) before the call ended`));
    });
  });
}

/** An error raised by the engine, as an MtsError; its `nativeMessage` is the add-on's own text. */
function nativeError(fn, message) {
  const err = new MtsError('ERR_MTS_NATIVE', `${fn}: ${message}`);
  err.nativeMessage = message;
  return err;
}

module.exports = { runNative, waitForPaths, idle, removeFiles };
