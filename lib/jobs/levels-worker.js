// Worker of scanLevels(): reads pieces of session files with positional
// reads into one buffer of its own and sums up each channel's peak, energy
// and full-scale samples. Pieces come one at a time from the main thread,
// which keeps the workers busy and the memory bounded (one buffer each).
'use strict';
const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');

const { channels, bufferBytes, clipLevel } = workerData;
/** Channel-wise passes over a sub-block that stays in the CPU cache. */
const SUB_BLOCK_WORDS = 1 << 16;

const buffer = Buffer.allocUnsafeSlow(bufferBytes);
const words = new Int32Array(buffer.buffer, buffer.byteOffset, bufferBytes / 4);
const fds = new Map();

function fdOf(file) {
  let fd = fds.get(file);
  if (fd === undefined) {
    fd = fs.openSync(file, 'r');
    fds.set(file, fd);
  }
  return fd;
}

/** Reads `length` bytes at `offset`; fewer only at the file's end. */
function readPiece(file, offset, length) {
  const fd = fdOf(file);
  let done = 0;
  while (done < length) {
    const n = fs.readSync(fd, buffer, done, length - done, offset + done);
    if (n === 0) break;
    done += n;
  }
  return done;
}

/**
 * Adds the statistics of `wordCount` words (whole frames) to the totals.
 * One pass per channel over each sub-block keeps the running values in
 * registers; the sub-block is read from the cache, not from memory.
 */
function scanWords(wordCount, max, min, energy, clips) {
  for (let start = 0; start < wordCount; start += SUB_BLOCK_WORDS) {
    const end = Math.min(wordCount, start + SUB_BLOCK_WORDS);
    for (let c = 0; c < channels; c++) {
      let hi = -(2 ** 31);
      let lo = 2 ** 31 - 1;
      let sum = 0;
      for (let i = start + c; i < end; i += channels) {
        const v = words[i];
        if (v > hi) hi = v;
        if (v < lo) lo = v;
        // Scaled to 24 bits (exactly: by a power of two) so that the squares stay exact in a double.
        const s = v * 0.00390625;
        sum += s * s;
      }
      // Samples at full scale are rare: count them only where the sub-block reaches it.
      if (hi >= clipLevel || lo <= -clipLevel) {
        let clipped = 0;
        for (let i = start + c; i < end; i += channels) {
          const v = words[i];
          if (v >= clipLevel || v <= -clipLevel) clipped++;
        }
        clips[c] += clipped;
      }
      if (hi > max[c]) max[c] = hi;
      if (lo < min[c]) min[c] = lo;
      energy[c] += sum;
    }
  }
}

parentPort.on('message', (msg) => {
  if (msg.type === 'close') {
    for (const fd of fds.values()) fs.closeSync(fd);
    fds.clear();
    parentPort.close();
    return;
  }
  const max = new Int32Array(channels).fill(-(2 ** 31));
  const min = new Int32Array(channels).fill(2 ** 31 - 1);
  const energy = new Float64Array(channels);
  const clips = new Float64Array(channels);
  try {
    const got = readPiece(msg.file, msg.offset, msg.length);
    const frameBytes = 4 * channels;
    const wholeBytes = got - (got % frameBytes);
    scanWords(wholeBytes / 4, max, min, energy, clips);
    parentPort.postMessage({ id: msg.id, bytes: got, frames: wholeBytes / frameBytes, max, min, energy, clips });
  } catch (err) {
    parentPort.postMessage({ id: msg.id, error: { code: err.code, message: err.message, file: msg.file } });
  }
});
