// build with atTimeReference (`--at-time-reference`): each track starts at
// its bext time reference less the earliest one, silence before it; without
// it every track starts at frame 0. Bext chunks before and after the audio,
// a track without one refused, an empty track at 0, a span too long for a
// session, the round trip through extract's bext.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { tmpDir, pcmBytes } = require('./helpers/fixtures.js');
const { fmtChunk, wave, runCli } = require('./helpers/package-fixtures.js');
const { bextChunk, readBext } = require('../lib/formats/bext');

const HEADER_BLOCK_BYTES = 32768;

const sampleOf = (t) => (c, f) => ((f * 7919 + t * 104729 + c * 31) % 65535) - 32767;

/** A 16-bit mono track of `frames`, its bext (time reference `ref`) before or after its data chunk. */
function track(file, { t, frames, ref, bextAfter = false }) {
  const audio = pcmBytes({ channels: 1, bits: 16, frames, sampleFn: sampleOf(t) });
  const data = Buffer.concat([Buffer.from('data', 'latin1'), Buffer.alloc(4), audio]);
  data.writeUInt32LE(audio.length, 4);
  const bext = ref === null ? [] : [bextChunk({ timeReference: ref })];
  const chunks = bextAfter ? [fmtChunk({ channels: 1, bits: 16 }), data, ...bext] : [fmtChunk({ channels: 1, bits: 16 }), ...bext, data];
  fs.writeFileSync(file, wave(chunks));
  return { file, t, frames };
}

/** Channel c's word at frame f of the session (one file), as the 16-bit sample it holds. */
function sessionSamples(folder, channels) {
  const data = fs.readFileSync(path.join(folder, '00000001.WAV')).subarray(HEADER_BLOCK_BYTES);
  return (f, c) => data.readInt32LE((f * channels + c) * 4) >> 16;
}

test('tracks go in at their time references, relative to the earliest, across a block', async (t) => {
  const dir = tmpDir(t);
  const base = 48000 * 3600;  // an hour into the day
  const tracks = [
    track(path.join(dir, 'a.wav'), { t: 0, frames: 3000, ref: base + 1500 }),
    track(path.join(dir, 'b.wav'), { t: 1, frames: 2000, ref: base, bextAfter: true }),
    track(path.join(dir, 'c.wav'), { t: 2, frames: 10, ref: base + 1023 }),
  ];
  const starts = [1500, 0, 1023];
  for (const threads of [1, 3, 8]) {
    const folder = path.join(dir, `S${threads}`);
    const built = await mts.buildSession({ folder, tracks: tracks.map((tr) => tr.file), atTimeReference: true, threads });
    assert.equal(built.frames, 4500);
    assert.deepEqual(built.tracks.map((tr) => tr.startFrame), starts);
    const got = sessionSamples(folder, built.channels);
    for (const [k, tr] of tracks.entries()) {
      const want = sampleOf(tr.t);
      for (let f = 0; f < 5120; f++) {
        const inside = f >= starts[k] && f < starts[k] + tr.frames;
        const expected = inside ? want(0, f - starts[k]) : 0;
        if (got(f, k) !== expected) assert.fail(`${threads} workers, track ${k + 1} frame ${f}: ${got(f, k)}, expected ${expected}`);
      }
    }
  }
  // Without the option every track starts at 0, whatever its time reference.
  const plain = await mts.buildSession({ folder: path.join(dir, 'plain'), tracks: tracks.map((tr) => tr.file) });
  assert.equal(plain.frames, 3000);
  assert.deepEqual(plain.tracks.map((tr) => tr.startFrame), [0, 0, 0]);
  const got = sessionSamples(path.join(dir, 'plain'), plain.channels);
  assert.equal(got(0, 0), sampleOf(0)(0, 0));
  assert.equal(got(0, 2), sampleOf(2)(0, 0));
});

