// Checks shared by the library's entry points: thread counts, folders that
// the engine must be able to name within its fixed path buffers, and
// AbortSignals.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { MtsError, invalidArg, ioError } = require('./errors');
const { CreatedFolders } = require('./staging');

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

/** Words for the errors that say a folder cannot be written to. */
const UNWRITABLE = { EROFS: 'read-only file system', EACCES: 'permission denied', EPERM: 'operation not permitted' };

/**
 * Why nothing can be created in `folder`: the error of a write check on it,
 * or on its nearest existing parent when it is missing, or null when that
 * check passes. A recursive mkdir reports a missing parent (ENOENT) when the
 * real cause is a read-only file system or a lack of permission higher up.
 */
function unwritable(folder) {
  let dir = folder;
  while (!fs.existsSync(dir) && path.dirname(dir) !== dir) dir = path.dirname(dir);
  try {
    fs.accessSync(dir, fs.constants.W_OK);
    return null;
  } catch (err) {
    return UNWRITABLE[err.code] ? { err, dir } : null;
  }
}

function unwritableError(verb, what, folder, { err, dir }) {
  const where = dir === folder ? '' : ` (${dir})`;
  return new MtsError('ERR_MTS_IO', `${verb} ${what} ${folder}: ${UNWRITABLE[err.code]}${where}`, { cause: err, path: folder });
}

/**
 * Creates `folder` (and its parents) when missing, noting in `created` the
 * folders it made; returns whether it was missing. An existing folder must
 * be one that files can be written to.
 * @param {string} folder
 * @param {string} what
 * @param {CreatedFolders} [created]
 */
function ensureFolder(folder, what, created = new CreatedFolders()) {
  let made;
  try {
    made = created.ensure(folder);
  } catch (err) {
    const denied = unwritable(folder);
    if (denied) throw unwritableError('cannot create', what, folder, denied);
    throw ioError(err, `cannot create ${what}`, folder);
  }
  if (!made) {
    const denied = unwritable(folder);
    if (denied) throw unwritableError('cannot write in', what, folder, denied);
  }
  return made;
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
