// Stand-ins for repair's table of file-system calls (fsOps of lib/jobs/repair.js)
// that number the calls and, at one chosen call, stop the run for good or
// fail it. A stopped call never returns, so no catch or finally of the run
// is ever reached, which is what a kill leaves; its open files are closed
// as the kernel closes a killed process's.
'use strict';
const fs = require('node:fs');
const { fsOps } = require('../../lib/jobs/repair');

const WRITE_FLAGS = fs.constants.O_WRONLY | fs.constants.O_RDWR | fs.constants.O_CREAT;

/**
 * Whether a call changes the file system or opens a file to change it:
 * the points where a run can be stopped half-way. Reads are not: a run
 * stopped at one leaves what a run stopped at the change before it leaves.
 */
function isChange(name, args, writable) {
  if (name === 'open') return (args[1] & WRITE_FLAGS) !== 0;
  if (name === 'close') return writable.has(args[0]);
  return ['write', 'fsync', 'ftruncate', 'rename', 'unlink'].includes(name);
}

/**
 * The calls of one run, each in `run.trace` as { op, file, change }. At the
 * `at`-th call (counted from 1) `mode` 'kill' stops the run, and 'EIO',
 * 'ENOSPC', … fail the call with that error code; at the `killAt`-th call,
 * if given, the run is stopped too (after a failure: in its cleanup). With
 * `sync` false, fsync returns at once: what is synced is not what these
 * tests look at, and it is the slow part of a run.
 * @param {{ at?: number, mode?: string, killAt?: number, sync?: boolean }} [fault]
 */
function faultOps({ at = Infinity, mode = 'kill', killAt = Infinity, sync = true } = {}) {
  const paths = new Map();
  const writable = new Set();
  const run = { trace: [], hit: null, killed: null };
  let onKill = () => {};
  run.killed = new Promise((resolve) => {
    onKill = resolve;
  });
  /** Closes what the stopped run left open. */
  run.closeAll = () => {
    for (const fd of paths.keys()) fs.closeSync(fd);
    paths.clear();
  };
  const ops = {};
  for (const [name, call] of Object.entries(fsOps)) {
    ops[name] = async (...args) => {
      const entry = { op: name, file: typeof args[0] === 'number' ? paths.get(args[0]) : args[0], change: isChange(name, args, writable) };
      run.trace.push(entry);
      if (run.trace.length === at || run.trace.length === killAt) {
        if (run.trace.length === at) run.hit = entry;
        if (mode === 'kill' || run.trace.length === killAt) {
          onKill();
          return new Promise(() => {});
        }
        if (name === 'close') {
          // A close that fails still gives the descriptor back, as close(2) does; a
          // file left open would keep Windows from removing it and its folder.
          fs.closeSync(args[0]);
          paths.delete(args[0]);
          writable.delete(args[0]);
        }
        throw Object.assign(new Error(`${mode}: injected, ${name} '${entry.file}'`), { code: mode, syscall: name, path: entry.file });
      }
      const result = name === 'fsync' && !sync ? undefined : await call(...args);
      if (name === 'open') {
        paths.set(result, args[0]);
        if (entry.change) writable.add(result);
      }
      if (name === 'close') {
        paths.delete(args[0]);
        writable.delete(args[0]);
      }
      return result;
    };
  }
  return { ops, run };
}

/**
 * Runs `work(ops)` with the fault; resolves with how it ended: 'done'
 * (with what it resolved with), 'failed' (with the error) or 'killed'.
 */
async function runWithFault(work, fault) {
  const { ops, run } = faultOps(fault);
  let error = null;
  let result = null;
  const finished = work(ops).then((value) => {
    result = value;
    return 'done';
  }, (err) => {
    error = err;
    return 'failed';
  });
  const outcome = await Promise.race([finished, run.killed.then(() => 'killed')]);
  if (outcome === 'killed') run.closeAll();
  return { outcome, error, result, hit: run.hit, trace: run.trace };
}

module.exports = { faultOps, runWithFault };
