// Checks shared by the library's entry points: their options read once and
// safely (a value of the wrong type, a getter that throws or a hostile Proxy
// is a refusal that names the option, never a TypeError from deep inside),
// thread counts, folders that the engine must be able to name within its
// fixed path buffers, and AbortSignals.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isProxy, isDate } = require('node:util').types;
const { MtsError, invalidArg, ioError, option, optionText } = require('./errors');
const { CreatedFolders } = require('../files/staging');
const { MAX_THREADS } = require('../engine/engine-limits');

/** What a value is, in words for a message; never throws, whatever the value. */
function describe(value) {
  switch (typeof value) {
    case 'string': return JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value);
    case 'number': case 'boolean': case 'undefined': return String(value);
    case 'bigint': return `the BigInt ${value}n`;
    case 'symbol': return 'a Symbol';
    case 'function': return isProxy(value) ? 'a Proxy' : 'a function';
    default:
      if (value === null) return 'null';
      if (isProxy(value)) return 'a Proxy';
      if (Array.isArray(value)) return 'a list';
      if (isDate(value)) return 'a Date';
      return Object.getPrototypeOf(value) === null ? 'an object without a prototype' : 'an object';
  }
}

/** The message of something thrown, whatever was thrown. */
function thrownText(err) {
  try {
    return err instanceof Error ? String(err.message) : describe(err);
  } catch {
    return 'an error';
  }
}

/** The refusal of a value that is not of the kind an option takes. */
function notA(name, what, value) {
  return new MtsError('ERR_MTS_INVALID_ARG', optionText`${optionOf(name)} must be ${what} (got ${describe(value)})`);
}

/**
 * `name` as a message names it: its option (the name before any ".field"
 * or "[item]" that follows it), then the rest as it is.
 */
