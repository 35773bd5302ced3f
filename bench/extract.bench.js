// Channel extractor benchmark: all 32 channels, and separately 8 of them, of
// a 32-channel 48 kHz session built by buildSession, against cp of the
// session in the same folder and ffmpeg's -map_channel split; with 8, 2 and
// 1 workers, each output kind (16-bit, float, stereo pairs) with 8 and 2
// workers, on tmpfs and on the ordinary disk, on a two-file (> 4 GB)
// session, the call's peak memory at 64 workers for two session lengths,
// and how fast a cancel request stops the engine. Every figure is the median
// of several runs, each timed inside its own process around the native call.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const {
  scratchDir, diskScratchDir, fsType, have, timeCommand, runNativeChild, writeStems, mb, median, memoryText,
} = require('./common.js');

const RATE = 48000;
const CHANNELS = 32;
const RUNS = 5;
const HEADER_BLOCK_BYTES = 32768;
const FULL_FILE_DATA_BYTES = 4294901760;
const ALL = Array.from({ length: CHANNELS }, (_, c) => c);
const EIGHT = [0, 5, 9, 14, 18, 23, 27, 31];

// Ratio targets to cp: [workers, channels] -> at most this.
const TARGETS = { '8/32': 0.3, '8/8': 0.15, '2/32': 0.8, '1/32': 1.8, '1/8': 1.8 };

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

function extractArgs(files, out, seconds, threads, selected) {
  const selection = Array.from({ length: CHANNELS }, (_, c) => (selected.includes(c) ? 1 : 0));
  return [RATE, CHANNELS, threads, JSON.stringify(files), JSON.stringify([`${out}/`]), 0,
    JSON.stringify([0, seconds]), JSON.stringify(selection)];
}

/** One extract call in a child process over the window [0, seconds], into a fresh folder. */
function timeExtract(dir, files, seconds, threads, selected) {
  const out = fs.mkdtempSync(path.join(dir, 'out-'));
  const r = runNativeChild('extract', { args: extractArgs(files, out, seconds, threads, selected) });
  const written = fs.readdirSync(out).reduce((n, f) => n + fs.statSync(path.join(out, f)).size, 0);
  fs.rmSync(out, { recursive: true, force: true });
  return { ...r, written };
}

/** cp of every session file into the same folder, then the copies removed. */
function timeCp(dir, files) {
  let seconds = 0;
  for (const file of files) {
    const copy = path.join(dir, 'copy.WAV');
    seconds += timeCommand('cp', [file, copy]);
    fs.rmSync(copy);
  }
  return { seconds };
}

function timeFfmpeg(dir, file, selected) {
  const out = fs.mkdtempSync(path.join(dir, 'ffmpeg-'));
  const outputs = selected.flatMap((c) => ['-map_channel', `0.0.${c}`, '-c:a', 'pcm_s24le',
    path.join(out, `Channel-${c + 1}.WAV`)]);
  const seconds = timeCommand('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-max_size', '1048576',
    '-i', file, ...outputs]);
  fs.rmSync(out, { recursive: true, force: true });
  return { seconds };
}

/**
 * cp, then extract of all 32 and of 8 channels with each count of workers;
 * returns the timings by label. The targets are the ones for tmpfs; on other
 * file systems the ratios are shown alone.
 */
function measure(dir, files, seconds, workerCounts, { targets = true } = {}) {
  const sessionBytes = files.reduce((n, f) => n + fs.statSync(f).size, 0);
  const cp = median(() => timeCp(dir, files), RUNS).seconds;
  console.log(`  cp (session)              ${cp.toFixed(3)} s  ${mb(sessionBytes / cp)} MB/s (reference)`);
  const results = {};
  for (const threads of workerCounts) {
    for (const selected of [ALL, EIGHT]) {
      const key = `${threads}/${selected.length}`;
      const r = median(() => timeExtract(dir, files, seconds, threads, selected), RUNS);
      results[key] = r;
      const ratio = r.seconds / cp;
      const target = targets ? TARGETS[key] : undefined;
      const verdict = target === undefined ? '' : ratio <= target ? `  (target <= ${target}: met)` :
        `  (target <= ${target}: MISSED)`;
      console.log(`  extract ${String(selected.length).padStart(2)} ch, ${String(threads).padStart(2)} workers` +
        `  ${r.seconds.toFixed(3)} s  ${mb(sessionBytes / r.seconds).padStart(7)} MB/s read, ` +
        `${mb(r.written)} MB written  -> / cp = ${ratio.toFixed(2)}x${verdict}`);
    }
  }
  return { cp, results };
}

