// Session builder benchmark: 32 mono 24-bit stems at 48 kHz into a
// 32-channel session with 8, 2 and 1 workers, as a ratio to cp of the same
// input bytes measured in the same run (medians, cp and build runs taken in
// turn), on tmpfs and on the ordinary disk; ffmpeg's amerge of the stems; a
// two-file (> 4 GB) session; the call's peak memory at 64 workers for two
// lengths; and how soon a cancelled build returns.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { scratchBase, have, timeCommand, runNativeChild, writeStems, mb, memoryText, medianOf, fsType } = require('./common.js');

const RATE = 48000;
const TRACKS = 32;
const FULL_FILE_FRAMES = 1073717248 / TRACKS;  // frames of a full 32-channel session file
const THREADS = [8, 2, 1];

function buildArgs(folder, stems, frames, threads) {
  const nFiles = Math.ceil(Math.ceil((frames * TRACKS) / 8192) * (8192 / TRACKS) / FULL_FILE_FRAMES);
  return [RATE, folder, 0, TRACKS, nFiles, 0, 'bench', '[]', '[]', threads, frames,
    JSON.stringify(stems), JSON.stringify(stems.map(() => 44)), JSON.stringify(stems.map(() => 1)),
    JSON.stringify(stems.map(() => 3))];
}

function timeBuild(dir, stems, frames, threads) {
  const folder = fs.mkdtempSync(path.join(dir, 'session-'));
  const r = runNativeChild('buildSession', { args: buildArgs(folder, stems, frames, threads) });
  fs.rmSync(folder, { recursive: true, force: true });
  return r;
}

function timeCopy(dir, stems) {
  const copyDir = fs.mkdtempSync(path.join(dir, 'copy-'));
  const seconds = timeCommand('cp', [...stems, copyDir]);
  fs.rmSync(copyDir, { recursive: true, force: true });
  return seconds;
}

function fsKind(dir) {
  return fsType(dir) === 'tmpfs' ? 'tmpfs' : 'disk';
}

/** cp and builds with each worker count, in turn, `runs` times; prints medians and ratios. */
function compareWithCopy(dir, stems, frames, runs) {
  const copies = [];
  const builds = THREADS.map(() => []);
  for (let i = 0; i < runs; i++) {
    copies.push(timeCopy(dir, stems));
    THREADS.forEach((threads, k) => builds[k].push(timeBuild(dir, stems, frames, threads).seconds));
  }
  const cp = medianOf(copies);
  console.log(`  cp (inputs)     ${cp.toFixed(3)} s  (reference, median of ${runs})`);
  THREADS.forEach((threads, k) => {
    const s = medianOf(builds[k]);
    console.log(`  buildSession ${String(threads).padStart(2)}w ${s.toFixed(3)} s  -> / cp = ${(s / cp).toFixed(2)}x`);
  });
  return medianOf(builds[0]);
}

function ffmpegFigure(dir, stems, built) {
  if (!have('ffmpeg')) {
    console.log('  ffmpeg not installed: skipped');
    return;
  }
  const out = path.join(dir, 'ffmpeg.wav');
  const inputs = stems.flatMap((s) => ['-max_size', '65536', '-i', s]);
  const runs = [];
  for (let i = 0; i < 3; i++) {
    runs.push(timeCommand('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...inputs,
      '-filter_complex', `amerge=inputs=${TRACKS}`, '-c:a', 'pcm_s32le', out]));
    fs.rmSync(out, { force: true });
  }
  const ff = medianOf(runs);
  console.log(`  ffmpeg amerge   ${ff.toFixed(3)} s  -> buildSession ${THREADS[0]}w / ffmpeg = ${(built / ff).toFixed(2)}x`);
}

/** The stems of one length in `base`, the comparison with cp and, if asked, ffmpeg. */
function benchAt(base, label, seconds, runs, { ffmpeg = false } = {}) {
  const dir = fs.mkdtempSync(path.join(base, 'mts-bench-build-'));
  try {
    const frames = seconds * RATE;
    const stems = writeStems(dir, TRACKS, frames, RATE);
    const inputBytes = stems.reduce((n, s) => n + fs.statSync(s).size, 0);
    const sessionBytes = Math.ceil((frames * TRACKS) / 8192) * 32768;
    console.log(`\nbuildSession, ${label}: ${TRACKS} mono 24-bit stems, ${seconds} s at ${RATE} Hz, in ${dir} (${fsKind(dir)})`);
    console.log(`  input ${mb(inputBytes)} MB, session ${mb(sessionBytes)} MB in ${buildArgs(dir, stems, frames, 1)[4]} file(s)`);
    const built = compareWithCopy(dir, stems, frames, runs);
    if (ffmpeg) ffmpegFigure(dir, stems, built);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function memoryFigures(base, seconds) {
  const dir = fs.mkdtempSync(path.join(base, 'mts-bench-build-'));
  try {
    console.log('\nbuildSession peak memory with 64 workers:');
    for (const s of [seconds, Math.round(seconds / 3)]) {
      const stems = writeStems(fs.mkdtempSync(path.join(dir, 'stems-')), TRACKS, s * RATE, RATE);
      console.log(`  ${s} s: ${memoryText(timeBuild(dir, stems, s * RATE, 64))}`);
      fs.rmSync(path.dirname(stems[0]), { recursive: true, force: true });
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function cancelFigure(base, seconds) {
  const dir = fs.mkdtempSync(path.join(base, 'mts-bench-build-'));
  try {
    const frames = seconds * RATE;
    const stems = writeStems(dir, TRACKS, frames, RATE);
    const folder = fs.mkdtempSync(path.join(dir, 'session-'));
    const r = runNativeChild('buildSessionCancelled', { args: buildArgs(folder, stems, frames, 8), afterMs: 100 });
    console.log(`\nbuildSession cancelled 100 ms in (${seconds} s, 8 workers): returned ${(r.stopSeconds * 1000).toFixed(1)} ms` +
      ` after the cancel with ${r.code}, ${(100 * r.framesDone / frames).toFixed(0)}% of the frames done`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The ordinary disk: the OS temporary folder, unless that is tmpfs too. */
function diskBase() {
  const candidates = [os.tmpdir(), process.cwd()];
  return candidates.find((d) => fsKind(d) === 'disk') ?? null;
}

function run() {
  const seconds = Number(process.env.MTS_BENCH_SECONDS || 180);
  const runs = Number(process.env.MTS_BENCH_RUNS || 5);
  const tmpfs = scratchBase();
  benchAt(tmpfs, 'scratch folder', seconds, runs, { ffmpeg: true });
  const disk = diskBase();
  if (disk) benchAt(disk, 'ordinary disk', seconds, runs, { ffmpeg: true });
  else console.log('\nbuildSession on the ordinary disk: no disk folder found, skipped');
  memoryFigures(tmpfs, seconds);
  cancelFigure(tmpfs, seconds);
  if (process.env.MTS_BENCH_TWO_FILES !== '0') {
    // 720 s of 32 channels: 4.4 GB of session in two files from 3.3 GB of stems.
    const twoFileSeconds = Math.ceil(FULL_FILE_FRAMES / RATE / 60) * 60;
    const needed = 2.5 * twoFileSeconds * RATE * TRACKS * 4;
    const base = os.freemem() > needed && fsKind(tmpfs) === 'tmpfs' ? tmpfs : disk ?? tmpfs;
    benchAt(base, 'two-file session', twoFileSeconds, 3);
  }
}

module.exports = { run };
if (require.main === module) run();
