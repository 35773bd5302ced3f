// The runner's side of the engine interface, without the engine: the control
// block's layout is the one the engine is built with, the worker hands the block
// to the add-on as its trailing argument and posts the add-on's error code,
// path and paths back, engine errors become MtsErrors with the engine's code,
// missing session files are known from err.paths and the session file an
// error concerns from its nativePath, not from the text, and progress from
// the counters never goes back.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const control = require('../lib/engine/engine-control');
const { nativeError } = require('../lib/engine/run-native');
const { ProgressMeter } = require('../lib/engine/progress');
const { onlyKnownMissing, withSessionFilePath } = require('../lib/jobs/extract');
const { MtsError, CODES } = require('../lib/common/errors');
const { root, tmpDir } = require('./helpers/fixtures.js');
const facts = require('../src/shared/engine-facts.json');

test('the control block\'s slots are those the engine is built with', () => {
  // The engine's ControlSlot enum is written from the facts file's slots, in order, and kControlSlots counts them.
  const names = facts.controlSlots.map((s) => s.name);
  const slot = (name) => (name === 'kControlSlots' ? names.length : names.indexOf(name.charAt(5).toLowerCase() + name.slice(6)));
  assert.deepEqual(
    [control.SLOT_BYTES_WRITTEN, control.SLOT_FRAMES_DONE, control.SLOT_CANCEL, control.CONTROL_SLOTS],
    [slot('kSlotBytesWritten'), slot('kSlotFramesDone'), slot('kSlotCancel'), slot('kControlSlots')],
  );
  const block = control.createControl();
  assert.ok(block instanceof BigInt64Array && block.buffer instanceof SharedArrayBuffer && block.length >= control.CONTROL_SLOTS);
});

test('the worker passes the control block as the trailing argument and posts the error\'s code, path and paths', async (t) => {
  const dir = tmpDir(t);
  // A stand-in add-on: writes through the control block it is given, then raises as the engine does.
  const addon = path.join(dir, 'fake-addon.js');
  fs.writeFileSync(addon, `
    exports.extract = (...args) => {
      const block = args[args.length - 1];
      block[0] = BigInt(args.length);
      block[1] = BigInt(Atomics.load(block, 2));
      throw Object.assign(new Error('Unable to open session file a/00000002.WAV'), { code: 'ERR_MTS_OPEN', path: 'a/00000002.WAV', paths: ['a/00000002.WAV'] });
    };`);
  const block = control.createControl();
  control.requestCancel(block);
  const worker = new Worker(path.join(root, 'lib', 'engine', 'native-worker.js'), { workerData: { addonPath: addon, fn: 'extract', args: [1, 2, 3], control: block } });
  const [message] = await Promise.all([new Promise((r) => worker.once('message', r)), new Promise((r) => worker.once('exit', r))]);
  assert.deepEqual(message, { ok: false, message: 'Unable to open session file a/00000002.WAV', code: 'ERR_MTS_OPEN', path: 'a/00000002.WAV', paths: ['a/00000002.WAV'] });
  assert.deepEqual(control.readProgress(block), { bytesWritten: 4, framesDone: 1 }, 'three arguments and the block; the cancel flag seen');
});

test('engine errors reach callers as MtsErrors with the engine\'s code where it has one', () => {
  const cases = [
    ['ERR_MTS_EXISTS', 'Refusing to overwrite existing file o/Channel-1.WAV', 'ERR_MTS_EXISTS'],
    ['ERR_MTS_OPEN', 'Unable to open session file s/00000001.WAV', 'ERR_MTS_OPEN'],
    ['ERR_MTS_READ', 'Unable to read s/00000001.WAV at byte 65536: Input/output error', 'ERR_MTS_READ'],
    ['ERR_MTS_WRITE', 'Unable to write o/Channel-1.WAV: No space left on device', 'ERR_MTS_WRITE'],
    ['ERR_MTS_LIMIT', 'threads must be an integer from 1 to 64 (got 8.7)', 'ERR_MTS_LIMIT'],
    [undefined, 'Invalid number was passed as argument threads', 'ERR_MTS_NATIVE'],
    ['ERR_MTS_CANCELLED', 'cancelled', 'ERR_MTS_NATIVE'],
    ['EIO', 'something else', 'ERR_MTS_NATIVE'],
  ];
  for (const [code, message, want] of cases) {
    const file = code === 'ERR_MTS_READ' ? 's/00000001.WAV' : undefined;
    const err = nativeError('extract', { message, code, path: file, paths: code === 'ERR_MTS_OPEN' ? ['s/00000001.WAV'] : undefined });
    assert.ok(err instanceof MtsError, message);
    assert.deepEqual([err.code, err.message, err.nativeMessage, err.paths], [want, `extract: ${message}`, message, code === 'ERR_MTS_OPEN' ? ['s/00000001.WAV'] : undefined], message);
    assert.equal(err.nativePath, file, `${message}: the engine's file is nativePath`);
    assert.equal(err.path, undefined, `${message}: path is the user's file, which the engine does not know`);
    assert.ok(CODES[err.code], `${err.code} is documented`);
  }
});

