// The fault injector of the kill-point tests (test/fault/fs_fault_shim.c):
// compiling it (or skipping the test that needs it, saying why), running
// the CLI under it (count, kill, errno, pause), and reading its log of
// counted calls.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root } = require('./fixtures');

const CLI = path.join(root, 'bin', 'mtsession.js');

/**
 * Compiles the shim into `dir`; returns { so } or { skip } with the reason
 * it cannot be used here (LD_PRELOAD is glibc's, on Linux).
 */
function buildShim(dir) {
  if (process.platform !== 'linux') return { skip: `LD_PRELOAD fault injection needs Linux (this is ${process.platform})` };
  if (process.report && process.report.getReport().header.glibcVersionRuntime === undefined) {
    return { skip: 'the shim interposes glibc functions; this Node.js does not run on glibc' };
  }
  const so = path.join(dir, 'fs_fault_shim.so');
  const src = path.join(root, 'test', 'fault', 'fs_fault_shim.c');
  const cc = spawnSync('cc', ['-shared', '-fPIC', '-O2', '-Wall', '-Wextra', '-Werror', '-o', so, src, '-ldl', '-lpthread'], { encoding: 'utf8' });
  if (cc.error) return { skip: `no C compiler to build the fault shim (cc: ${cc.error.code})` };
  if (cc.status !== 0) return { skip: `cannot compile the fault shim: ${cc.stderr}` };
  // The shim must see what Node does: one mkdir under its folder, counted.
  const probe = path.join(dir, 'probe');
  const log = path.join(dir, 'probe.calls');
  const run = spawnSync(process.execPath, ['-e', `require('fs').mkdirSync(${JSON.stringify(probe)})`], {
    env: shimEnv(so, { root: probe, mode: 'count', log }), encoding: 'utf8',
  });
  let counted = '';
  try {
    counted = fs.readFileSync(log, 'utf8');
  } catch {
    // no log: the shim was not loaded
  }
  fs.rmSync(probe, { recursive: true, force: true });
  if (run.status !== 0 || !/^total 1$/m.test(counted)) return { skip: `LD_PRELOAD of the fault shim has no effect here (${run.stderr || counted || 'nothing counted'})` };
  return { so };
}

/**
 * The shim built into `dir` for test `t`: its path, or null after skipping
 * `t` with the reason it cannot be used here.
 * @param {import('node:test').TestContext} t
 * @param {string} dir
 * @returns {string | null}
 */
function shimOrSkip(t, dir) {
  const shim = buildShim(dir);
  if (!shim.so) {
    t.skip(shim.skip);
    return null;
  }
  return shim.so;
}

/**
 * The environment of a run under the shim.
 * @param {string} so the shim
 * @param {{ root: string, mode?: string, at?: number, errno?: string, noLinks?: boolean, log?: string, pause?: boolean }} f
 */
function shimEnv(so, f) {
  const env = { ...process.env, LD_PRELOAD: so, FSF_ROOT: f.root, FSF_MODE: f.mode || 'count', UV_USE_IO_URING: '0' };
  delete env.MTS_DEBUG;
  delete env.NODE_OPTIONS;
  if (f.at !== undefined) env.FSF_AT = String(f.at);
  if (f.errno) env.FSF_ERRNO = f.errno;
  if (f.noLinks) env.FSF_NOLINK = '1';
  if (f.log) env.FSF_LOG = f.log;
  if (f.pause) env.FSF_PAUSE_FDS = '3,4';
  return env;
}

/**
 * Runs the CLI with `args`; resolves with { status, signal, stdout, stderr }.
 * @param {string[]} args
 * @param {{ env?: NodeJS.ProcessEnv, cwd?: string }} [options]
 */
function runCli(args, { env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CLI, ...args], { env: env || cleanEnv(), cwd: cwd || os.tmpdir(), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

/** This process's environment without what would change the CLI's output or the engine's calls. */
function cleanEnv() {
  const env = { ...process.env, UV_USE_IO_URING: '0' };
  delete env.MTS_DEBUG;
  delete env.NODE_OPTIONS;
  delete env.LD_PRELOAD;
  return env;
}

/**
 * Starts the CLI under the shim in pause mode: resolves `paused` once the
 * run has reached call `at` and waits there; resume() lets it go on;
 * `done` resolves as runCli() does.
 */
function startPaused(so, args, { root: where, at, cwd }) {
  const env = shimEnv(so, { root: where, mode: 'pause', at, pause: true });
  const child = spawn(process.execPath, [CLI, ...args], { env, cwd: cwd || os.tmpdir(), stdio: ['ignore', 'pipe', 'pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
  const paused = new Promise((resolve, reject) => {
    child.stdio[3].once('data', () => resolve());
    done.then((r) => reject(new Error(`the run ended before call ${at}: ${JSON.stringify(r)}`)));
  });
  return {
    paused,
    done,
    resume: () => child.stdio[4].write('g'),
    kill: () => child.kill('SIGKILL'),
  };
}

/**
 * The counted calls of a count run's log: [{ k, op, paths }], paths with
 * `base` replaced by "" and staging folders' random names by "*", and a
 * signature per call that stays the same when earlier calls change:
 * "op paths #n" (n counting the same op on the same paths).
 * @param {string} logFile
 * @param {string} base
 */
function readCallLog(logFile, base) {
  const lines = fs.readFileSync(logFile, 'utf8').split('\n').filter(Boolean);
  const totalLine = lines.pop();
  const total = Number(/^total (\d+)$/.exec(totalLine || '')?.[1]);
  const seen = new Map();
  const calls = lines.map((line) => {
    const [k, op, ...paths] = line.split('\t');
    const shown = paths.map((p) => p.split(base).join('').replace(/\.mts-unfinished-[0-9a-z]+/g, '.mts-unfinished-*'));
    const what = `${op} ${shown.join(' -> ')}`;
    const n = (seen.get(what) || 0) + 1;
    seen.set(what, n);
    return { k: Number(k), op, paths, signature: n === 1 ? what : `${what} #${n}` };
  });
  if (!Number.isInteger(total) || total !== calls.length) throw new Error(`${logFile}: the log does not end with the total of its ${calls.length} calls`);
  return calls;
}

module.exports = { shimOrSkip, shimEnv, runCli, cleanEnv, startPaused, readCallLog, CLI };