function optionOf(name) {
  const base = name.split(/[.[]/, 1)[0];
  return optionText`${option(base)}${name.slice(base.length)}`;
}

/** `read()`, where a getter or a Proxy that throws is a refusal of the option `name`. */
function readSafely(name, read) {
  try {
    return read();
  } catch (err) {
    if (err instanceof MtsError) throw err;
    throw new MtsError('ERR_MTS_INVALID_ARG', optionText`${optionOf(name)} cannot be read: ${thrownText(err)}`, { cause: err });
  }
}

/**
 * The kinds of value that options take. Each checks a value that was given
 * (neither undefined nor null) and returns what the call goes on with: the
 * value itself, or for lists and objects a plain copy, read once, so that
 * nothing the caller's object does later reaches the call. Whether a value
 * of the right kind is accepted (a channel beyond the session, a time with a
 * fraction) is for the option's own reader to say.
 */
const kinds = {
  text: (v, name) => (typeof v === 'string' ? v : fail(notA(name, 'a text', v))),
  number: (v, name) => (typeof v === 'number' ? v : fail(notA(name, 'a number', v))),
  /** A number, or a number written as text ("4", "1:30"). */
  numberOrText: (v, name) => (typeof v === 'number' || typeof v === 'string' ? v : fail(notA(name, 'a number or a text', v))),
  boolean: (v, name) => (typeof v === 'boolean' ? v : fail(notA(name, 'true or false', v))),
  function: (v, name) => (typeof v === 'function' ? v : fail(notA(name, 'a function', v))),
  date: (v, name) => (isDate(v) && !isProxy(v) ? v : fail(notA(name, 'a Date', v))),
  signal: (v, name) => {
    if (typeof v !== 'object' || isProxy(v)) throw notA(name, 'an AbortSignal', v);
    const aborted = readSafely(name, () => v.aborted);
    const listen = readSafely(name, () => v.addEventListener);
    if (typeof aborted !== 'boolean' || typeof listen !== 'function') throw notA(name, 'an AbortSignal', v);
    return v;
  },
  /** A list whose items are each of one of `itemKinds`, copied. */
  listOf: (...itemKinds) => (v, name) => {
    if (!readSafely(name, () => Array.isArray(v))) throw notA(name, `a list of ${itemKinds.map((k) => k.plural).join(' or ')}`, v);
    const length = readSafely(name, () => v.length);
    const items = [];
    for (let i = 0; i < length; i++) {
      const item = readSafely(`${name}[${i}]`, () => v[i]);
      if (!itemKinds.some((k) => k.is(item))) throw notA(`${name}[${i}]`, itemKinds.map((k) => k.what).join(' or '), item);
      items.push(item);
    }
    return items;
  },
  /** A text, a number or a list of them: channels, markers. */
  textNumberOrList: (v, name) => (typeof v === 'string' || typeof v === 'number' ? v : kinds.listOf(ITEM.text, ITEM.number)(v, name)),
  /** Names: a list of texts (empty entries as null or undefined), or an object of number → text. */
  names: (v, name) => {
    if (readSafely(name, () => Array.isArray(v))) return kinds.listOf(ITEM.text, ITEM.none)(v, name);
    if (typeof v !== 'object' || v === null) throw notA(name, 'a list of names or an object of channel number → name', v);
    const out = {};
    for (const key of readSafely(name, () => Object.keys(v))) {
      const item = readSafely(`${name}[${key}]`, () => v[key]);
      if (!ITEM.text.is(item) && !ITEM.none.is(item)) throw notA(`${name}[${key}]`, 'a text', item);
      out[key] = item;
    }
    return out;
  },
  /** A text, or a list of [left, right] channel numbers: stereo pairs ("1-2,9-10" or [[1, 2], [9, 10]]). */
  pairs: (v, name) => (typeof v === 'string' ? v : kinds.listOf(ITEM.pair)(v, name).map((p) => [p[0], p[1]])),
  /** A text, or a list of texts: project formats. */
  textOrList: (v, name) => (typeof v === 'string' ? v : kinds.listOf(ITEM.text)(v, name)),
  /** A text, or bytes (a Buffer or another Uint8Array): a track sheet. */
  textOrBytes: (v, name) => (typeof v === 'string' || (!isProxy(v) && v instanceof Uint8Array) ? v : fail(notA(name, 'a text or a Buffer', v))),
  /** Any object, passed on as it is: a seam of the tests. */
  object: (v, name) => (typeof v === 'object' ? v : fail(notA(name, 'an object', v))),
  /** A session: the path of its folder, or what readSessionLog resolved with (see sessionInfo()). */
  session: (v, name) => (typeof v === 'string' ? v : sessionInfo(v, name)),
  /** What one of the package's functions resolved with, as plain data: a copy that holds only texts, numbers, true/false and null. */
  data: (v, name) => {
    if (typeof v !== 'object' || v === null || isProxy(v)) throw notA(name, 'an object of plain data', v);
    const copy = readSafely(name, () => structuredClone(v));
    const odd = oddLeaf(copy, name);
    if (odd) throw notA(odd.where, 'a text, a number, true or false, a list or an object', odd.value);
    return copy;
  },
};

/** Kinds of list items: a test and the words for it. */
const ITEM = {
  text: { is: (x) => typeof x === 'string', what: 'a text', plural: 'texts' },
  number: { is: (x) => typeof x === 'number', what: 'a number', plural: 'numbers' },
  none: { is: (x) => x === undefined || x === null, what: 'empty', plural: 'empty entries' },
  pair: { is: (x) => Array.isArray(x) && !isProxy(x) && x.length === 2 && x.every((n) => typeof n === 'number'), what: 'a [left, right] pair of channel numbers', plural: '[left, right] pairs of channel numbers' },
};

/** The fields of a session (what readSessionLog resolves with) that the jobs read, and the type of each. */
const SESSION_FIELDS = { folder: 'string', channels: 'number', sampleRate: 'number', frames: 'number', files: 'list' };
const SESSION_FILE_FIELDS = { name: 'string', path: 'string', exists: 'boolean', usable: 'boolean', startFrame: 'number', frames: 'number' };
const SESSION_LISTS = { markers: { frame: 'number' }, problems: { code: 'string', message: 'string' } };

/** Refuses the first field of `fields` that `object` lacks or holds with another type. */
function checkFields(object, fields, where) {
  if (typeof object !== 'object' || object === null || Array.isArray(object)) throw notA(where, 'an object', object);
  for (const [key, type] of Object.entries(fields)) {
    const value = object[key];
    const ok = type === 'list' ? Array.isArray(value) : typeof value === type;
    if (!ok) throw notA(`${where}.${key}`, type === 'list' ? 'a list' : `a ${type === 'string' ? 'text' : type}`, value);
  }
}

/** A session as what readSessionLog resolved with: a plain copy, checked for the fields the jobs read. */
function sessionInfo(v, name) {
  const hint = `${name} must be the path of a session folder, or what readSessionLog returned`;
  if (typeof v !== 'object') throw new MtsError('ERR_MTS_INVALID_ARG', `${hint} (got ${describe(v)})`);
  const info = kinds.data(v, name);
  checkFields(info, SESSION_FIELDS, name);
  info.files.forEach((f, i) => checkFields(f, SESSION_FILE_FIELDS, `${name}.files[${i}]`));
  for (const [key, fields] of Object.entries(SESSION_LISTS)) {
    if (info[key] === undefined) continue;
    if (!Array.isArray(info[key])) throw notA(`${name}.${key}`, 'a list', info[key]);
    info[key].forEach((item, i) => checkFields(item, fields, `${name}.${key}[${i}]`));
  }
  return info;
}

function fail(err) {
  throw err;
}

/**
 * The first value in `data` (a structured clone, so its objects are plain or
 * built-in ones such as Date and Map) that is not plain data, and where it
 * is. An object met again (a clone keeps cycles) is looked at once.
 */
function oddLeaf(data, where, seen = new Set()) {
  if (data === null || ['string', 'number', 'boolean', 'undefined'].includes(typeof data)) return null;
  const proto = typeof data === 'object' ? Object.getPrototypeOf(data) : undefined;
  if (proto !== Object.prototype && proto !== Array.prototype) return { where, value: data };
  if (seen.has(data)) return null;
  seen.add(data);
  for (const [key, value] of Object.entries(data)) {
    const odd = oddLeaf(value, Array.isArray(data) ? `${where}[${key}]` : `${where}.${key}`, seen);
    if (odd) return odd;
  }
  return null;
}

/** The options of each public function that takes an options object, and the kind of each option. */
const OPTIONS = {
  buildSession: {
    folder: kinds.text, tracks: kinds.listOf(ITEM.text), channels: kinds.numberOrText, name: kinds.text, markers: kinds.textNumberOrList,
    threads: kinds.numberOrText, logWord: kinds.number, dryRun: kinds.boolean, atTimeReference: kinds.boolean, onProgress: kinds.function, signal: kinds.signal,
  },
  extract: {
    session: kinds.session, out: kinds.text, channels: kinds.textNumberOrList, from: kinds.numberOrText, to: kinds.numberOrText,
    names: kinds.names, byMarkers: kinds.boolean, regionNames: kinds.names, project: kinds.textOrList, threads: kinds.numberOrText,
    sampleFormat: kinds.text, dither: kinds.text, ditherSeed: kinds.number, pairs: kinds.pairs,
    skipSilent: kinds.boolean, silenceDb: kinds.numberOrText,
    overwrite: kinds.boolean, dryRun: kinds.boolean, onProgress: kinds.function, signal: kinds.signal,
  },
  scanLevels: {
    from: kinds.numberOrText, to: kinds.numberOrText, silenceDb: kinds.numberOrText, threads: kinds.numberOrText, onProgress: kinds.function, signal: kinds.signal,
  },
  writeProjects: { overwrite: kinds.boolean, dryRun: kinds.boolean, date: kinds.date },
  repairSession: { dryRun: kinds.boolean, fileOps: kinds.object },
  readTrackSheet: { fileName: kinds.text },
};

/**
 * The options argument of a call, read once: each option of `shape` (name →
 * kind) that is given, checked by its kind; undefined and null stay as
 * given. `name` names the argument in messages.
 * @param {unknown} given
 * @param {Record<string, (v: any, name: string) => any>} shape
 * @param {string} [name]
 * @returns {Record<string, any>}
 */
function readOptions(given, shape, name = 'options') {
  if (given === undefined || given === null) return {};
  if (typeof given !== 'object') throw notA(name, 'an object of options', given);
  /** @type {Record<string, any>} */
  const out = {};
  for (const [key, kind] of Object.entries(shape)) {
    const value = readSafely(key, () => /** @type {any} */ (given)[key]);
    out[key] = value === undefined || value === null ? value : kind(value, key);
  }
  return out;
}

/**
 * One argument of a call, checked by its kind (undefined and null are
 * refused as not given).
 * @param {unknown} value
 * @param {(v: any, name: string) => any} kind
 * @param {string} name
 */
function readArgument(value, kind, name) {
  if (value === undefined || value === null) throw notA(name, 'given', value);
  return kind(value, name);
}

/**
 * Threads when none are given: one per core, capped so that a call with no
 * choice made does not take a whole large machine. The same on every
 * medium: where the bytes come from a device the workers read their chunks
 * in turns, and no chunk is read far past the first one not yet read, so
 * that together they read each input front to back whatever their number,
 * and the workers the reads do not need split or interleave meanwhile.
 * Measured so (a 1.1 GB session and its 32 stems on a 15-core machine),
 * 15 workers were at the device's limit on an emulated spinning disk and
 * within 1.07x of the best count of 1 to 16 on ext4 over an SSD, cold or
 * warm; 8 were up to 1.46x slower than the best with a warm cache, where
 * the work is the CPU's.
 */
const DEFAULT_MAX_THREADS = 16;

/** `threads` as given, or a default of one per core up to DEFAULT_MAX_THREADS. */
function threadCount(threads) {
  if (threads === undefined || threads === null) return Math.max(1, Math.min(DEFAULT_MAX_THREADS, os.availableParallelism()));
  const n = typeof threads === 'string' && /^\d+$/.test(threads.trim()) ? Number(threads) : threads;
  if (!Number.isInteger(n) || n < 1 || n > MAX_THREADS) {
    throw invalidArg(optionText`${option('threads')} must be a whole number from 1 to ${MAX_THREADS} (got ${threads})`);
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

module.exports = { OPTIONS, readOptions, readArgument, kinds, describe, threadCount, shortPath, ensureFolder, checkSignal };
