// The one large fixture of the opt-in large tests (MTS_LARGE_TESTS=1): a real
// two-file session of 8 channels at 48 kHz, about 4.3 GB, built through the
// library from two long mono stems (16 and 24-bit). Building it takes minutes
// and most of the disk space the tests need, so it is built once per test
// run and shared: node --test runs every test file in a process of its own,
// and all of them find it in one folder named after the runner's process.
// The first to ask builds it under a lock while the others wait; a detached
// watcher removes it once the run has ended (a killed run included), and a
// fixture left by a run that is gone is removed before a new one is built.
// The tests read the fixture and never change it.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const { testSample, wavHeader } = require('./fixtures.js');

const RATE = 48000;
const CHANNELS = 8;
/** 8 channels: a full session file holds 1,073,717,248 / 8 = 134,215,680 frames (2,796.16 s). */
const FILE_FRAMES = Math.floor(1073717248 / CHANNELS);
/** Ten seconds into the second file: the recording ends at 2,806.16 s. */
const FRAMES = FILE_FRAMES + 10 * RATE;
/** The stems, session channels 1 and 2; channels 3 to 8 are silence. */
const TRACKS = [{ channels: 1, bits: 16 }, { channels: 1, bits: 24 }];
const MARKERS = [2790];
/** The samples of stem `track`: testSample(track, 0, frame, bits). */
const stemSample = (track, frame) => testSample(track, 0, frame, TRACKS[track].bits);

const PREFIX = 'mts-large-session-';
/** The process of this test run: the node --test runner, or this process when a test file runs on its own. */
const runPid = process.env.NODE_TEST_CONTEXT ? process.ppid : process.pid;
const home = path.join(os.tmpdir(), `${PREFIX}${runPid}`);
const lock = `${home}.lock`;
const READY = 'ready.json';

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

/** Removes the fixtures (and their locks) of test runs that have ended. */
function removeStale() {
  for (const name of fs.readdirSync(os.tmpdir())) {
    const m = /^mts-large-session-(\d+)(\.lock|\.partial)?$/.exec(name);
    if (m && Number(m[1]) !== runPid && !alive(Number(m[1]))) fs.rmSync(path.join(os.tmpdir(), name), { recursive: true, force: true });
  }
}

/** Starts a detached process that removes the fixture when the run's process has ended. */
function removeAfterRun() {
  const script = `const fs = require('node:fs');
    const [pid, ...paths] = process.argv.slice(1);
    const alive = () => { try { process.kill(Number(pid), 0); return true; } catch (e) { return e.code === 'EPERM'; } };
    const tick = () => { if (alive()) return setTimeout(tick, 1000); for (const p of paths) fs.rmSync(p, { recursive: true, force: true }); };
    tick();`;
  spawn(process.execPath, ['-e', script, String(runPid), home, lock, `${home}.partial`], { detached: true, stdio: 'ignore' }).unref();
}

/** Writes a long mono stem in pieces, so that no buffer holds the whole of it. */
function writeStem(file, track) {
  const { bits } = TRACKS[track];
  const width = bits / 8;
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, wavHeader({ channels: 1, bits, rate: RATE, dataBytes: FRAMES * width }));
    const pieceFrames = 1 << 20;
    for (let first = 0; first < FRAMES; first += pieceFrames) {
      const n = Math.min(pieceFrames, FRAMES - first);
      const buf = Buffer.alloc(width * n);
      for (let i = 0; i < n; i++) buf.writeIntLE(stemSample(track, first + i), width * i, width);
      fs.writeSync(fd, buf);
    }
  } finally {
    fs.closeSync(fd);
  }
}

/** Builds the fixture in `dir`: the stems, then the session through the library. */
async function build(dir) {
  const mts = require('../..');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir);
  const stems = TRACKS.map((_, j) => path.join(dir, `long${j}.wav`));
  stems.forEach((file, j) => writeStem(file, j));
  const built = await mts.buildSession({ folder: path.join(dir, 'session'), tracks: stems, markers: MARKERS, threads: 8 });
  fs.writeFileSync(path.join(dir, READY), JSON.stringify({ stems, built }));
}

/**
 * Takes the lock of the build, or returns false while another process holds
 * it; a lock whose holder has died is given up, so that a killed test file
 * leaves the others to build.
 */
function takeLock() {
  try {
    fs.mkdirSync(lock);
    fs.writeFileSync(path.join(lock, 'pid'), String(process.pid));
    return true;
  } catch (err) {
    if (err.code !== 'EEXIST') throw err;
  }
  let holder = NaN;
  try {
    holder = Number(fs.readFileSync(path.join(lock, 'pid'), 'utf8'));
  } catch {
    // Just taken: the holder has not written its pid yet.
  }
  if (Number.isInteger(holder) && holder > 0 && !alive(holder)) fs.rmSync(lock, { recursive: true, force: true });
  return false;
}

/**
 * The large session of this run, built when no test of the run has built it
 * yet. Resolves with { folder, files, stems, built, rate, channels, frames,
 * fileFrames, markers, tracks, sample }: `built` is what buildSession()
 * resolved with, `tracks` the stems as { channels, bits, path, dataOffset,
 * data } (data read on first use), `sample(track, frame)` a stem's sample.
 */
async function largeSession() {
  for (;;) {
    const ready = path.join(home, READY);
    if (fs.existsSync(ready)) return fixtureOf(JSON.parse(fs.readFileSync(ready, 'utf8')));
    if (!takeLock()) {
      await sleep(1000);
      continue;
    }
    try {
      if (!fs.existsSync(ready)) {
        removeStale();
        removeAfterRun();
        const partial = `${home}.partial`;
        await build(partial);
        fs.renameSync(partial, home);
      }
    } finally {
      fs.rmSync(lock, { recursive: true, force: true });
    }
  }
}

function fixtureOf({ stems, built }) {
  // The fixture was built in the .partial folder and renamed: its paths are read again under the final name.
  const here = (p) => path.join(home, path.relative(`${home}.partial`, p));
  const folder = here(built.folder);
  const tracks = TRACKS.map((tr, j) => {
    const file = here(stems[j]);
    let data;
    return {
      ...tr,
      path: file,
      dataOffset: 44,
      get data() {
        if (!data) data = fs.readFileSync(file).subarray(44);
        return data;
      },
    };
  });
  return {
    folder,
    files: built.files.map(here),
    stems: tracks.map((tr) => tr.path),
    built: { ...built, folder, logPath: here(built.logPath), files: built.files.map(here) },
    rate: RATE,
    channels: CHANNELS,
    frames: FRAMES,
    fileFrames: FILE_FRAMES,
    markers: MARKERS,
    tracks,
    sample: stemSample,
  };
}

/** The skip option of a large test. */
const largeTests = { skip: process.env.MTS_LARGE_TESTS !== '1' && 'set MTS_LARGE_TESTS=1' };

module.exports = { largeSession, largeTests };
