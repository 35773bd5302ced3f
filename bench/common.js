// Helpers for the benchmarks: a scratch folder on tmpfs, stems to work on,
// timing of child processes (with their peak memory) and of reference tools.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pcmWavHeader } = require('../lib/formats/wav-header');

/** Where scratch folders go: tmpfs (/dev/shm) where one exists, else the OS temp folder. */
function scratchBase() {
  return fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
}

/** A scratch folder on tmpfs (/dev/shm) where one exists, else in the OS temp folder. */
function scratchDir(prefix) {
  return fs.mkdtempSync(path.join(scratchBase(), prefix));
}

/** Whether `cmd` can be run. */
function have(cmd) {
  const r = spawnSync(cmd, ['-version'], { stdio: 'ignore' });
  return !r.error;
}

/** Runs a command, returns its wall time in seconds; throws on failure. */
function timeCommand(cmd, args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.error || r.status !== 0) {
    throw new Error(`${cmd} failed: ${r.error ? r.error.message : r.stderr.toString().slice(-500)}`);
  }
  return seconds;
}

/**
 * Runs `node bench/child.js <job> <json>` in a fresh process, which does one
 * native call and reports its own time and peak RSS. Returns { seconds, peakBytes }.
 */
function runNativeChild(job, params) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'child.js'), job, JSON.stringify(params)], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`${job} failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

/** Writes `count` mono 24-bit WAV stems of `frames` frames at `rate`, pseudo-random content. */
function writeStems(dir, count, frames, rate) {
  const dataBytes = frames * 3;
  const header = pcmWavHeader({ channels: 1, bits: 24, rate, dataBytes });
  const chunkBytes = 3 * 1 << 20;
  const paths = [];
  for (let s = 0; s < count; s++) {
    const file = path.join(dir, `stem${String(s + 1).padStart(2, '0')}.wav`);
    const fd = fs.openSync(file, 'w');
    fs.writeSync(fd, header);
    let x = (s + 1) * 0x9e3779b1;
    for (let done = 0; done < dataBytes; done += chunkBytes) {
      const n = Math.min(chunkBytes, dataBytes - done);
      const buf = Buffer.allocUnsafe(n);
      for (let i = 0; i < n; i += 4) {
        x = (x * 1664525 + 1013904223) >>> 0;
        buf.writeUInt32LE(x, i < n - 3 ? i : n - 4);
      }
      fs.writeSync(fd, buf);
    }
    fs.closeSync(fd);
    paths.push(file);
  }
  return paths;
}

// Runs of each timing where a benchmark takes the best: the page cache and
// memory make single runs vary by more than the differences measured.
const RUNS = 3;


/** Peak resident memory of a call: its own peak, or the process's where that cannot be told apart. */
function memoryText(r) {
  if (r.callBaseBytes === null || r.callBaseBytes === undefined) {
    return `peak RSS ${mb(r.peakBytes)} MB (node alone ${mb(r.baselineBytes)} MB)`;
  }
  return `peak RSS ${mb(r.callPeakBytes)} MB, ${mb(r.callPeakBytes - r.callBaseBytes)} MB above node's ${mb(r.callBaseBytes)} MB`;
}

/** A scratch folder on the machine's ordinary disk: MTS_BENCH_DISK_DIR, else the OS temp folder. */
function diskScratchDir(prefix) {
  return fs.mkdtempSync(path.join(process.env.MTS_BENCH_DISK_DIR || os.tmpdir(), prefix));
}

/** The file system type behind `dir` as `df` names it (e.g. "tmpfs", "ext4"), or "?". */
function fsType(dir) {
  const r = spawnSync('df', ['--output=fstype', dir], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim().split('\n').pop().trim() : '?';
}

/** The run with the median time of `runs` runs of `fn`; callPeakBytes the largest call peak among them. */
function median(fn, runs = 5) {
  const all = Array.from({ length: runs }, fn).sort((a, b) => a.seconds - b.seconds);
  return { ...all[Math.floor(all.length / 2)], callPeakBytes: Math.max(...all.map((r) => r.callPeakBytes ?? 0)) };
}

/** The median of a list of numbers. */
function medianOf(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function mb(bytes) {
  return (bytes / (1 << 20)).toFixed(1);
}

module.exports = {
  scratchBase, scratchDir, have, timeCommand, runNativeChild, writeStems, mb, memoryText, RUNS, diskScratchDir, fsType,
  median, medianOf,
};
