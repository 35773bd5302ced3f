// Checks shared by the library's entry points: thread counts, folders that
// the engine must be able to name within its fixed path buffers, and
// AbortSignals.
'use strict';
const os = require('node:os');
const path = require('node:path');
const { invalidArg, ioError } = require('./errors');

/** The engine runs 1 to 64 worker threads per call. */
const MAX_THREADS = 64;

/** `threads` as given, or a default of one per core up to 8. */
function threadCount(threads) {
  if (threads === undefined || threads === null) return Math.max(1, Math.min(8, os.availableParallelism()));
  const n = typeof threads === 'string' && /^\d+$/.test(threads.trim()) ? Number(threads) : threads;
  if (!Number.isInteger(n) || n < 1 || n > MAX_THREADS) {
    throw invalidArg(`threads must be a whole number from 1 to ${MAX_THREADS} (got ${threads})`);
  }
  return n;
}

/**
 * The shorter of a path's absolute and working-folder-relative forms: the
 * engine composes file names in fixed buffers, and the Worker that runs it
 * shares this process's working folder.
 */
function shortPath(p) {
  const abs = path.resolve(p);
  const rel = path.relative(process.cwd(), abs) || '.';
  return Buffer.byteLength(rel) < Buffer.byteLength(abs) ? rel : abs;
}

/**
 * Creates `folder` (and its parents) when missing, noting in `created` the
 * folders it made; returns whether it was missing.
 * @param {string} folder
 * @param {string} what
 * @param {import('./staging').CreatedFolders} created
 */
function ensureFolder(folder, what, created) {
  try {
    return created.ensure(folder);
  } catch (err) {
    throw ioError(err, `cannot create ${what}`, folder);
  }
}

/** Throws the signal's reason when it has been aborted. */
function checkSignal(signal) {
  if (signal === undefined || signal === null) return;
  if (typeof signal.aborted !== 'boolean' || typeof signal.addEventListener !== 'function') {
    throw invalidArg('signal must be an AbortSignal');
  }
  if (signal.aborted) throw signal.reason;
}

module.exports = { MAX_THREADS, threadCount, shortPath, ensureFolder, checkSignal };
