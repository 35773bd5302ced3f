// Body of the worker thread that runs one native call. The engine's functions
// are synchronous and block their thread until every file is written; here
// they block this worker, not the caller's event loop. Posts { ok } or the
// error's message back to lib/run-native.js.
'use strict';
const { parentPort, workerData } = require('node:worker_threads');

try {
  const addon = require(workerData.addonPath);
  addon[workerData.fn](...workerData.args);
  parentPort.postMessage({ ok: true });
} catch (err) {
  parentPort.postMessage({ ok: false, message: String(err && err.message), code: err && err.code });
}
