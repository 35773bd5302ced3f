// Float stems in a build: 32-bit and 64-bit IEEE float tracks (plain and
// extensible) become the session's 32-bit words by round(x · 2^31), halves
// away from zero, clipped to the integer range, NaN as 0; clipped samples
// are counted per track and warned about. Checked against a plain reference
// of the conversion, through a float extraction and with files ffmpeg wrote.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const mts = require('..');
const { tmpDir } = require('./helpers/fixtures.js');
const { fmtChunk, wave, runCli } = require('./helpers/package-fixtures.js');
const { have } = require('./helpers/wav-cases.js');

const HEADER_BLOCK_BYTES = 32768;
const FRAMES = 3000;

/** The session word of float sample x, the plain way (as a signed integer). */
function plainWord(x) {
  if (Number.isNaN(x)) return 0;
  const clamped = Math.min(1, Math.max(-1, x));
  const v = clamped * 2 ** 31;
  const rounded = Math.sign(v) * Math.floor(Math.abs(v) + 0.5);
  return Math.min(rounded, 2 ** 31 - 1);
}
const clips = (x) => Number.isNaN(x) || x > 1 || x < -1;

/** Sample f of channel c of track t: a sine past full scale now and then, and the values at the edges. */
function sample(t, c, f) {
  const specials = [1, -1, 1.25, -3, NaN, Infinity, 0.5 / 2 ** 31, -0.5 / 2 ** 31, 0];
  if (f % 97 === 5) return specials[(f / 97 + c + t) % specials.length | 0];
  return Math.sin(f * 0.01 + c + t) * 1.05;
}

/** A float WAV file of `bits` (32 or 64) and its samples as the file holds them. */
function floatTrack(file, { t, channels, bits, extensible = false }) {
  const bytes = bits / 8;
  const data = Buffer.alloc(FRAMES * channels * bytes);
  const values = [];
  for (let f = 0; f < FRAMES; f++) {
    for (let c = 0; c < channels; c++) {
      const at = (f * channels + c) * bytes;
      if (bits === 32) data.writeFloatLE(sample(t, c, f), at);
      else data.writeDoubleLE(sample(t, c, f), at);
      values.push(bits === 32 ? data.readFloatLE(at) : data.readDoubleLE(at));
    }
  }
  const head = Buffer.alloc(8);
  head.write('data', 0, 'latin1');
  head.writeUInt32LE(data.length, 4);
  fs.writeFileSync(file, wave([fmtChunk({ format: 3, channels, bits, extensible }), head, data]));
  return { file, channels, values };
}

/** The session's first file's words, signed. */
function sessionWords(folder) {
  const data = fs.readFileSync(path.join(folder, '00000001.WAV')).subarray(HEADER_BLOCK_BYTES);
  return (frame, channel, channels) => data.readInt32LE((frame * channels + channel) * 4);
}

/** The samples of a float channel file, after its data chunk header. */
function floatSamples(file) {
  const buf = fs.readFileSync(file);
  const at = buf.indexOf('data', 12, 'latin1');
  const n = buf.readUInt32LE(at + 4) / 4;
  return Array.from({ length: n }, (_, i) => buf.readFloatLE(at + 8 + 4 * i));
}

test('float stems become the plain conversion of their samples, clipped ones counted per track', async (t) => {
  const dir = tmpDir(t);
  const tracks = [
    floatTrack(path.join(dir, 'a.wav'), { t: 0, channels: 2, bits: 32 }),
    floatTrack(path.join(dir, 'b.wav'), { t: 1, channels: 1, bits: 64, extensible: true }),
    floatTrack(path.join(dir, 'c.wav'), { t: 2, channels: 1, bits: 32, extensible: true }),
  ];
  for (const [k, tr] of tracks.entries()) {
    const probe = await mts.probeWav(tr.file);
    assert.equal(probe.format, 'float', `track ${k + 1}`);
    assert.equal(probe.frames, FRAMES);
  }
  const folder = path.join(dir, 'S');
  const built = await mts.buildSession({ folder, tracks: tracks.map((tr) => tr.file), threads: 3 });
  const word = sessionWords(folder);
  let base = 0;
  for (const [k, tr] of tracks.entries()) {
    for (let f = 0; f < FRAMES; f++) {
      for (let c = 0; c < tr.channels; c++) {
        const want = plainWord(tr.values[f * tr.channels + c]);
        const got = word(f, base + c, built.channels);
        if (got !== want) assert.fail(`track ${k + 1} frame ${f} channel ${c + 1}: ${got}, expected ${want}`);
      }
    }
    base += tr.channels;
    const clipped = tr.values.filter(clips).length;
    assert.ok(clipped > 0);
    assert.equal(built.tracks[k].clippedSamples, clipped, `track ${k + 1}`);
    assert.ok(built.warnings.some((w) => w.startsWith(`${tr.file}: ${clipped} samples beyond full scale`)), `a warning for track ${k + 1}`);
  }

  // Extracted as float: the session's words, within the 24 bits of a float's mantissa.
  const out = path.join(dir, 'out');
  await mts.extract({ session: folder, out, channels: '1-2', sampleFormat: 'float32', threads: 3 });
  const files = fs.readdirSync(out).filter((n) => /\.wav$/i.test(n)).sort();
  for (const [c, name] of files.entries()) {
    const got = floatSamples(path.join(out, name));
    // The session holds whole blocks of 1,024 frames: silence after the tracks.
    assert.equal(got.length, 3072);
    assert.ok(got.slice(FRAMES).every((v) => v === 0));
    for (let f = 0; f < FRAMES; f++) {
      const x = tracks[0].values[f * 2 + c];
      assert.equal(got[f], Math.fround(plainWord(x) / 2 ** 31), `channel ${c + 1} frame ${f}`);
      if (!clips(x)) assert.ok(Math.abs(got[f] - x) <= 2 ** -31, `channel ${c + 1} frame ${f}: ${got[f]} for ${x}`);
    }
  }
});