/**
 * The output kinds, each with all 32 channels: 24-bit mono (the default, no
 * optional arguments), 16-bit dithered and cut, float, and each of them as
 * 16 stereo pairs; [label, the engine's optional arguments after the control block].
 */
const ALL_PAIRS = JSON.stringify(ALL.map((c) => c + 1));
const KINDS = [
  ['24-bit mono (default)', null],
  ['16-bit mono, TPDF dither', ['[16,1,0]']],
  ['16-bit mono, no dither', ['[16,0,0]']],
  ['32-bit float mono', ['[32,0,0]']],
  ['24-bit, 16 stereo pairs', ['[24,0,0]', ALL_PAIRS]],
  ['16-bit dithered, 16 pairs', ['[16,1,0]', ALL_PAIRS]],
  ['32-bit float, 16 pairs', ['[32,0,0]', ALL_PAIRS]],
];

/**
 * Every output kind with each count of workers, as ratios to cp and to the
 * default 24-bit files, in all and per byte written.
 */
function measureKinds(dir, files, seconds, workerCounts, cp) {
  const sessionBytes = files.reduce((n, f) => n + fs.statSync(f).size, 0);
  console.log('  output kinds, all 32 channels:');
  for (const threads of workerCounts) {
    let base = null;
    for (const [label, afterControl] of KINDS) {
      const r = median(() => {
        const out = fs.mkdtempSync(path.join(dir, 'out-'));
        const args = extractArgs(files, out, seconds, threads, ALL);
        const t = afterControl === null ? runNativeChild('extract', { args }) : runNativeChild('extractAfterControl', { args, afterControl });
        const written = fs.readdirSync(out).reduce((n, f) => n + fs.statSync(path.join(out, f)).size, 0);
        fs.rmSync(out, { recursive: true, force: true });
        return { ...t, written };
      }, RUNS);
      if (base === null) base = r;
      // Per byte written: float files are 4/3 and 16-bit files 2/3 the size
      // of 24-bit ones, so this shows what is left once the size is allowed for.
      const perByte = (r.seconds / r.written) / (base.seconds / base.written);
      console.log(`    ${label.padEnd(27)} ${String(threads).padStart(2)} workers  ${r.seconds.toFixed(3)} s  ` +
        `${mb(sessionBytes / r.seconds).padStart(7)} MB/s read, ${mb(r.written).padStart(6)} MB written  -> / cp = ` +
        `${(r.seconds / cp).toFixed(2)}x, / 24-bit mono = ${(r.seconds / base.seconds).toFixed(2)}x, ` +
        `per byte written / 24-bit mono = ${perByte.toFixed(2)}x`);
    }
  }
}

/** The header block and the first 64 MB of data of a session file. */
function sessionSample(source) {
  const header = Buffer.alloc(HEADER_BLOCK_BYTES);
  const block = Buffer.alloc(64 << 20);
  const fd = fs.openSync(source, 'r');
  fs.readSync(fd, header, 0, header.length, 0);
  fs.readSync(fd, block, 0, block.length, HEADER_BLOCK_BYTES);
  fs.closeSync(fd);
  return { header, block };
}

/**
 * Writes a two-file session of `seconds` s: file 1 full (4,294,901,760 bytes
 * of data), file 2 the rest, both made of `sample`'s data repeated.
 */
function writeTwoFileSession(dir, { header, block }, seconds) {
  const folder = fs.mkdtempSync(path.join(dir, 'two-file-'));
  const totalBytes = seconds * RATE * CHANNELS * 4;
  const files = [];
  for (let n = 1, left = totalBytes; left > 0; n++) {
    const file = path.join(folder, `${n.toString(16).toUpperCase().padStart(8, '0')}.WAV`);
    const out = fs.openSync(file, 'w');
    fs.writeSync(out, header);
    for (let data = Math.min(left, FULL_FILE_DATA_BYTES); data > 0;) {
      const n2 = Math.min(data, block.length);
      fs.writeSync(out, block, 0, n2);
      data -= n2;
      left -= n2;
    }
    fs.closeSync(out);
    files.push(file);
  }
  return files;
}

