// The engine's side of the control block and of its errors, through the
// library's runner: counters that end at the output's sizes, a cancel that
// stops the engine well short of the end, error codes and paths passed
// through, and a read failure of a real device (a small FUSE file system
// that returns EIO) reaching the user as one line and exit status 1.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const mts = require('..');
const { runNative } = require('../lib/engine/run-native');
const { tmpDir, writeWav } = require('./helpers/fixtures.js');
const { runCli } = require('./helpers/package-fixtures.js');

const RATE = 48000;

/** A mono 24-bit stem of `seconds`. */
function stem(dir, seconds) {
  const file = path.join(dir, `stem-${seconds}.wav`);
  writeWav(file, { channels: 1, bits: 24, rate: RATE, frames: RATE * seconds, sampleFn: (c, f) => (f % 7000) * 256 });
  return file;
}

/** The raw builder's arguments for a session of one mono 24-bit stem (data at byte 44). */
function buildArgs(folder, track, { channels, frames, fileCount = 1, threads = 4 }) {
  return [RATE, folder, 0, channels, fileCount, 0, 'Counters', '[]', '[]', threads, frames, JSON.stringify([track]), '[44]', '[1]', '[3]'];
}

/** The raw extractor's arguments: all of `channels` channels, whole seconds [from, to]. */
function extractArgs(sessionFiles, prefix, { channels, from = 0, to, threads = 4 }) {
  return [RATE, channels, threads, JSON.stringify(sessionFiles), JSON.stringify([prefix]), 0, JSON.stringify([from, to]), JSON.stringify(new Array(channels).fill(1))];
}

/** The sizes of the files in `folder`, added up. */
function folderBytes(folder) {
  return fs.readdirSync(folder).reduce((n, e) => n + fs.statSync(path.join(folder, e)).size, 0);
}

/** Records the counters runNative reads; `abortAt` aborts once bytes written reach it. */
function watchCounters(abortAt, reason) {
  const controller = new AbortController();
  const seen = [];
  return {
    seen,
    signal: controller.signal,
    onCounters: (c) => {
      seen.push(c);
      if (abortAt !== undefined && c.bytesWritten >= abortAt && !controller.signal.aborted) controller.abort(reason);
    },
  };
}

/** A temporary folder with a stem of `seconds` and an empty session folder S in it. */
function job(t, seconds) {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'S');
  fs.mkdirSync(folder);
  return { dir, track: stem(dir, seconds), folder, frames: RATE * seconds };
}

test('the engine\'s counters end at the bytes of its files and the frames it wrote, and never go back', async (t) => {
  const seconds = 20;
  const { dir, track, folder, frames } = job(t, seconds);
  // 8 channels: 1,024 frames to a 32,768-byte block; the session holds whole blocks.
  const blockFrames = 1024;
  const build = watchCounters();
  await runNative('buildSession', buildArgs(folder, track, { channels: 8, frames }), { onCounters: build.onCounters });
  const last = build.seen[build.seen.length - 1];
  assert.deepEqual(last, { bytesWritten: folderBytes(folder), framesDone: Math.ceil(frames / blockFrames) * blockFrames });
  assert.ok(build.seen.every((c, i) => i === 0 || c.bytesWritten >= build.seen[i - 1].bytesWritten));

  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const split = watchCounters();
  await runNative('extract', extractArgs([path.join(folder, '00000001.WAV')], `${out}/`, { channels: 8, to: seconds }), { onCounters: split.onCounters });
  assert.deepEqual(split.seen[split.seen.length - 1], { bytesWritten: folderBytes(out), framesDone: frames });
});

