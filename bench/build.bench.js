// Session builder benchmark: 32 mono 24-bit stems at 48 kHz into a
// 32-channel session, against cp of the same input bytes and ffmpeg's
// amerge of the stems, with the call's peak memory for two lengths.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { scratchDir, have, timeCommand, runNativeChild, writeStems, mb, best, memoryText, RUNS } = require('./common.js');

const RATE = 48000;
const TRACKS = 32;

function buildArgs(folder, stems, frames, threads) {
  const nFiles = 1;  // 3 minutes of 32 channels is far below one 4 GB file
  return [RATE, folder, 0, 32, nFiles, 0, 'bench', '[]', '[]', threads, frames,
    JSON.stringify(stems), JSON.stringify(stems.map(() => 44)), JSON.stringify(stems.map(() => 1)),
    JSON.stringify(stems.map(() => 3))];
}

function timeBuild(dir, stems, frames, threads) {
  const folder = fs.mkdtempSync(path.join(dir, 'session-'));
  const r = runNativeChild('buildSession', { args: buildArgs(folder, stems, frames, threads) });
  fs.rmSync(folder, { recursive: true, force: true });
  return r;
}

function run() {
  const seconds = Number(process.env.MTS_BENCH_SECONDS || 180);
  const threads = Number(process.env.MTS_BENCH_THREADS || 8);
  const dir = scratchDir('mts-bench-build-');
  try {
    const frames = seconds * RATE;
    const stems = writeStems(dir, TRACKS, frames, RATE);
    const inputBytes = stems.reduce((n, s) => n + fs.statSync(s).size, 0);
    const sessionBytes = frames * TRACKS * 4;
    console.log(`\nbuildSession: ${TRACKS} mono 24-bit stems, ${seconds} s at ${RATE} Hz, ${threads} workers, in ${dir}`);
    console.log(`  input ${mb(inputBytes)} MB, session ${mb(sessionBytes)} MB`);

    console.log(`  best of ${RUNS} runs each`);
    const reference = best(() => {
      const copyDir = fs.mkdtempSync(path.join(dir, 'copy-'));
      const r = { seconds: timeCommand('cp', [...stems, copyDir]) };
      fs.rmSync(copyDir, { recursive: true, force: true });
      return r;
    }).seconds;
    const built = best(() => timeBuild(dir, stems, frames, threads));
    console.log(`  cp (inputs)   ${reference.toFixed(3)} s  ${mb(inputBytes / reference)} MB/s (reference)`);
    console.log(`  buildSession  ${built.seconds.toFixed(3)} s  ${mb(sessionBytes / built.seconds)} MB/s written` +
      `  -> / cp = ${(built.seconds / reference).toFixed(2)}x  ${memoryText(built)}`);
    const short = timeBuild(dir, stems, Math.floor(frames / 3), threads);
    console.log(`  memory at 1/3 the length: ${memoryText(short)}`);

    if (have('ffmpeg')) {
      const out = path.join(dir, 'ffmpeg.wav');
      const inputs = stems.flatMap((s) => ['-max_size', '65536', '-i', s]);
      const ff = best(() => {
        const seconds = timeCommand('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...inputs,
          '-filter_complex', `amerge=inputs=${TRACKS}`, '-c:a', 'pcm_s32le', out]);
        fs.rmSync(out, { force: true });
        return { seconds };
      }).seconds;
      console.log(`  ffmpeg amerge ${ff.toFixed(3)} s  -> buildSession / ffmpeg = ${(built.seconds / ff).toFixed(2)}x`);
    } else {
      console.log('  ffmpeg not installed: skipped');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { run };
if (require.main === module) run();
