// Runs the native calls of a job in one worker_threads Worker, so that the caller's event
// loop stays free while the engine writes. The call gets a control block
// (lib/engine/engine-control.js) shared with the engine: the main thread polls its
// counters for progress, and an aborted call sets its cancel flag, waits for
// the engine to stop and then rejects with the signal's reason.
//
// Also keeps the paths that the calls of this process are writing: a second
// call aimed at paths that a running call writes is refused at once, and one
// aimed at paths of an aborted call waits until that call has cleaned up.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { MtsError } = require('../common/errors');
const { engineEnded } = require('./job-hooks');
const { addonPath } = require('./native');
const { createControl, readProgress, requestCancel } = require('./engine-control');

const WORKER = path.join(__dirname, 'native-worker.js');

/** How often the main thread reads the engine's counters while a call runs. */
const POLL_MS = 150;

/** The engine's error codes that reach callers as they are; any other engine error is ERR_MTS_NATIVE. */
const ENGINE_CODES = new Set(['ERR_MTS_EXISTS', 'ERR_MTS_OPEN', 'ERR_MTS_READ', 'ERR_MTS_WRITE', 'ERR_MTS_LIMIT']);

/**
 * Final paths claimed by the calls of this process that have not ended:
 * path → { signal, ended } (ended resolves when the call has cleaned up).
 */
const claims = new Map();

/** Resolves when no aborted call still claims any of `files`. */
async function waitForPaths(files) {
  for (;;) {
    const waits = files.map((f) => claims.get(path.resolve(f))).filter((c) => c && c.signal && c.signal.aborted);
    if (waits.length === 0) return;
    await Promise.all(waits.map((c) => c.ended));
  }
}

/** Resolves when every aborted call has ended and removed its files. */
async function idle() {
  await Promise.all([...claims.values()].filter((c) => c.signal && c.signal.aborted).map((c) => c.ended));
}

/**
 * Claims `files` for a call until the returned release() is called. Throws
 * ERR_MTS_EXISTS when a call of this process that is still running (not
 * aborted) writes one of them; call waitForPaths() first for aborted ones.
 * @param {string[]} files
 * @param {AbortSignal} [signal] the claiming call's signal
 * @returns {() => void} release
 */
function claimPaths(files, signal) {
  const keys = [...new Set(files.map((f) => path.resolve(f)))];
  const busy = keys.find((k) => claims.has(k));
  if (busy) {
    throw new MtsError('ERR_MTS_EXISTS', `${busy} is being written by another call that is still running; nothing was written`, { path: busy });
  }
  let release;
  const claim = { signal, ended: new Promise((r) => { release = r; }) };
  for (const k of keys) claims.set(k, claim);
  return () => {
    for (const k of keys) if (claims.get(k) === claim) claims.delete(k);
    release();
  };
}

/**
 * The Worker that runs the native calls of one job, one after another: it
 * starts on the first call and ends with close(), so the calls of a job
 * (every region of byMarkers, say) pay for one Worker, not one each. While
 * no call runs it does not keep the process alive.
 */
class EngineWorker {
  constructor() {
    this.worker = null;
    // The call running now: its settle function, or null.
    this.current = null;
  }

  /** The Worker, started when there is none (the first call, or after one stopped). */
  start() {
    if (this.worker) return this.worker;
    const worker = new Worker(WORKER);
    // Only this Worker's events settle its calls: one ended by close() may
    // report its exit while a later Worker runs the next call.
    worker.on('message', (m) => {
      if (this.worker === worker) this.settle(m);
    });
    worker.on('error', (err) => {
      if (this.worker !== worker) return;
      this.worker = null;
      this.settle({ workerError: err });
    });
    worker.on('exit', (code) => {
      if (this.worker !== worker) return;
      this.worker = null;
      this.settle({ exitCode: code });
    });
    this.worker = worker;
    return worker;
  }

  /** Settles the running call, if any, with what the Worker posted or how it stopped. */
  settle(outcome) {
    const current = this.current;
    this.current = null;
    if (this.worker) this.worker.unref();
    if (current) current(outcome);
  }

