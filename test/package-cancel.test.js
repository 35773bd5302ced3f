// Cancellation with an AbortSignal: the engine is told to stop, and when it
// has, the call removes the files and folders it created and rejects with
// the signal's reason. That the engine stops early is checked in
// engine-control.test.js.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { idle } = require('../lib/engine/run-native');
const { tmpDir, longStem } = require('./helpers/fixtures.js');

/**
 * Aborts the call at its first progress report, which comes when it has
 * made its staging folder and started the engine.
 */
function abortOnceStarted(reason) {
  const controller = new AbortController();
  return {
    signal: controller.signal,
    onProgress: () => {
      if (!controller.signal.aborted) controller.abort(reason);
    },
  };
}

test('an aborted build rejects with the reason and leaves neither files nor the folder it made', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 120, 0x11);
  const folder = path.join(dir, 'new', 'S');
  const reason = new Error('stop building');
  await assert.rejects(mts.buildSession({ folder, tracks: [track], channels: 32, ...abortOnceStarted(reason) }), (err) => err === reason);
  assert.equal(fs.existsSync(path.join(dir, 'new')), false);
});

test('an aborted extraction rejects with the reason and removes its channel files and the folders it made', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 60, 0x11);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 32, markers: [0, 30] });
  const out = path.join(dir, 'out');
  const reason = new Error('stop extracting');
  const names = new Array(32).fill('t').map((s, i) => `${s}${i}`);
  for (const byMarkers of [false, true]) {
    const extraction = mts.extract({ session: built.folder, out, names, byMarkers, ...abortOnceStarted(reason) });
    await assert.rejects(extraction, (err) => err === reason);
    assert.equal(fs.existsSync(out), false, `byMarkers ${byMarkers}: the output folder is gone`);
  }
  // The session itself is untouched and can be extracted again into the same folder.
  const again = await mts.extract({ session: built.folder, out, channels: 1, to: 1 });
  assert.equal(again.files.length, 1);
});

test('an aborted call into a folder that existed removes only its own files', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 10, 0x11);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  fs.writeFileSync(path.join(out, 'notes.txt'), 'keep');
  const built = await mts.buildSession({ folder: path.join(out, 'S'), tracks: [track], channels: 8 });
  const reason = new Error('stop');
  await assert.rejects(mts.extract({ session: built.folder, out, ...abortOnceStarted(reason) }), (err) => err === reason);
  assert.deepEqual(fs.readdirSync(out).sort(), ['S', 'notes.txt']);
  assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
});

test('a second call aimed at the paths a running call writes is refused at once; one aimed at an aborted call\'s paths waits for its cleanup', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 10, 0x11);
  const folder = path.join(dir, 'S');
  let started;
  const running = new Promise((r) => { started = r; });
  const first = mts.buildSession({ folder, tracks: [track], channels: 8, onProgress: () => started() });
  await running;
  await assert.rejects(mts.buildSession({ folder, tracks: [track], channels: 8 }), { code: 'ERR_MTS_EXISTS', message: /is being written by another call/ });
  const built = await first;
  assert.equal((await mts.readSessionLog(built.folder)).state, 'finished');

  const out = path.join(dir, 'out');
  const reason = new Error('stop');
  const controller = new AbortController();
  let next;
  const aborted = mts.extract({
    session: folder, out, channels: '1-2', signal: controller.signal,
    onProgress: () => {
      if (controller.signal.aborted) return;
      controller.abort(reason);
      // Started while the aborted call still waits for its engine: waits, then writes.
      next = mts.extract({ session: folder, out, channels: '1-2' });
    },
  });
  await assert.rejects(aborted, (err) => err === reason);
  assert.equal((await next).files.length, 2);
  await idle();
  assert.deepEqual(fs.readdirSync(out).sort(), ['Channel-1.WAV', 'Channel-2.WAV']);
});

test('a signal aborted before the call, or while its worker starts, writes nothing', async (t) => {
  const dir = tmpDir(t);
  const track = longStem(dir, 1, 0x11);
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
