// Level scan benchmark: scanLevels() over a 32-channel session on tmpfs,
// against cp of the same session file in the same run, with the scan's peak
// memory (it runs in a child process of its own).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { scratchDir, timeCommand, mb, RUNS } = require('./common.js');
const { pcmWavHeader } = require('../lib/formats/wav-header');

const RATE = 48000;
const CHANNELS = 32;
const BLOCK_BYTES = 32768;
const HEADER_BLOCK_BYTES = 32768;

/** A session file's header block: the 512-byte wave header (44 bytes used, JUNK over the rest) at 0 and at 32,256. */
function headerBlock(dataBytes) {
  const h = Buffer.alloc(512);
  pcmWavHeader({ channels: CHANNELS, bits: 32, rate: RATE, dataBytes }).copy(h, 0, 0, 36);
  h.writeUInt32LE(dataBytes + HEADER_BLOCK_BYTES - 8, 4);
  h.write('JUNK', 36, 'latin1');
  h.writeUInt32LE(HEADER_BLOCK_BYTES - 8 - 44, 40);
  h.write('data', 504, 'latin1');
  h.writeUInt32LE(dataBytes, 508);
  const block = Buffer.alloc(HEADER_BLOCK_BYTES);
  h.copy(block, 0);
  h.copy(block, HEADER_BLOCK_BYTES - 512);
  return block;
}

/** Writes a one-file session of `dataBytes` bytes of pseudo-random left-justified 24-bit samples, and its log. */
function writeSession(folder, dataBytes) {
  fs.mkdirSync(folder);
  const file = path.join(folder, '00000001.WAV');
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, headerBlock(dataBytes));
  const piece = Buffer.alloc(8 << 20);
  let x = 12345;
  for (let i = 0; i < piece.length; i += 4) {
    x = (x * 1664525 + 1013904223) >>> 0;
    piece.writeInt32LE((x & 0xffffff00) | 0, i);
  }
  for (let done = 0; done < dataBytes; done += piece.length) fs.writeSync(fd, piece, 0, Math.min(piece.length, dataBytes - done));
  fs.closeSync(fd);
  const slot = (dataBytes - BLOCK_BYTES) / 4;
  const log = Buffer.alloc(2048);
  [0, CHANNELS, RATE, 0, 1, 0, slot / CHANNELS].forEach((w, i) => log.writeUInt32LE(w, 4 * i));
  log.writeUInt32LE(slot, 28);
  log.writeUInt32LE(dataBytes / (4 * CHANNELS), 28 + 255 * 4);
  log.write('bench', 1552, 'utf8');
  fs.writeFileSync(path.join(folder, 'SE_LOG.BIN'), log);
  return file;
}

/** One scan in a fresh node process; its time and peak memory. */
function timeScan(folder, threads) {
  const script = `
    const { scanLevels } = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'jobs', 'levels.js'))});
    const t0 = process.hrtime.bigint();
    scanLevels(${JSON.stringify(folder)}, { threads: ${threads} }).then((r) => {
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      console.log(JSON.stringify({ seconds, bytes: r.bytesRead, peakBytes: process.resourceUsage().maxRSS * 1024 }));
    });`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`scan failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

function run() {
  const gigabytes = Number(process.env.MTS_BENCH_LEVELS_GB || 2);
  const dataBytes = Math.floor((gigabytes * 1e9) / (BLOCK_BYTES * 4)) * BLOCK_BYTES * 4;
  const dir = scratchDir('mts-levels-bench-');
  try {
    const folder = path.join(dir, 'REC');
    const file = writeSession(folder, dataBytes);
    const size = fs.statSync(file).size;
    console.log(`\nlevels: 32-channel session, ${(size / 1e9).toFixed(2)} GB on ${dir.startsWith('/dev/shm') ? 'tmpfs' : 'disk'}, best of ${RUNS}`);
    const cp = Math.min(...Array.from({ length: RUNS }, () => {
      const copy = path.join(dir, 'copy.WAV');
      const seconds = timeCommand('cp', [file, copy]);
      fs.rmSync(copy);
      return seconds;
    }));
    console.log(`  cp of the session file         ${(size / cp / 1e9).toFixed(2)} GB/s (${cp.toFixed(3)} s)`);
    for (const threads of [1, 4, 8]) {
      const runs = Array.from({ length: RUNS }, () => timeScan(folder, threads));
      const fastest = runs.reduce((a, b) => (b.seconds < a.seconds ? b : a));
      const peak = Math.max(...runs.map((r) => r.peakBytes));
      const rate = fastest.bytes / fastest.seconds / 1e9;
      console.log(`  scanLevels, ${String(threads).padStart(2)} thread${threads === 1 ? ' ' : 's'}         ${rate.toFixed(2)} GB/s (${fastest.seconds.toFixed(3)} s), ${(cp / fastest.seconds).toFixed(2)}× cp's rate, peak RSS ${mb(peak)} MB`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { run };

if (require.main === module) run();