test('missing session files are known from err.paths, never from the message', () => {
  const sessionFiles = ['s/00000001.WAV', 's/00000002.WAV', 's/00000003.WAV'];
  const files = [{ usable: true }, { usable: false }, { usable: false }];
  const raised = (extra) => Object.assign(new MtsError('ERR_MTS_NATIVE', 'x'), { nativeMessage: 'words that are not parsed', ...extra });
  const cases = [
    ['paths of known missing files', raised({ code: 'ERR_MTS_OPEN', paths: ['s/00000002.WAV', 's/00000003.WAV'] }), true],
    ['a path of a usable file', raised({ code: 'ERR_MTS_OPEN', paths: ['s/00000001.WAV'] }), false],
    ['another code', raised({ code: 'ERR_MTS_READ', paths: ['s/00000002.WAV'] }), false],
    ['no paths given', raised({ code: 'ERR_MTS_OPEN', paths: [] }), false],
    ['no paths, a message naming the files', raised({ code: 'ERR_MTS_OPEN', nativeMessage: 'Unable to open session file s/00000002.WAV' }), false],
    ['not an engine error', new Error('Unable to open session file s/00000002.WAV'), false],
  ];
  for (const [what, err, want] of cases) assert.equal(onlyKnownMissing(err, sessionFiles, files), want, what);
});

test('the session file an engine error concerns is known from its nativePath, never from the message', () => {
  // The engine's paths (relative, or under the skipped folder) and the user's files.
  const engineFiles = { paths: ['s/00000001.WAV', 's/.mtsession-skipped/00000002.WAV'] };
  const info = { files: [{ path: '/rec/S/00000001.WAV' }, { path: '/rec/S/00000002.WAV' }] };
  const raised = (code, nativeMessage, nativePath) => Object.assign(new MtsError(code, `extract: ${nativeMessage}`), { nativeMessage, nativePath });
  const cases = [
    ['a failed read', raised('ERR_MTS_READ', 'Unable to read s/00000001.WAV at byte 65536: Input/output error', 's/00000001.WAV'), '/rec/S/00000001.WAV'],
    ['words the library has never seen', raised('ERR_MTS_READ', 'the card went away', 's/.mtsession-skipped/00000002.WAV'), '/rec/S/00000002.WAV'],
    ['a session file that is no regular file', raised('ERR_MTS_OPEN', 'Unable to open session file s/00000001.WAV: it is a folder, not a regular file', 's/00000001.WAV'), '/rec/S/00000001.WAV'],
    ['a message naming a session file, no nativePath', raised('ERR_MTS_READ', 'Unable to read s/00000001.WAV at byte 65536: Input/output error'), undefined],
    ['a file that is not a session file', raised('ERR_MTS_WRITE', 'Unable to write o/Channel-1.WAV: No space left on device', 'o/Channel-1.WAV'), undefined],
    ['a path that only starts as a session file\'s', raised('ERR_MTS_READ', 'Unable to read s/00000001.WAV.bak at byte 0: Input/output error', 's/00000001.WAV.bak'), undefined],
  ];
  for (const [what, err, want] of cases) assert.equal(withSessionFilePath(err, engineFiles, info).path, want, what);
});

test('progress from the engine\'s counters never goes back and never passes the total', () => {
  const reports = [];
  const meter = new ProgressMeter((p) => reports.push(p.bytesDone), 1000);
  const first = meter.engineCall(0, 600, 'extract');
  // Counters as read: a slow start, a value past the call's bytes (a pad byte the total did not count).
  for (const bytesWritten of [0, 0, 250, 250, 601]) first.counters({ bytesWritten, framesDone: 0 });
  first.done();
  const second = meter.engineCall(600, 400, 'extract');
  for (const bytesWritten of [100, 5000]) second.counters({ bytesWritten, framesDone: 0 });
  second.done();
  assert.deepEqual(reports, [0, 250, 600, 600, 600, 700, 1000, 1000]);
  assert.equal(new ProgressMeter(undefined, 10).engineCall(0, 10, 'build').counters, undefined, 'nothing to poll without onProgress');
});