  /**
   * Runs `native[fn](...args, control, ...afterControl)` on this job's Worker.
   * @param {'buildSession'|'extract'} fn
   * @param {Array<number|string>} args the add-on's arguments, without the control block
   * @param {{ signal?: AbortSignal, onCounters?: (c: { bytesWritten: number, framesDone: number }) => void, afterControl?: Array<number|string> }} [options]
   *   onCounters: called with the engine's counters while it runs and once when it has returned;
   *   afterControl: the add-on's optional arguments after the control block
   * @returns {Promise<void>} rejects with signal.reason once the engine has stopped after an abort
   */
  run(fn, args, { signal, onCounters, afterControl = [] } = {}) {
    return new Promise((resolve, reject) => {
      if (signal && signal.aborted) {
        reject(signal.reason);
        return;
      }
      if (this.current) {
        reject(new MtsError('ERR_MTS_WORKER', `${fn}: the job's worker thread is still running another call`));
        return;
      }
      const file = addonPath(fn);
      if (!fs.existsSync(file)) {
        reject(new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${file} is not built; run "npm run build" in ${path.dirname(path.dirname(path.dirname(file)))}`));
        return;
      }
      const control = createControl();
      const worker = this.start();
      const timer = onCounters ? setInterval(() => onCounters(readProgress(control)), POLL_MS) : null;
      // The engine sees the flag at its next chunk, stops and returns; the
      // Worker then posts its "cancelled" error and the call rejects below.
      const onAbort = () => requestCancel(control);
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      this.current = (m) => {
        if (timer) clearInterval(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        if (m.workerError) {
          reject(new MtsError('ERR_MTS_WORKER', `the worker thread running ${fn} failed: ${m.workerError.message}`, { cause: m.workerError }));
          return;
        }
        if (m.exitCode !== undefined) {
          reject(new MtsError('ERR_MTS_WORKER', `the worker thread running ${fn} stopped (exit code ${m.exitCode}) before the call ended`));
          return;
        }
        if (onCounters) onCounters(readProgress(control));
        engineEnded({ signal }).then(() => {
          if (signal && signal.aborted) reject(signal.reason);
          else if (m.ok) resolve();
          else reject(nativeError(fn, m));
        });
      };
      worker.ref();
      worker.postMessage({ addonPath: file, fn, args, control, afterControl });
    });
  }

  /**
   * Ends the Worker; a later run() starts a new one. A call still running
   * (close() is meant for after the job's last call) is rejected.
   */
  close() {
    const worker = this.worker;
    this.worker = null;
    if (worker) worker.terminate();
    this.settle({ exitCode: 'closed' });
  }
}

/**
 * Runs one job's calls on one EngineWorker: `fn(engine)` gets it, and the
 * Worker ends when the promise `fn` returns settles.
 * @template T
 * @param {(engine: EngineWorker) => Promise<T>} fn
 * @returns {Promise<T>}
 */
async function withEngine(fn) {
  const engine = new EngineWorker();
  try {
    return await fn(engine);
  } finally {
    engine.close();
  }
}

/**
 * Runs `native[fn](...args, control)` in a Worker of its own (a job of one call).
 * @param {'buildSession'|'extract'} fn
 * @param {Array<number|string>} args
 * @param {{ signal?: AbortSignal, onCounters?: (c: { bytesWritten: number, framesDone: number }) => void, afterControl?: Array<number|string> }} [options]
 * @returns {Promise<void>}
 */
function runNative(fn, args, options = {}) {
  return withEngine((engine) => engine.run(fn, args, options));
}

/**
 * An error raised by the engine, as an MtsError: the engine's code where it
 * has one of ENGINE_CODES, else ERR_MTS_NATIVE; `nativeMessage` is the
 * add-on's own text, `nativePath` the one file it concerns and `paths` the
 * files it names, as the engine was given them, when it gives them (the
 * caller maps them to the user's files; `path` is for those).
 * @param {string} fn
 * @param {{ message: string, code?: string, path?: string, paths?: string[] }} raised
 */
function nativeError(fn, { message, code, path: file, paths }) {
  const err = new MtsError(ENGINE_CODES.has(code) ? code : 'ERR_MTS_NATIVE', `${fn}: ${message}`);
  err.nativeMessage = message;
  if (typeof file === 'string') err.nativePath = file;
  if (Array.isArray(paths)) err.paths = paths;
  return err;
}

/**
 * An engine error about one of the caller's files with that file as
 * err.path, as an error about a file carries it: the engine names the file
 * as err.nativePath, as it was given it, and `enginePaths[i]` is how it was
 * given `callerPaths[i]`. Found by equality, never from the message.
 * @param {unknown} err
 * @param {string[]} enginePaths
 * @param {string[]} callerPaths
 */
function withCallerPath(err, enginePaths, callerPaths) {
  if (!(err instanceof MtsError) || typeof err.nativePath !== 'string') return err;
  const i = enginePaths.indexOf(err.nativePath);
  if (i >= 0) err.path = callerPaths[i];
  return err;
}

module.exports = { runNative, withEngine, EngineWorker, waitForPaths, claimPaths, idle, nativeError, withCallerPath };
