// Body of the worker thread that runs one native call. The engine's functions
// are synchronous and block their thread until every file is written; here
// they block this worker, not the caller's event loop. The control block
// (shared memory) goes to the engine after its arguments, followed by the
// optional ones that come after it. Posts { ok },
// or the error's message, code and paths, back to lib/run-native.js.
'use strict';
const { parentPort, workerData } = require('node:worker_threads');

try {
  const addon = require(workerData.addonPath);
  addon[workerData.fn](...workerData.args, workerData.control, ...(workerData.afterControl || []));
  parentPort.postMessage({ ok: true });
} catch (err) {
  const paths = err && Array.isArray(err.paths) ? err.paths.map(String) : undefined;
  const code = err && typeof err.code === 'string' ? err.code : undefined;
  parentPort.postMessage({ ok: false, message: String(err && err.message), code, paths });
}
