// Ctrl-C, SIGTERM and SIGHUP during `mtsession build`, `mtsession extract`
// and `mtsession info --levels`: the command stops its work, removes the
// files and the folders it had created, says so on stderr (what it removed,
// or that it wrote nothing) and ends by the same signal. The signal comes
// when the engine has done its work, through a hook the test preloads
// (test/helpers/signal-at-engine-end.js), so that each run is cancelled at
// the same point. On Windows, where no signal reaches a child process from
// outside, the command gets it from within and exits with 128 + its number.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { spawn } = require('node:child_process');
const mts = require('..');
const { tmpDir, longStem } = require('./helpers/fixtures.js');
const { BIN } = require('./helpers/package-fixtures.js');

const windows = process.platform === 'win32';
const SIGNAL_AT_ENGINE_END = require.resolve('./helpers/signal-at-engine-end.js');

/**
 * Runs the CLI, which gets `signal` once its engine has done its work and
 * goes on only when the signal has reached it (the helper it preloads), so
 * that every run is cancelled at the same point.
 */
async function interrupt(args, signal) {
  const child = spawn(process.execPath, ['--require', SIGNAL_AT_ENGINE_END, BIN, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, MTS_TEST_SIGNAL: signal },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const r = await new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig })));
  return { ...r, stderr };
}

const SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(windows ? ['SIGBREAK'] : [])];
const NO_SIGTERM = windows && 'Windows delivers no SIGTERM: a kill (child.kill, taskkill /F) ends the process at once';

/** How the command ended: by the signal, or on Windows with 128 + its number. */
function assertEndedBy(r, signal) {
  if (windows) assert.equal(r.code, 128 + os.constants.signals[signal]);
  else assert.equal(r.signal, signal);
}

for (const signal of SIGNALS) {
  test(`${signal} cancels a build and removes what it had written, its new folders too`, { skip: signal === 'SIGTERM' && NO_SIGTERM }, async (t) => {
    const dir = tmpDir(t);
    const track = longStem(dir, 120, 0x22);
    const folder = path.join(dir, 'new', 'S');
    const r = await interrupt(['build', folder, track, '--channels', '32'], signal);
    assertEndedBy(r, signal);
    assert.match(r.stderr, /^mtsession: cancelled; the files this command had written were removed\n$/);
    assert.equal(fs.existsSync(path.join(dir, 'new')), false, 'the folders the build created are gone');
  });
}

test('SIGTERM (on Windows Ctrl-C) cancels an extraction by markers and removes its channel files and its empty folders', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120, 0x22);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32, markers: [0, 60] });
  const out = path.join(dir, 'out', 'tracks');
  const signal = windows ? 'SIGINT' : 'SIGTERM';
  const r = await interrupt(['extract', built.folder, '--by-markers', '--out', out], signal);
  assertEndedBy(r, signal);
  assert.match(r.stderr, /^mtsession: cancelled; the files this command had written were removed\n$/);
  assert.equal(fs.existsSync(path.join(dir, 'out')), false, 'the output folder and its Region folders are gone');
  assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN'], 'the session is untouched');
});

test('SIGINT during info --levels says that nothing was written, as the last line of a JSON stream', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120, 0x22);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32 });
  const r = await interrupt(['info', built.folder, '--levels', '--progress', 'json'], 'SIGINT');
  const stderr = r.stderr;
  assertEndedBy(r, 'SIGINT');
  const lines = stderr.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines[lines.length - 1], { phase: 'cancelled', signal: 'SIGINT', message: 'cancelled; nothing was written' });
  assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
});
