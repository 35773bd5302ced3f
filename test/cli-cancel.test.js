// Ctrl-C, SIGTERM and SIGHUP during `mtsession build`, `mtsession extract`
// and `mtsession info --levels`: the command stops its work, removes the
// files and the folders it had created, says so on stderr (what it removed,
// or that it wrote nothing) and ends by the same signal.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const mts = require('..');
const { tmpDir, longStem } = require('./helpers/fixtures.js');
const { BIN } = require('./helpers/package-fixtures.js');

/** Whether a file exists anywhere below `folder`: the command's engine has started writing. */
function engineWriting(folder) {
  let entries;
  try {
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return false;
  }
  return entries.some((e) => (e.isDirectory() ? engineWriting(path.join(folder, e.name)) : true));
}

/**
 * Runs the CLI and sends `signal` once the engine writes below `watched`.
 * Returns null when the command ended before that (the test then skips).
 */
async function interrupt(args, watched, signal) {
  const child = spawn(process.execPath, [BIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig })));
  let done = null;
  ended.then((r) => { done = r; });
  while (!done && !engineWriting(watched)) await new Promise((r) => setTimeout(r, 5));
  if (done) return null;
  child.kill(signal);
  const r = await ended;
  return r.code === 0 ? null : { ...r, stderr };
}

const SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

for (const signal of SIGNALS) {
  test(`${signal} cancels a build and removes what it had written, its new folders too`, async (t) => {
    const dir = tmpDir(t);
    const track = longStem(dir, 120, 0x22);
    const folder = path.join(dir, 'new', 'S');
    const r = await interrupt(['build', folder, track, '--channels', '32'], path.join(dir, 'new'), signal);
    if (!r) {
      t.skip('the build ended before it could be interrupted');
      return;
    }
    assert.equal(r.signal, signal);
    assert.match(r.stderr, /^mtsession: cancelled; the files this command had written were removed\n$/);
    assert.equal(fs.existsSync(path.join(dir, 'new')), false, 'the folders the build created are gone');
  });
}

test('SIGTERM cancels an extraction by markers and removes its channel files and its empty folders', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120, 0x22);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32, markers: [0, 60] });
  const out = path.join(dir, 'out', 'tracks');
  const r = await interrupt(['extract', built.folder, '--by-markers', '--out', out], path.join(dir, 'out'), 'SIGTERM');
  if (!r) {
    t.skip('the extraction ended before it could be interrupted');
    return;
  }
  assert.equal(r.signal, 'SIGTERM');
  assert.match(r.stderr, /^mtsession: cancelled; the files this command had written were removed\n$/);
  assert.equal(fs.existsSync(path.join(dir, 'out')), false, 'the output folder and its Region folders are gone');
  assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN'], 'the session is untouched');
});

test('SIGINT during info --levels says that nothing was written, as the last line of a JSON stream', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120, 0x22);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32 });
  const child = spawn(process.execPath, [BIN, 'info', built.folder, '--levels', '--progress', 'json'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig })));
  // The first progress line says the scan runs: the signal comes while it does.
  child.stderr.on('data', (d) => {
    if (stderr === '') child.kill('SIGINT');
    stderr += d;
  });
  const r = await ended;
  if (r.code === 0) return t.skip('the scan ended before it could be interrupted');
  assert.equal(r.signal, 'SIGINT');
  const lines = stderr.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines[lines.length - 1], { phase: 'cancelled', signal: 'SIGINT', message: 'cancelled; nothing was written' });
  assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
});
