// Body of the worker thread that runs the native calls of one job. The
// engine's functions are synchronous and block their thread until every file
// is written; here they block this worker, not the caller's event loop. The
// control block (shared memory) goes to the engine after its arguments,
// followed by the optional ones that come after it.
//
// Two ways in: workerData { addonPath, fn, args, control, afterControl } runs
// that one call and ends; without `fn` the worker takes calls as messages of
// the same fields, one after another, until its port is
// closed. Each call posts { ok }, or the error's message, code, path and
// paths, back to lib/engine/run-native.js.
'use strict';
const { parentPort, workerData } = require('node:worker_threads');

/** The add-ons this worker has loaded, by path: a job's later calls load nothing. */
const addons = new Map();

function runCall({ addonPath, fn, args, control, afterControl }) {
  try {
    let addon = addons.get(addonPath);
    if (!addon) {
      addon = require(addonPath);
      addons.set(addonPath, addon);
    }
    addon[fn](...args, control, ...(afterControl || []));
    return { ok: true };
  } catch (err) {
    const paths = err && Array.isArray(err.paths) ? err.paths.map(String) : undefined;
    const code = err && typeof err.code === 'string' ? err.code : undefined;
    const file = err && typeof err.path === 'string' ? err.path : undefined;
    return { ok: false, message: String(err && err.message), code, path: file, paths };
  }
}

if (workerData && workerData.fn) {
  parentPort.postMessage(runCall(workerData));
} else {
  parentPort.on('message', (call) => parentPort.postMessage(runCall(call)));
}
