// Whole jobs through the library, as the command line runs them: a build of
// 32 mono stems and an extraction of all 32 channels, with everything around
// the engine (probing, staging, fsync of every file and folder, the journal,
// publishing). Each as a ratio to cp of the same bytes in the same run, on
// tmpfs and on the ordinary disk, and the part of the job's time spent in
// fsync: what making the files durable before "done" costs, split into the
// flush phase (each file's fdatasync) and the publish (fsync of what the
// flush does not cover, the folders and the journal).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { scratchBase, diskScratchDir, timeCommand, writeStems, medianOf, fsType } = require('./common.js');
const mts = require('..');
const { setFlushClockForTesting } = require('../lib/engine/job-hooks');

const RATE = 48000;
const TRACKS = 32;

/**
 * Times fs.fsyncSync (publishing) and the flush phase's fdatasyncs (through
 * the flush clock of lib/engine/job-hooks.js), so that both can be read.
 */
function fsyncClock() {
  const original = fs.fsyncSync;
  let publishNs = 0n;
  let flushNs = 0n;
  fs.fsyncSync = (fd) => {
    const t0 = process.hrtime.bigint();
    try {
      return original(fd);
    } finally {
      publishNs += process.hrtime.bigint() - t0;
    }
  };
  setFlushClockForTesting((ns) => { flushNs += ns; });
  return {
    read: () => ({ flush: Number(flushNs) / 1e9, publish: Number(publishNs) / 1e9 }),
    reset: () => { publishNs = 0n; flushNs = 0n; },
    restore: () => {
      fs.fsyncSync = original;
      setFlushClockForTesting();
    },
  };
}

async function timed(clock, fn) {
  clock.reset();
  const t0 = process.hrtime.bigint();
  await fn();
  const { flush, publish } = clock.read();
  return { seconds: Number(process.hrtime.bigint() - t0) / 1e9, fsync: flush + publish, flush, publish };
}

async function benchAt(dir, label, seconds, runs) {
  const stemsDir = fs.mkdtempSync(path.join(dir, 'stems-'));
  const stems = writeStems(stemsDir, TRACKS, seconds * RATE, RATE);
  const clock = fsyncClock();
  const copies = [];
  const builds = [];
  const extracts = [];
  try {
    for (let i = 0; i < runs; i++) {
      const copyDir = fs.mkdtempSync(path.join(dir, 'copy-'));
      copies.push(timeCommand('cp', [...stems, copyDir]));
      fs.rmSync(copyDir, { recursive: true, force: true });
      const folder = path.join(dir, `session-${i}`);
      builds.push(await timed(clock, () => mts.buildSession({ folder, tracks: stems, channels: TRACKS })));
      const out = path.join(dir, `tracks-${i}`);
      extracts.push(await timed(clock, () => mts.extract({ session: folder, out })));
      fs.rmSync(folder, { recursive: true, force: true });
      fs.rmSync(out, { recursive: true, force: true });
    }
  } finally {
    clock.restore();
    fs.rmSync(stemsDir, { recursive: true, force: true });
  }
  const cp = medianOf(copies);
  console.log(`\nWhole jobs, ${label} (${fsType(dir)}): 32 mono 24-bit stems, ${seconds} s at ${RATE} Hz, medians of ${runs}`);
  console.log(`  cp (stems)          ${cp.toFixed(3)} s  (reference)`);
  for (const [name, rs] of [['buildSession', builds], ['extract 32 ch', extracts]]) {
    const s = medianOf(rs.map((r) => r.seconds));
    const f = medianOf(rs.map((r) => r.fsync));
    const flush = medianOf(rs.map((r) => r.flush));
    const publish = medianOf(rs.map((r) => r.publish));
    console.log(`  ${name.padEnd(18)}  ${s.toFixed(3)} s  -> / cp = ${(s / cp).toFixed(2)}x; fsync ${f.toFixed(3)} s of it (${((100 * f) / s).toFixed(1)}%): flush phase ${flush.toFixed(3)} s, publish ${publish.toFixed(3)} s`);
  }
}

async function run() {
  const seconds = Number(process.env.MTS_BENCH_SECONDS || 180);
  const runs = Number(process.env.MTS_BENCH_RUNS || 5);
  const tmpfs = fs.mkdtempSync(path.join(scratchBase(), 'mts-bench-jobs-'));
  try {
    await benchAt(tmpfs, 'scratch folder', seconds, runs);
  } finally {
    fs.rmSync(tmpfs, { recursive: true, force: true });
  }
  const disk = diskScratchDir('mts-bench-jobs-');
  try {
    if (fsType(disk) !== 'tmpfs') await benchAt(disk, 'ordinary disk', seconds, runs);
  } finally {
    fs.rmSync(disk, { recursive: true, force: true });
  }
}

module.exports = { run };