test('an aborted call stops the engine well short of the end, then rejects with the reason', async (t) => {
  // The abort comes right after the call is made, before the engine's first
  // chunk: the engine gets the flag through the control block whatever the
  // machine's load, so that no race with the job's end decides the test.
  const seconds = 20;
  const { dir, track, folder, frames } = job(t, seconds);
  const totalBytes = 2048 + 32768 + frames * 32 * 4;
  const reason = new Error('stop');
  const abortedAtStart = () => {
    const w = watchCounters();
    const controller = new AbortController();
    return { ...w, signal: controller.signal, abort: () => controller.abort(reason) };
  };
  const build = abortedAtStart();
  const building = runNative('buildSession', buildArgs(folder, track, { channels: 32, frames, threads: 1 }), build);
  build.abort();
  await assert.rejects(building, (err) => err === reason);
  const stopped = build.seen[build.seen.length - 1].bytesWritten;
  assert.ok(stopped < totalBytes / 2, `the builder stopped after ${stopped} of ${totalBytes} bytes`);

  // A whole session to split, then the same for the extractor.
  const session = await mts.buildSession({ folder: path.join(dir, 'T'), tracks: [track], channels: 32, threads: 8 });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const split = abortedAtStart();
  const splitting = runNative('extract', extractArgs(session.files, `${out}/`, { channels: 32, to: seconds, threads: 1 }), split);
  split.abort();
  await assert.rejects(splitting, (err) => err === reason);
  const splitBytes = split.seen[split.seen.length - 1].bytesWritten;
  const splitTotal = 32 * (44 + frames * 3);
  assert.ok(splitBytes < splitTotal / 2, `the extractor stopped after ${splitBytes} of ${splitTotal} bytes`);
});

test('engine errors reach the caller with their code, and missing session files as paths', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 2);
  const session = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track], channels: 8 });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  fs.writeFileSync(path.join(out, 'Channel-1.WAV'), 'mine');
  const missing = path.join(dir, 'S', '00000002.WAV');
  const folderAsFile = path.join(dir, 'S');
  // The one file an error concerns is its nativePath, as the engine was given it; the error's path is left to the library.
  const cases = [
    ['an existing channel file', extractArgs(session.files, `${out}/`, { channels: 8, to: 1 }), { code: 'ERR_MTS_EXISTS', nativeMessage: `Refusing to overwrite existing file ${out}/Channel-1.WAV`, nativePath: `${out}/Channel-1.WAV`, path: undefined }],
    ['a missing session file', extractArgs([...session.files, missing], `${dir}/m-`, { channels: 8, to: 1 }), { code: 'ERR_MTS_OPEN', nativeMessage: `Unable to open session file ${missing}`, paths: [missing], nativePath: undefined }],
    ['a session "file" that is a folder', extractArgs([folderAsFile], `${dir}/f-`, { channels: 8, to: 1 }), { code: 'ERR_MTS_OPEN', nativePath: folderAsFile }],
    ['threads 8.7', extractArgs(session.files, `${dir}/t-`, { channels: 8, to: 1, threads: 8.7 }), { code: 'ERR_MTS_LIMIT', nativeMessage: 'threads must be an integer from 1 to 64 (got 8.7)', nativePath: undefined }],
  ];
  for (const [what, args, want] of cases) {
    await assert.rejects(runNative('extract', args), (err) => {
      for (const [k, v] of Object.entries(want)) assert.deepEqual(err[k], v, `${what}: ${k}`);
      assert.equal(err.message, `extract: ${err.nativeMessage}`, what);
      return true;
    }, what);
  }
  assert.equal(fs.readFileSync(path.join(out, 'Channel-1.WAV'), 'utf8'), 'mine');
});