function run() {
  const seconds = Number(process.env.MTS_BENCH_SECONDS || 180);
  const threads = Number(process.env.MTS_BENCH_THREADS || 8);
  const counts = [...new Set([threads, 2, 1])];
  const dir = scratchDir('mts-bench-extract-');
  let disk = null;
  try {
    const session = buildBenchSession(dir, 'long', seconds, threads);
    const sessionBytes = fs.statSync(session).size;
    console.log(`\nextract: ${CHANNELS}-channel session, ${seconds} s at ${RATE} Hz (${mb(sessionBytes)} MB), ` +
      `median of ${RUNS} runs each`);

    console.log(`  in ${dir} (${fsType(dir)})`);
    // MTS_BENCH_ONLY=kinds: cp and the output kinds alone, to iterate on them.
    if (process.env.MTS_BENCH_ONLY === 'kinds') {
      const cp = median(() => timeCp(dir, [session]), RUNS).seconds;
      console.log(`  cp (session)              ${cp.toFixed(3)} s  ${mb(sessionBytes / cp)} MB/s (reference)`);
      measureKinds(dir, [session], seconds, [threads, 2], cp);
      return;
    }
    const fast = measure(dir, [session], seconds, counts, { targets: fsType(dir) === 'tmpfs' });
    measureKinds(dir, [session], seconds, [threads, 2], fast.cp);
    if (have('ffmpeg')) {
      for (const selected of [ALL, EIGHT]) {
        const ff = median(() => timeFfmpeg(dir, session, selected), 3).seconds;
        const ours = fast.results[`${threads}/${selected.length}`].seconds;
        console.log(`  ffmpeg ${String(selected.length).padStart(2)} ch              ${ff.toFixed(3)} s  -> / cp = ` +
          `${(ff / fast.cp).toFixed(2)}x, extract / ffmpeg = ${(ours / ff).toFixed(2)}x`);
      }
    } else {
      console.log('  ffmpeg not installed: skipped');
    }

    // The call's memory: the most workers, two session lengths.
    const memory = (file, s) => median(() => timeExtract(dir, [file], s, 64, ALL), 3);
    const longMemory = memory(session, seconds);
    const shortSeconds = Math.max(1, Math.floor(seconds / 3));
    const shortSession = buildBenchSession(dir, 'short', shortSeconds, threads);
    const shortMemory = memory(shortSession, shortSeconds);
    fs.rmSync(path.dirname(shortSession), { recursive: true, force: true });
    console.log(`  64 workers, all channels, ${shortSeconds} s session: ${memoryText(shortMemory)}`);
    console.log(`  64 workers, all channels, ${seconds} s session: ${memoryText(longMemory)}`);

    // Cancel: requested at a third of the frames, on a Worker thread.
    const stops = Array.from({ length: 3 }, () => {
      const out = fs.mkdtempSync(path.join(dir, 'cancel-'));
      const r = runNativeChild('extractCancel', {
        args: extractArgs([session], out, seconds, threads, ALL), totalFrames: seconds * RATE, cancelAt: 1 / 3,
      });
      fs.rmSync(out, { recursive: true, force: true });
      return r;
    }).sort((a, b) => a.stopMs - b.stopMs);
    const stop = stops[1];
    console.log(`  cancel at 1/3 of the frames: the call returned ${stop.stopMs.toFixed(1)} ms after the request ` +
      `(median of 3; ${stops.map((s) => s.stopMs.toFixed(1)).join(', ')} ms), ` +
      `${(100 * stop.framesDone / (seconds * RATE)).toFixed(1)}% of the frames done` +
      `${stops.every((s) => s.cancelled) ? '' : ' -- NOT CANCELLED'}`);

    // The same on the ordinary disk, with a warm cache (the file was just written).
    disk = diskScratchDir('mts-bench-extract-');
    const onDisk = path.join(disk, '00000001.WAV');
    fs.copyFileSync(session, onDisk);
    console.log(`  in ${disk} (${fsType(disk)}, warm cache)`);
    measure(disk, [onDisk], seconds, counts, { targets: fsType(disk) === 'tmpfs' });
    fs.rmSync(onDisk);

    // A two-file session: file 1 full, the window running on into file 2.
    // Where tmpfs lacks room for it, its copy and its channel files, on disk.
    const twoSeconds = Math.floor(FULL_FILE_DATA_BYTES / (RATE * CHANNELS * 4)) + 60;
    const twoBytes = twoSeconds * RATE * CHANNELS * 4;
    const roomy = require('node:os').freemem() > 3 * twoBytes;
    const twoDir = roomy ? dir : disk;
    const sample = sessionSample(session);
    fs.rmSync(path.dirname(session), { recursive: true, force: true });
    const files = writeTwoFileSession(twoDir, sample, twoSeconds);
    console.log(`  two-file session, ${twoSeconds} s (${mb(twoBytes)} MB), in ${twoDir} (${fsType(twoDir)})`);
    measure(twoDir, files, twoSeconds, [threads], { targets: fsType(twoDir) === 'tmpfs' });
    fs.rmSync(path.dirname(files[0]), { recursive: true, force: true });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    if (disk) fs.rmSync(disk, { recursive: true, force: true });
  }
}

module.exports = { run, buildBenchSession, measure, measureKinds };
if (require.main === module) run();
