// The flush phase of a job that writes: its staged files' data is written
// out to their medium (fdatasync, off the event loop) before the job is
// published and reports done, and the bytes flushed are part of its
// progress. The phase returns what it flushed (FlushedFiles), which the job
// hands to publishStage (lib/files/publish.js): a staged file that is still
// as it was flushed is not fsynced there again; any other is. On memory
// (tmpfs) there is nothing to write out, so there is no flush phase.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { ioError } = require('../common/errors');
const { timedFlush } = require('../engine/job-hooks');
const { mediumOf } = require('./medium');
const { FLUSH_OPEN_FLAGS } = require('./publish');

/** Whether the files of `folder` take a flush phase: they are on a device, not in memory. */
function needsFlush(folder) {
  return mediumOf(folder) === 'device';
}

/**
 * What a flush phase wrote out: each file with its stamp (identity, size and
 * change times) from just before its fdatasync. A file whose stamp is the
 * same when it is published has not been written to since, so its data and
 * size are on the medium; a file that is not listed, or whose stamp moved
 * (replaced, grown, cut or rewritten), is not covered. The stamp is as fine
 * as the file system's clock: a job writes nothing to a file after flushing
 * it, and one that did would have to flush it again.
 */
class FlushedFiles {
  constructor() {
    /** @type {Map<string, string>} */
    this.stamps = new Map();
  }

  /** @param {string} file @param {import('node:fs').BigIntStats} st the file's stat before its fdatasync */
  add(file, st) {
    this.stamps.set(path.resolve(file), stampOf(st));
  }

  /** Whether `file`'s data and size are on the medium from this flush: listed, and unchanged since. */
  covers(file) {
    const flushed = this.stamps.get(path.resolve(file));
    if (flushed === undefined) return false;
    try {
      return stampOf(fs.statSync(file, { bigint: true })) === flushed;
    } catch {
      return false;
    }
  }
}

/** @param {import('node:fs').BigIntStats} st */
function stampOf(st) {
  return `${st.dev}:${st.ino}:${st.size}:${st.mtimeNs}:${st.ctimeNs}`;
}

/**
 * Writes out the data of `files`, one after another, calling onFlushed with
 * the bytes flushed so far after each; stops at an abort. Resolves with
 * what it flushed.
 * @param {string[]} files
 * @param {{ onFlushed?: (bytes: number) => void, signal?: AbortSignal }} [options]
 * @returns {Promise<FlushedFiles>}
 */
async function flushFiles(files, { onFlushed, signal } = {}) {
  const flushed = new FlushedFiles();
  let bytes = 0;
  for (const file of files) {
    if (signal && signal.aborted) throw signal.reason;
    let handle;
    try {
      handle = await fs.promises.open(file, FLUSH_OPEN_FLAGS);
      // Before the fdatasync: what it writes out is this state or a later one.
      const st = await handle.stat({ bigint: true });
      bytes += Number(st.size);
      await timedFlush(() => handle.datasync());
      flushed.add(file, st);
    } catch (err) {
      throw ioError(err, 'cannot write out', file);
    } finally {
      if (handle) await handle.close();
    }
    if (onFlushed) onFlushed(bytes);
  }
  return flushed;
}

/**
 * The flush phase of a call: writes out `files`, reporting through `meter`
 * (a ProgressMeter made with flush: true). Resolves with what it flushed,
 * for publishStage's `flushed`.
 * @param {string[]} files
 * @param {import('../engine/progress').ProgressMeter} meter
 * @param {AbortSignal} [signal]
 * @returns {Promise<FlushedFiles>}
 */
async function flushStaged(files, meter, signal) {
  let total = 0;
  for (const f of files) total += fs.statSync(f).size;
  return flushFiles(files, { onFlushed: meter.flushCall(total), signal });
}

module.exports = { needsFlush, flushFiles, flushStaged, FlushedFiles };
