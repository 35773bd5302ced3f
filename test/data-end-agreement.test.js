// The WAV probe and the session builder decide where a track's audio ends by
// one rule, written twice (lib/formats/wav-probe.js, data_end.cpp). Every accepted
// file of the shared table is probed and built into a session: the probe's
// frame count and the session's samples must both be the table's audio.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, writeWav } = require('./helpers/fixtures.js');
const { wavCases, externalWavCases, ffmpegAudio } = require('./helpers/wav-cases.js');
const { probeWav, buildSession } = require('..');

const HEADER_BLOCK_BYTES = 32768;

/** Float sample x as its session word: round(x · 2^31), halves away from zero, clipped; NaN 0. */
function floatWord(x) {
  if (Number.isNaN(x)) return 0;
  const v = Math.min(1, Math.max(-1, x)) * 2 ** 31;
  return (Math.min(Math.sign(v) * Math.floor(Math.abs(v) + 0.5), 2 ** 31 - 1) >>> 0);
}

/** Sample f of channel c of the case's audio, as the session word it becomes (left-justified, or converted from float). */
function expectedWord(kase, c, f) {
  const width = kase.bytesPerSample;
  const at = (f * kase.channels + c) * width;
  if (kase.format === 'float') return floatWord(width === 4 ? kase.audio.readFloatLE(at) : kase.audio.readDoubleLE(at));
  let word = 0;
  for (let b = 0; b < width; b++) word += kase.audio[at + b] * 2 ** (8 * (4 - width + b));
  return word;
}

test('the probe and the builder find the same audio in every file of the table', async (t) => {
  const dir = tmpDir(t);
  // Files that ffmpeg and SoX wrote: ffmpeg's decoding of them is their audio.
  const external = externalWavCases(dir).map((c) => ({ ...c, audio: ffmpegAudio(c.file, c.bytesPerSample, c.format) }));
  const cases = [...wavCases().filter((c) => !c.refusal), ...external.filter((c) => c.audio)];
  for (const [k, kase] of cases.entries()) {
    await t.test(kase.name, async () => {
      const file = path.join(dir, `case-${k}.wav`);
      fs.writeFileSync(file, kase.bytes);
      const probe = await probeWav(file);
      assert.equal(probe.frames, kase.frames, 'probe frames');
      // A track of no audio cannot make a session alone: a one-frame track
      // after it gives the session its length.
      const tracks = [file];
      if (kase.frames === 0) {
        tracks.push(path.join(dir, `filler-${k}.wav`));
        writeWav(tracks[1], { channels: 1, bits: 16, frames: 1, sampleFn: () => 1 });
      }
      const folder = path.join(dir, `session-${k}`);
      const built = await buildSession({ folder, tracks, threads: 3 });
      const channels = built.channels;
      const data = fs.readFileSync(path.join(folder, '00000001.WAV')).subarray(HEADER_BLOCK_BYTES);
      const framesInFile = data.length / (4 * channels);
      for (let f = 0; f < framesInFile; f++) {
        for (let c = 0; c < kase.channels; c++) {
          const want = f < kase.frames ? expectedWord(kase, c, f) : 0;
          const got = data.readUInt32LE((f * channels + c) * 4);
          if (got !== want) assert.fail(`frame ${f}, channel ${c + 1}: ${got.toString(16)}, expected ${want.toString(16)}`);
        }
      }
    });
  }
});