test('a track without a bext chunk is refused by name, nothing written', async (t) => {
  const dir = tmpDir(t);
  const a = track(path.join(dir, 'a.wav'), { t: 0, frames: 100, ref: 5 });
  const b = track(path.join(dir, 'b.wav'), { t: 1, frames: 100, ref: null });
  const folder = path.join(dir, 'S');
  await assert.rejects(mts.buildSession({ folder, tracks: [a.file, b.file], atTimeReference: true }), (err) => {
    assert.equal(err.code, 'ERR_MTS_TRACKS');
    assert.match(err.message, /b\.wav has no bext chunk; give tracks that have one, or build without it \(every track then starts at 0\)$/);
    return true;
  });
  assert.equal(fs.existsSync(folder), false);
});

test('channel files extracted from a window go back in at their places with --at-time-reference', async (t) => {
  const dir = tmpDir(t);
  const src = [track(path.join(dir, 'a.wav'), { t: 3, frames: 96000, ref: null }), track(path.join(dir, 'b.wav'), { t: 4, frames: 96000, ref: null })];
  const session = path.join(dir, 'S');
  await mts.buildSession({ folder: session, tracks: src.map((s) => s.file) });
  const out1 = path.join(dir, 'one');
  const out2 = path.join(dir, 'two');
  await mts.extract({ session, out: out1, channels: '1', from: 0, to: 1, threads: 2 });
  await mts.extract({ session, out: out2, channels: '2', from: 0.5, to: 1.5, threads: 2 });
  const f1 = path.join(out1, fs.readdirSync(out1).find((n) => /\.wav$/i.test(n)));
  const f2 = path.join(out2, fs.readdirSync(out2).find((n) => /\.wav$/i.test(n)));
  assert.equal(readBext(fs.readFileSync(f2)).timeReference - readBext(fs.readFileSync(f1)).timeReference, 24000);
  const rebuilt = path.join(dir, 'R');
  const r = runCli(['build', rebuilt, f1, f2, '--at-time-reference']);
  assert.equal(r.status, 0, r.stderr);
  const info = await mts.readSessionLog(rebuilt);
  assert.ok(info.frames >= 72000);
  const got = sessionSamples(rebuilt, 8);
  // The extracted files are 24-bit: the top 16 bits are the source's samples.
  for (const f of [0, 23999, 24000, 47999, 48000, 71999]) {
    assert.equal(got(f, 0), f < 48000 ? sampleOf(3)(0, f) : 0, `frame ${f}, channel 1`);
    assert.equal(got(f, 1), f >= 24000 ? sampleOf(4)(0, f) : 0, `frame ${f}, channel 2`);
  }
});

test('an empty track starts at 0 whatever its time reference; tracks placed past a session\'s length are refused by their span', async (t) => {
  const dir = tmpDir(t);
  const a = track(path.join(dir, 'a.wav'), { t: 0, frames: 4800, ref: 1000 });
  // At the end of the other audio, past it, and before it (where it would shift the others by 1000 frames).
  for (const ref of [1000 + 4800, 1000 + 96000, 0]) {
    const empty = track(path.join(dir, `empty-${ref}.wav`), { t: 1, frames: 0, ref });
    const folder = path.join(dir, `S${ref}`);
    const options = { folder, tracks: [a.file, empty.file], atTimeReference: true };
    const plan = await mts.buildSession({ ...options, dryRun: true });
    assert.deepEqual([plan.refusal, plan.frames, plan.tracks.map((tr) => tr.startFrame)], [null, 4800, [0, 0]], `an empty track at ${ref}: the plan`);
    const built = await mts.buildSession(options);
    assert.deepEqual([built.frames, built.tracks.map((tr) => tr.startFrame)], [4800, [0, 0]], `an empty track at ${ref}: the build`);
    const got = sessionSamples(folder, built.channels);
    assert.deepEqual([got(0, 0), got(4799, 0), got(0, 1)], [sampleOf(0)(0, 0), sampleOf(0)(0, 4799), 0], `an empty track at ${ref}: the samples`);
  }
  const late = track(path.join(dir, 'late.wav'), { t: 2, frames: 100, ref: 1000 + 2 ** 31 });
  await assert.rejects(mts.buildSession({ folder: path.join(dir, 'long'), tracks: [a.file, late.file], atTimeReference: true, dryRun: true }), {
    code: 'ERR_MTS_TRACKS',
    message: 'the tracks span 2147483748 frames, from the earliest time reference to the end of the last track; a session holds at most 2147483647',
  });
});