test('integer tracks beside float ones keep their words and count no clips', async (t) => {
  const dir = tmpDir(t);
  const float = floatTrack(path.join(dir, 'f.wav'), { t: 3, channels: 1, bits: 64 });
  const pcm = Buffer.alloc(FRAMES * 3, 0x7f);
  const head = Buffer.alloc(8);
  head.write('data', 0, 'latin1');
  head.writeUInt32LE(pcm.length, 4);
  const int = path.join(dir, 'i.wav');
  fs.writeFileSync(int, wave([fmtChunk({ channels: 1, bits: 24 }), head, pcm]));
  const folder = path.join(dir, 'S');
  const built = await mts.buildSession({ folder, tracks: [int, float.file], threads: 8 });
  assert.equal(built.tracks[0].clippedSamples, 0);
  assert.equal(built.tracks[1].clippedSamples, float.values.filter(clips).length);
  const word = sessionWords(folder);
  for (let f = 0; f < FRAMES; f++) {
    assert.equal(word(f, 0, 8), 0x7f7f7f00);
    assert.equal(word(f, 1, 8), plainWord(float.values[f]));
  }
});

test('float tracks of other widths are refused with the widths that are taken', async (t) => {
  const dir = tmpDir(t);
  const file = path.join(dir, 'f24.wav');
  const head = Buffer.alloc(8);
  head.write('data', 0, 'latin1');
  head.writeUInt32LE(6, 4);
  fs.writeFileSync(file, wave([fmtChunk({ format: 3, channels: 1, bits: 24 }), head, Buffer.alloc(6)]));
  await assert.rejects(mts.probeWav(file), (err) => {
    assert.equal(err.code, 'ERR_MTS_WAV_UNSUPPORTED');
    assert.match(err.message, /a 24-bit floating-point WAV file; session tracks must be integer PCM of 16, 24 or 32 bits or floating point of 32 or 64 bits/);
    return true;
  });
});

test('the command warns once per float track that clipped', (t) => {
  const dir = tmpDir(t);
  const a = floatTrack(path.join(dir, 'a.wav'), { t: 0, channels: 1, bits: 32 });
  const quiet = path.join(dir, 'quiet.wav');
  const head = Buffer.alloc(8);
  head.write('data', 0, 'latin1');
  head.writeUInt32LE(4 * FRAMES, 4);
  fs.writeFileSync(quiet, wave([fmtChunk({ format: 3, channels: 1, bits: 32 }), head, Buffer.alloc(4 * FRAMES)]));
  const r = runCli(['build', path.join(dir, 'S'), a.file, quiet]);
  assert.equal(r.status, 0, r.stderr);
  const lines = (r.stdout + r.stderr).split('\n').filter((l) => /beyond full scale/.test(l));
  assert.equal(lines.length, 1, r.stderr);
  assert.match(lines[0], new RegExp(`a\\.wav: ${a.values.filter(clips).length} samples beyond full scale`));
});

test('float tracks written by ffmpeg are taken as they decode', async (t) => {
  if (!have('ffmpeg')) return t.skip('ffmpeg is not installed');
  const dir = tmpDir(t);
  for (const [codec, bits] of [['pcm_f32le', 32], ['pcm_f64le', 64]]) {
    await t.test(codec, async () => {
      const file = path.join(dir, `${codec}.wav`);
      const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=441:sample_rate=48000:duration=0.1', '-af', 'volume=1.5', '-ac', '2', '-c:a', codec, file]);
      assert.equal(made.status, 0, String(made.stderr));
      const probe = await mts.probeWav(file);
      assert.equal(probe.format, 'float');
      assert.equal(probe.bitsPerSample, bits);
      const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f64le', '-'], { maxBuffer: 1 << 26 }).stdout;
      const values = Array.from({ length: raw.length / 8 }, (_, i) => raw.readDoubleLE(8 * i));
      const folder = path.join(dir, `S-${bits}`);
      const built = await mts.buildSession({ folder, tracks: [file], threads: 3 });
      assert.equal(built.frames, values.length / 2);
      assert.equal(built.tracks[0].clippedSamples, values.filter(clips).length);
      const word = sessionWords(folder);
      for (let i = 0; i < values.length; i++) {
        assert.equal(word(Math.floor(i / 2), i % 2, built.channels), plainWord(values[i]), `sample ${i}`);
      }
    });
  }
});