/** Compiles test/fuse/eio_fs.c; returns its path, or a reason why FUSE cannot be used here. */
function buildEioFs(dir) {
  if (!fs.existsSync('/dev/fuse')) return { skip: 'no /dev/fuse' };
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'fuse3'], { encoding: 'utf8' });
  if (flags.status !== 0) return { skip: 'libfuse3 is not installed (pkg-config fuse3)' };
  const bin = path.join(dir, 'eio_fs');
  const cc = spawnSync('cc', ['-o', bin, path.join(__dirname, 'fuse', 'eio_fs.c'), ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
  if (cc.status !== 0) return { skip: `cannot compile the FUSE helper: ${cc.stderr || cc.error}` };
  return { bin };
}

/** Mounts `backing` at `mnt`, reads of `name` failing from `offset` on; resolves with unmount(), or null. */
async function mountFailing(bin, backing, name, offset, mnt) {
  const child = spawn(bin, [backing, name, String(offset), mnt, '-f'], { stdio: 'ignore' });
  let exited = false;
  child.on('exit', () => { exited = true; });
  while (!exited && !fs.existsSync(path.join(mnt, name))) await new Promise((r) => setTimeout(r, 10));
  if (exited) return null;
  return async () => {
    spawnSync('fusermount3', ['-u', mnt]);
    if (!exited) {
      child.kill();
      await new Promise((r) => child.once('exit', r));
    }
  };
}

/**
 * `backing` mounted at a new folder `mnt` in `dir`, reads of `name` failing
 * from byte `offset` on: { mnt, unmount }, or null after skipping `t` with
 * the reason it cannot be done here. Unmount before the test's folder is
 * removed (an after hook would run too late).
 */
async function failingMount(t, dir, backing, name, offset) {
  const eio = buildEioFs(dir);
  if (eio.skip) {
    t.skip(eio.skip);
    return null;
  }
  const mnt = path.join(dir, 'mnt');
  fs.mkdirSync(mnt);
  const unmount = await mountFailing(eio.bin, backing, name, offset, mnt);
  if (!unmount) {
    t.skip('cannot mount a FUSE file system here');
    return null;
  }
  return { mnt, unmount };
}

test('a track that fails to read on a real device: build exits 1 naming it, and the library\'s error carries it as its path', async (t) => {
  const dir = tmpDir(t);
  const back = path.join(dir, 'back');
  fs.mkdirSync(back);
  fs.renameSync(stem(dir, 8), path.join(back, 'stem.wav'));
  // Fails 256 KB into the samples; the header reads well.
  const mounted = await failingMount(t, dir, back, 'stem.wav', 44 + 256 * 1024);
  if (!mounted) return;
  const { mnt, unmount } = mounted;
  const track = path.join(mnt, 'stem.wav');
  let r;
  try {
    r = runCli(['build', path.join(dir, 'S'), track, '--channels', '8']);
    await assert.rejects(mts.buildSession({ folder: path.join(dir, 'S2'), tracks: [track], channels: 8 }), { code: 'ERR_MTS_READ', path: track });
  } finally {
    await unmount();
  }
  assert.equal(r.status, 1, r.stderr);
  assert.match(r.stderr, /^mtsession: buildSession: Unable to read \S*stem\.wav at byte \d+: Input\/output error\n$/);
  assert.equal(fs.existsSync(path.join(dir, 'S')), false, 'the session folder it made is gone');
});

test('a session file that fails to read on a real device: extract and info --levels exit 1 with one line naming the file and the reason, which the errors of the library carry as their path', async (t) => {
  const dir = tmpDir(t);
  const session = await mts.buildSession({ folder: path.join(dir, 'back', 'S'), tracks: [stem(dir, 8)], channels: 8 });
  // Fails 100 blocks into the sample data; the header block reads well.
  const mounted = await failingMount(t, dir, path.join(dir, 'back', 'S'), '00000001.WAV', 32768 + 100 * 32768);
  if (!mounted) return;
  const { mnt, unmount } = mounted;
  let r;
  let levels;
  const out = path.join(dir, 'out');
  try {
    r = runCli(['extract', mnt, '--out', out]);
    levels = runCli(['info', mnt, '--levels']);
    // The library's errors name the file as their path too.
    const failed = { code: 'ERR_MTS_READ', path: path.join(mnt, '00000001.WAV') };
    await assert.rejects(mts.scanLevels(mnt), failed);
    await assert.rejects(mts.extract({ session: mnt, out: path.join(dir, 'out2') }), failed);
  } finally {
    await unmount();
  }
  assert.equal(levels.status, 1, levels.stderr);
  assert.match(levels.stderr, /^mtsession: level scan: Unable to read \S*00000001\.WAV at byte \d+: Input\/output error\n$/, 'the level scan names the file and the byte as the extractor does');
  assert.equal(session.files.length, 1);
  assert.equal(r.status, 1, r.stderr);
  assert.match(r.stderr, /^mtsession: extract: Unable to read \S*00000001\.WAV at byte \d+: Input\/output error\n$/);
  assert.equal(fs.existsSync(out), false, 'the output folder it made is gone');
});
