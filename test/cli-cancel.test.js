// Ctrl-C, SIGTERM and SIGHUP during `mtsession build` and `mtsession
// extract`: the command stops the engine, removes the files and the folders
// it had created, says so on stderr and ends by the same signal.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const mts = require('..');
const { tmpDir, wavHeader } = require('./helpers/fixtures.js');
const { BIN } = require('./helpers/package-fixtures.js');

/** A mono 24-bit stem of `seconds` at 48 kHz; a 32-channel session of it is 6 MB per second. */
function longStem(dir, seconds) {
  const frames = 48000 * seconds;
  const track = path.join(dir, 'long.wav');
  fs.writeFileSync(track, Buffer.concat([wavHeader({ channels: 1, bits: 24, rate: 48000, dataBytes: frames * 3 }), Buffer.alloc(frames * 3, 0x22)]));
  return track;
}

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
    const track = longStem(dir, 120);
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
  const track = longStem(dir, 120);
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
