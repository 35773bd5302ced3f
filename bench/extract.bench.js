// Channel extractor benchmark: all 32 channels, and separately 8 of them, of
// a 32-channel 48 kHz session built by buildSession, against cp of the
// session's data and ffmpeg's -map_channel split, with the call's peak
// memory for two session lengths.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { scratchDir, have, timeCommand, runNativeChild, writeStems, mb, best, memoryText, RUNS } = require('./common.js');

const RATE = 48000;
const CHANNELS = 32;

/** Builds a one-file session of `seconds` s from mono 24-bit stems; returns its file. */
function buildBenchSession(dir, name, seconds, threads) {
  const frames = seconds * RATE;
  const stemDir = fs.mkdtempSync(path.join(dir, 'stems-'));
  const stems = writeStems(stemDir, CHANNELS, frames, RATE);
  const folder = path.join(dir, name);
  fs.mkdirSync(folder);
  runNativeChild('buildSession', {
    args: [RATE, folder, 0, CHANNELS, 1, 0, 'bench', '[]', '[]', threads, frames, JSON.stringify(stems),
      JSON.stringify(stems.map(() => 44)), JSON.stringify(stems.map(() => 1)), JSON.stringify(stems.map(() => 3))],
  });
  fs.rmSync(stemDir, { recursive: true, force: true });
  return path.join(folder, '00000001.WAV');
}

/** One extract call in a child process over the whole session, into a fresh folder. */
function timeExtract(dir, sessionFile, seconds, threads, selected) {
  const out = fs.mkdtempSync(path.join(dir, 'out-'));
  const selection = Array.from({ length: CHANNELS }, (_, c) => (selected.includes(c) ? 1 : 0));
  const r = runNativeChild('extract', {
    args: [RATE, CHANNELS, threads, JSON.stringify([sessionFile]), JSON.stringify([`${out}/`]), 0,
      JSON.stringify([0, seconds]), JSON.stringify(selection)],
  });
  const written = fs.readdirSync(out).reduce((n, f) => n + fs.statSync(path.join(out, f)).size, 0);
  fs.rmSync(out, { recursive: true, force: true });
  return { ...r, written };
}

function timeCp(dir, file) {
  const copy = path.join(dir, 'copy.WAV');
  const seconds = timeCommand('cp', [file, copy]);
  fs.rmSync(copy);
  return { seconds };
}

function timeFfmpeg(dir, file, selected) {
  const out = fs.mkdtempSync(path.join(dir, 'ffmpeg-'));
  const outputs = selected.flatMap((c) => ['-map_channel', `0.0.${c}`, '-c:a', 'pcm_s24le',
    path.join(out, `Channel-${c + 1}.WAV`)]);
  const seconds = timeCommand('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-max_size', '1048576',
    '-i', file, ...outputs]);
  fs.rmSync(out, { recursive: true, force: true });
  return seconds;
}

function run() {
  const seconds = Number(process.env.MTS_BENCH_SECONDS || 180);
  const threads = Number(process.env.MTS_BENCH_THREADS || 8);
  const all = Array.from({ length: CHANNELS }, (_, c) => c);
  const eight = [0, 5, 9, 14, 18, 23, 27, 31];
  const dir = scratchDir('mts-bench-extract-');
  try {
    const session = buildBenchSession(dir, 'long', seconds, threads);
    const sessionBytes = fs.statSync(session).size;
    console.log(`\nextract: ${CHANNELS}-channel session, ${seconds} s at ${RATE} Hz, ${threads} workers, in ${dir}`);
    console.log(`  session file ${mb(sessionBytes)} MB`);

    console.log(`  best of ${RUNS} runs each`);
    const cp = best(() => timeCp(dir, session)).seconds;
    console.log(`  cp (session)            ${cp.toFixed(3)} s  ${mb(sessionBytes / cp)} MB/s (reference)`);
    const results = {};
    for (const [label, selected] of [['all 32 channels', all], ['8 channels', eight]]) {
      const r = best(() => timeExtract(dir, session, seconds, threads, selected));
      results[label] = r;
      console.log(`  extract ${label.padEnd(15)} ${r.seconds.toFixed(3)} s  ${mb(sessionBytes / r.seconds)} MB/s read,` +
        ` ${mb(r.written)} MB written  -> / cp = ${(r.seconds / cp).toFixed(2)}x  ${memoryText(r)}`);
    }

    if (have('ffmpeg')) {
      for (const [label, selected] of [['all 32 channels', all], ['8 channels', eight]]) {
        const ff = best(() => ({ seconds: timeFfmpeg(dir, session, selected) })).seconds;
        console.log(`  ffmpeg ${label.padEnd(16)} ${ff.toFixed(3)} s  -> extract / ffmpeg = ` +
          `${(results[label].seconds / ff).toFixed(2)}x`);
      }
    } else {
      console.log('  ffmpeg not installed: skipped');
    }

    fs.rmSync(path.dirname(session), { recursive: true, force: true });
    const shortSeconds = Math.max(1, Math.floor(seconds / 3));
    const shortSession = buildBenchSession(dir, 'short', shortSeconds, threads);
    const short = timeExtract(dir, shortSession, shortSeconds, threads, all);
    console.log(`  all 32 channels of a ${shortSeconds} s session: ${memoryText(short)}`);
    console.log(`  all 32 channels of the ${seconds} s session: ${memoryText(results['all 32 channels'])}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { run };
if (require.main === module) run();
