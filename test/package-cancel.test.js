// Cancellation with an AbortSignal: the call rejects with the signal's
// reason, and once the engine's worker has ended, none of the files that the
// call created is left. The sessions here are a few hundred megabytes so
// that the engine is still writing when the abort comes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { idle } = require('../lib/run-native');
const { tmpDir, wavHeader } = require('./helpers/fixtures.js');

/** A mono 24-bit stem of `seconds` at 48 kHz; a 32-channel session of it is 6 MB per second. */
function longStem(dir, seconds) {
  const frames = 48000 * seconds;
  const file = path.join(dir, 'long.wav');
  fs.writeFileSync(file, Buffer.concat([wavHeader({ channels: 1, bits: 24, rate: 48000, dataBytes: frames * 3 }), Buffer.alloc(frames * 3, 0x11)]));
  return file;
}

/** Aborts the call when the first progress report shows bytes on disk. */
function abortWhenWriting(reason) {
  const controller = new AbortController();
  return {
    signal: controller.signal,
    onProgress: (p) => {
      if (p.bytesDone > 0 && !controller.signal.aborted) controller.abort(reason);
    },
  };
}

/**
 * Awaits a call that is meant to be aborted and checks that it rejects with
 * `reason`; returns false, skipping the test, when the engine finished first.
 */
async function rejectsWithReason(t, call, reason) {
  try {
    await call;
  } catch (err) {
    assert.equal(err, reason);
    return true;
  }
  t.skip('the engine finished before the abort came');
  return false;
}

test('an aborted build rejects with the reason and leaves no session behind', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120);
  const folder = path.join(dir, 'S');
  const reason = new Error('stop building');
  const build = mts.buildSession({ folder, tracks: [track], channels: 32, ...abortWhenWriting(reason) });
  if (!(await rejectsWithReason(t, build, reason))) return;
  await idle();
  assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder) : [], []);
});

test('an aborted extraction rejects with the reason and removes its channel files', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 60);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32 });
  const out = path.join(dir, 'out');
  const reason = new Error('stop extracting');
  const names = new Array(32).fill('t').map((s, i) => `${s}${i}`);
  const extraction = mts.extract({ session: built.folder, out, names, ...abortWhenWriting(reason) });
  if (!(await rejectsWithReason(t, extraction, reason))) return;
  await idle();
  assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], []);
  // The session itself is untouched and can be extracted again into the same folder.
  const again = await mts.extract({ session: built.folder, out, channels: 1, to: 1 });
  assert.equal(again.files.length, 1);
});

test('a signal aborted before the call, or while its worker starts, writes nothing', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 1);
  const reason = new Error('never mind');
  const folder = path.join(dir, 'S');
  await assert.rejects(mts.buildSession({ folder, tracks: [track], signal: AbortSignal.abort(reason) }), (err) => err === reason);
  assert.equal(fs.existsSync(folder), false);

  const controller = new AbortController();
  const started = mts.buildSession({
    folder, tracks: [track], signal: controller.signal,
    onProgress: () => setImmediate(() => controller.abort(reason)),
  });
  await assert.rejects(started, (err) => err === reason);
  await idle();
  assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder) : [], []);
  await assert.rejects(mts.buildSession({ folder, tracks: [track], signal: 'stop' }), { code: 'ERR_MTS_INVALID_ARG', message: /AbortSignal/ });
});