test('with a flush phase the engine\'s writes take the first half of the total and the flush the rest', () => {
  const reports = [];
  const meter = new ProgressMeter((p) => reports.push([p.phase, p.bytesDone]), 1000, { flush: true });
  const call = meter.engineCall(0, 1000, 'build');
  for (const bytesWritten of [0, 400, 1001]) call.counters({ bytesWritten, framesDone: 0 });
  call.done();
  const flushed = meter.flushCall(300);
  for (const bytes of [100, 300]) flushed(bytes);
  meter.report(1000, 'done');
  assert.deepEqual(reports, [['build', 0], ['build', 200], ['build', 500], ['build', 500], ['flush', 500], ['flush', 666], ['flush', 1000], ['done', 1000]]);
});

test('one EngineWorker runs a job\'s calls on one Worker, and a new one after close()', async (t) => {
  const dir = tmpDir(t);
  const { EngineWorker } = require('../lib/engine/run-native');
  const fixtures = require('./helpers/fixtures.js');
  const track = path.join(dir, 't.wav');
  fixtures.writeWav(track, { frames: 4800, sampleFn: (c, f) => f % 1000 });
  const folder = path.join(dir, 'S');
  fs.mkdirSync(folder);
  const engine = new EngineWorker();
  const ids = [];
  try {
    const build = [48000, folder, 0, 8, 1, 0, 'x', '[]', '[]', 1, 48000, JSON.stringify([track]), '[44]', '[1]', '[3]'];
    await engine.run('buildSession', build);
    ids.push(engine.worker.threadId);
    for (const n of [1, 2]) {
      const out = path.join(dir, `out${n}`);
      fs.mkdirSync(out);
      await engine.run('extract', [48000, 8, 2, JSON.stringify([path.join(folder, '00000001.WAV')]), JSON.stringify([`${out}/`]), 0, '[0,1]', JSON.stringify([1, 0, 0, 0, 0, 0, 0, 0])]);
      ids.push(engine.worker.threadId);
      assert.ok(fs.statSync(path.join(out, 'Channel-1.WAV')).size > 0);
    }
    await assert.rejects(engine.run('extract', [48000, 8, 2, '["nope"]', JSON.stringify([`${dir}/`]), 0, '[0,1]', '[1,0,0,0,0,0,0,0]']), { code: 'ERR_MTS_OPEN' });
    ids.push(engine.worker.threadId);
  } finally {
    engine.close();
  }
  assert.equal(new Set(ids).size, 1, 'every call, failed or not, on one Worker');
  assert.equal(engine.worker, null, 'closed');
  const out = path.join(dir, 'out3');
  fs.mkdirSync(out);
  const again = engine.run('extract', [48000, 8, 1, JSON.stringify([path.join(folder, '00000001.WAV')]), JSON.stringify([`${out}/`]), 0, '[0,1]', '[1,0,0,0,0,0,0,0]']);
  const after = engine.worker.threadId;
  await again;
  engine.close();
  assert.notEqual(after, ids[0], 'a run after close() starts a new Worker');
});

test('an extraction by markers runs every region on one Worker', async (t) => {
  const dir = tmpDir(t);
  const { EngineWorker } = require('../lib/engine/run-native');
  const mts = require('..');
  const fixtures = require('./helpers/fixtures.js');
  const track = path.join(dir, 't.wav');
  fixtures.writeWav(track, { frames: 48000 * 4, sampleFn: (c, f) => f % 1000 });
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], markers: [1, 2, 3] });
  const started = [];
  const start = EngineWorker.prototype.start;
  EngineWorker.prototype.start = function startCounted() {
    const had = this.worker;
    const worker = start.call(this);
    if (worker !== had) started.push(worker.threadId);
    return worker;
  };
  try {
    const result = await mts.extract({ session: built.folder, out: path.join(dir, 'T'), channels: 1, byMarkers: true });
    assert.equal(result.regions.length, 3);
  } finally {
    EngineWorker.prototype.start = start;
  }
  assert.equal(started.length, 1, 'three regions, one Worker');
});
