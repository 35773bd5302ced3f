// The flush phase of a job that writes: its staged files' data is written
// out to their medium (fdatasync, off the event loop) before the job is
// published and reports done, and the bytes flushed are part of its
// progress. publishStage (lib/files/publish.js) then fsyncs the same files as its
// commit protocol says, which finds little left to write. On memory
// (tmpfs) there is nothing to write out, so there is no flush phase.
'use strict';
const fs = require('node:fs');
const { ioError } = require('../common/errors');
const { mediumOf } = require('./medium');
const { FLUSH_OPEN_FLAGS } = require('./publish');

/** Whether the files of `folder` take a flush phase: they are on a device, not in memory. */
function needsFlush(folder) {
  return mediumOf(folder) === 'device';
}

/**
 * Writes out the data of `files`, one after another, calling onFlushed with
 * the bytes flushed so far after each; stops at an abort.
 * @param {string[]} files
 * @param {{ onFlushed?: (bytes: number) => void, signal?: AbortSignal }} [options]
 */
async function flushFiles(files, { onFlushed, signal } = {}) {
  let bytes = 0;
  for (const file of files) {
    if (signal && signal.aborted) throw signal.reason;
    let handle;
    try {
      handle = await fs.promises.open(file, FLUSH_OPEN_FLAGS);
      bytes += (await handle.stat()).size;
      await handle.datasync();
    } catch (err) {
      throw ioError(err, 'cannot write out', file);
    } finally {
      if (handle) await handle.close();
    }
    if (onFlushed) onFlushed(bytes);
  }
}

/**
 * The flush phase of a call: writes out `files`, reporting through `meter`
 * (a ProgressMeter made with flush: true).
 * @param {string[]} files
 * @param {import('./progress').ProgressMeter} meter
 * @param {AbortSignal} [signal]
 */
async function flushStaged(files, meter, signal) {
  let total = 0;
  for (const f of files) total += fs.statSync(f).size;
  await flushFiles(files, { onFlushed: meter.flushCall(total), signal });
}

module.exports = { needsFlush, flushFiles, flushStaged };
