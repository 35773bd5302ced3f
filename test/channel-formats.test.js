// Channel files of every sample format, mono and stereo pairs, through the
// library: the layout lib/formats/channel-file.js gives agrees with what the engine
// writes; every sample equals a plain reference computed from the session's
// own words (16-bit dither by its statistics and its seed); independent
// readers (ffprobe, ffmpeg, SoX, libsndfile, Python's wave) read each kind
// as what it is. The pairs' options are refused before any file is written.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const mts = require('..');
const { buildTestSession } = require('./helpers/session.js');
const { have } = require('./helpers/wav-cases.js');
const { channelLayout, channelFileBytes } = require('../lib/formats/channel-file');
const { readIxml } = require('../lib/formats/ixml');
const { readBext } = require('../lib/formats/bext');
const { pairName, parsePairs } = require('../lib/jobs/output-format');
const { runCli, writeHandSession } = require('./helpers/package-fixtures.js');

const FRAMES = 20000;
const CHANNELS = 8;
const HEADER_BLOCK_BYTES = 32768;

/** A session whose channels 1-2 are a 32-bit stereo track, 3 a 24-bit and 4 a 16-bit one. */
function session(t) {
  return buildTestSession(t, { channels: CHANNELS, frames: FRAMES, tracks: [{ channels: 2, bits: 32 }, { channels: 1, bits: 24 }, { channels: 1, bits: 16 }] });
}

/** The session's own word of channel c (1-based) at frame f, as a signed 32-bit integer. */
function word(s, c, f) {
  const buf = s.words || (s.words = fs.readFileSync(s.files[0]));
  return buf.readInt32LE(HEADER_BLOCK_BYTES + 4 * (f * CHANNELS + c - 1));
}

/** The plain reference of one sample of a file of `sampleFormat` without dither. */
function referenceSample(sampleFormat, w) {
  if (sampleFormat === 'int24') return w >> 8;
  if (sampleFormat === 'int16') return w >> 16;
  return Math.fround(w / 2 ** 31);
}

/** Sample i of channel k (0 = left) of a file's data. */
function readSample(buf, layout, i, k) {
  const at = layout.headerBytes + i * layout.frameBytes + k * layout.sampleBytes;
  if (layout.sampleFormat === 'int24') return buf.readIntLE(at, 3);
  if (layout.sampleFormat === 'int16') return buf.readInt16LE(at);
  return buf.readFloatLE(at);
}

/** The file's channels, left first: [channel] or the pair. */
const channelsOf = (f) => f.pair || [f.channel];

const CASES = [
  { sampleFormat: 'int24', bits: 24, codec: 'pcm_s24le', soxEncoding: 'Signed Integer PCM', sndfile: 'Signed 24 bit' },
  { sampleFormat: 'int16', dither: 'none', bits: 16, codec: 'pcm_s16le', soxEncoding: 'Signed Integer PCM', sndfile: 'Signed 16 bit' },
  { sampleFormat: 'int16', bits: 16, codec: 'pcm_s16le', soxEncoding: 'Signed Integer PCM', sndfile: 'Signed 16 bit' },
  { sampleFormat: 'float32', bits: 32, codec: 'pcm_f32le', soxEncoding: 'Floating Point PCM', sndfile: '32 bit float' },
];

test('every sample format, mono and stereo pairs: layout, samples and the readers', async (t) => {
  const s = session(t);
  for (const c of CASES) {
    const label = `${c.sampleFormat}${c.dither ? `, dither ${c.dither}` : ''}`;
    await t.test(label, async () => {
      const out = path.join(s.dir, label.replace(/[^a-z0-9]+/gi, '-'));
      const result = await mts.extract({ session: s.folder, out, channels: '1-4', pairs: [[1, 2]], sampleFormat: c.sampleFormat, dither: c.dither, names: ['Keys L', 'Keys R', 'Bass', 'Vox'], from: 1, threads: 3, project: 'reaper' });
      assert.deepEqual(result.files.map((f) => [path.basename(f.path), f.channels, f.sampleFormat]), [
        ['01-02 Keys.wav', 2, c.sampleFormat], ['03 Bass.wav', 1, c.sampleFormat], ['04 Vox.wav', 1, c.sampleFormat],
      ]);
      // The session holds whole blocks: the recording runs to the end of its last one.
      const recorded = (fs.statSync(s.files[0]).size - HEADER_BLOCK_BYTES) / (4 * CHANNELS);
      assert.ok(recorded >= FRAMES);
      const frames = recorded - s.rate;
      for (const f of result.files) {
        assert.equal(f.frames, frames);
        const layout = channelLayout(c.sampleFormat, f.channels);
        const buf = fs.readFileSync(f.path);
        // The layout the library trims by is the one the engine writes.
        assert.equal(buf.length, channelFileBytes(frames, layout), `${f.path}: length`);
        assert.equal(buf.toString('latin1', layout.headerBytes - 8, layout.headerBytes - 4), 'data');
        assert.equal(buf.readUInt32LE(layout.dataSizeOffset), frames * layout.frameBytes);
        assert.equal(buf.readUInt32LE(4), buf.length - 8, 'the RIFF size counts every byte after it');
        assert.deepEqual([buf.readUInt16LE(20), buf.readUInt16LE(22), buf.readUInt32LE(28), buf.readUInt16LE(32), buf.readUInt16LE(34)],
          [c.sampleFormat === 'float32' ? 3 : 1, f.channels, s.rate * layout.frameBytes, layout.frameBytes, c.bits]);
        if (layout.factOffset !== null) {
          assert.equal(buf.toString('latin1', layout.factOffset - 8, layout.factOffset - 4), 'fact');
          assert.equal(buf.readUInt32LE(layout.factOffset), frames);
        }
        assert.equal(readBext(buf).timeReference, s.rate);
        const ixml = readIxml(buf);
        assert.match(ixml, new RegExp(`<TRACK_COUNT>${f.channels}</TRACK_COUNT>`));
        assert.match(ixml, new RegExp(`<AUDIO_BIT_DEPTH>${c.bits}</AUDIO_BIT_DEPTH>`));
        if (f.pair) assert.match(ixml, /<NAME>Keys L<\/NAME>[\s\S]*<INTERLEAVE_INDEX>2<\/INTERLEAVE_INDEX>\s*<NAME>Keys R<\/NAME>/);
        checkSamples(s, c, f, layout, buf, frames);
        checkReaders(c, f, layout, frames);
      }
      const rpp = fs.readFileSync(result.projects[0].path, 'utf8');
      assert.match(rpp, /NAME "Keys"[\s\S]*NCHAN 2/, 'the pair is one project track of 2 channels');
    });
  }
});

/** Every sample against the reference; dithered ones by their error. */
function checkSamples(s, c, f, layout, buf, frames) {
  const dithered = c.sampleFormat === 'int16' && c.dither !== 'none';
  let sum = 0;
  let worst = 0;
  let count = 0;
  channelsOf(f).forEach((ch, k) => {
    for (let i = 0; i < frames; i++) {
      const w = word(s, ch, s.rate + i);
      const got = readSample(buf, layout, i, k);
      if (!dithered) {
        if (got !== referenceSample(c.sampleFormat, w)) assert.fail(`${f.path}, channel ${ch}, frame ${i}: ${got}, expected ${referenceSample(c.sampleFormat, w)}`);
        continue;
      }
      if (w > 0x7fff0000 || w < -0x7fff0000) continue; // may be clipped
      const error = (got * 65536 - w) / 65536;
      sum += error;
      worst = Math.max(worst, Math.abs(error));
      count++;
    }
  });
  if (dithered) {
    assert.ok(count > frames / 2);
    assert.ok(Math.abs(sum / count) < 0.02, `mean error ${sum / count} of 16-bit steps`);
    assert.ok(worst < 1.5, `largest error ${worst} of 16-bit steps`);
    // Not the cut: with 24- and 32-bit words most samples differ from word >> 16 somewhere.
    let differ = 0;
    for (let i = 0; i < frames; i++) differ += readSample(buf, layout, i, 0) !== word(s, f.channel, s.rate + i) >> 16;
    assert.ok(differ > frames / 4, `${differ} of ${frames} samples differ from the cut`);
  }
}

/** ffprobe, ffmpeg's decoding, SoX, libsndfile and Python's wave, where installed. */
function checkReaders(c, f, layout, frames) {
  if (have('ffprobe')) {
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,duration_ts', '-of', 'json', f.path], { encoding: 'utf8' });
    const [stream] = JSON.parse(probe.stdout).streams;
    assert.deepEqual([stream.codec_name, stream.channels, Number(stream.duration_ts)], [c.codec, f.channels, frames], `ffprobe ${f.path}`);
  }
  if (have('ffmpeg')) {
    // ffmpeg decodes to its own sample format, left-justified in 32 bits or as floats.
    const float = c.sampleFormat === 'float32';
    const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', f.path, '-f', float ? 'f32le' : 's32le', '-'], { maxBuffer: 1 << 26 }).stdout;
    const data = fs.readFileSync(f.path);
    assert.equal(raw.length, 4 * frames * f.channels);
    for (let i = 0; i < frames * f.channels; i++) {
      const want = readSample(data, layout, Math.floor(i / f.channels), i % f.channels);
      const got = float ? raw.readFloatLE(4 * i) : raw.readInt32LE(4 * i) / 2 ** (32 - c.bits);
      if (got !== want) assert.fail(`ffmpeg reads ${got} at sample ${i} of ${f.path}, the file holds ${want}`);
    }
  }
  if (have('sox')) {
    const info = spawnSync('sox', ['--i', f.path], { encoding: 'utf8' }).stdout;
    assert.match(info, new RegExp(`Channels\\s*: ${f.channels}\\b`));
    assert.match(info, new RegExp(`${c.bits}-bit ${c.soxEncoding}`), `sox --i ${f.path}`);
    assert.match(info, new RegExp(`= ${frames} samples`));
  }
  if (spawnSync('sndfile-info', [], { stdio: 'ignore' }).error === undefined) {
    const info = spawnSync('sndfile-info', [f.path], { encoding: 'utf8' }).stdout;
    assert.match(info, new RegExp(`Frames\\s*: ${frames}\\b`), `sndfile-info ${f.path}`);
    assert.match(info, new RegExp(`Channels\\s*: ${f.channels}\\b`));
    assert.match(info, new RegExp(`Bit Width\\s*: ${c.bits}\\b|${c.sndfile}`, 'i'));
  }
  // Python's wave reads integer PCM only (it refuses format 3): the float files are left to the others.
  if (c.sampleFormat !== 'float32' && have('python3')) {
    const py = spawnSync('python3', ['-c', 'import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnchannels(), w.getsampwidth(), w.getnframes())\nsys.stdout.flush()\nsys.stdout.buffer.write(w.readframes(w.getnframes()))', f.path], { maxBuffer: 1 << 26 });
    assert.equal(py.status, 0, String(py.stderr));
    const nl = py.stdout.indexOf(10);
    assert.equal(py.stdout.toString('latin1', 0, nl), `${f.channels} ${layout.sampleBytes} ${frames}`);
    const data = fs.readFileSync(f.path);
    assert.ok(py.stdout.subarray(nl + 1).equals(data.subarray(layout.headerBytes, layout.headerBytes + frames * layout.frameBytes)), `python wave ${f.path}`);
  }
}

test('the same dither seed gives the same bytes whatever the threads; another seed others', async (t) => {
  const s = session(t);
  const run = async (name, opts) => {
    const r = await mts.extract({ session: s.folder, out: path.join(s.dir, name), channels: '1-4', sampleFormat: 'int16', pairs: '1-2', ...opts });
    return r.files.map((f) => fs.readFileSync(f.path));
  };
  const a = await run('a', { ditherSeed: 41, threads: 1 });
  const b = await run('b', { ditherSeed: 41, threads: 7 });
  const other = await run('c', { ditherSeed: 42, threads: 7 });
  const defaults = await run('d', {});
  const again = await run('e', { ditherSeed: 0, threads: 2 });
  a.forEach((bytes, i) => {
    assert.ok(bytes.equals(b[i]), `file ${i}: seed 41 with 1 and 7 threads`);
    assert.ok(!bytes.equals(other[i]), `file ${i}: seeds 41 and 42`);
    assert.ok(defaults[i].equals(again[i]), `file ${i}: the default seed is 0`);
  });
});

test('a cut from a later window holds the samples of the whole track at its place, in every format', async (t) => {
  const s = session(t);
  for (const sampleFormat of ['int16', 'float32']) {
    const whole = await mts.extract({ session: s.folder, out: path.join(s.dir, `${sampleFormat}-whole`), channels: '3', pairs: '1-2', sampleFormat });
    const cut = await mts.extract({ session: s.folder, out: path.join(s.dir, `${sampleFormat}-cut`), channels: '3', pairs: '1-2', sampleFormat, from: 1, to: 2 });
    whole.files.forEach((f, i) => {
      const layout = channelLayout(sampleFormat, f.channels);
      const a = fs.readFileSync(f.path).subarray(layout.headerBytes + s.rate * layout.frameBytes, layout.headerBytes + 2 * s.rate * layout.frameBytes);
      const b = fs.readFileSync(cut.files[i].path).subarray(layout.headerBytes, layout.headerBytes + s.rate * layout.frameBytes);
      assert.ok(a.equals(b), `${sampleFormat}, ${path.basename(f.path)}`);
    });
  }
});

test('pairs and formats are checked before any file is written', async (t) => {
  const s = session(t);
  const out = path.join(s.dir, 'refused');
  const cases = [
    [{ pairs: '1-9' }, /channel 9 is not a channel of the session \(1 to 8\)/],
    [{ pairs: '3-3' }, /pairs channel 3 with itself/],
    [{ pairs: '1-2,2-3' }, /channel 2 is in two pairs \(1-2 and 2-3\)/],
    [{ pairs: '2-1' }, /2-1 is reversed/],
    [{ pairs: '1,2' }, /"1" is not a pair of channels/],
    [{ pairs: [[1, 2, 3]] }, /pairs\[0\] must be a \[left, right\] pair of channel numbers/],
    [{ sampleFormat: 'int32' }, /sampleFormat must be one of int24, int16, float32/],
    [{ sampleFormat: 'float32', dither: 'tpdf' }, /applies to 16-bit files only/],
    [{ sampleFormat: 'int16', dither: 'rpdf' }, /dither must be "tpdf" or "none"/],
    [{ sampleFormat: 'int16', ditherSeed: -1 }, /ditherSeed must be an integer from 0/],
    [{ sampleFormat: 'int16', dither: 'none', ditherSeed: 3 }, /nothing to seed/],
  ];
  for (const [opts, message] of cases) {
    await assert.rejects(mts.extract({ session: s.folder, out, ...opts }), (err) => err.code === 'ERR_MTS_INVALID_ARG' && message.test(err.message), JSON.stringify(opts));
    assert.ok(!fs.existsSync(out), `${JSON.stringify(opts)}: nothing written`);
  }
  assert.deepEqual(parsePairs(' 9-10 , 1-2', 16), [[1, 2], [9, 10]]);
});

test('a pair is named after its first channel, without a side marker both names share', () => {
  const cases = [
    ['OH L', 'OH R', 'OH'], ['Keys Left', 'Keys Right', 'Keys'], ['Piano (L)', 'Piano (R)', 'Piano'], ['Gtr-l', 'gtr-r', 'Gtr'],
    ['Overheads', 'Overheads', 'Overheads'], ['OH L', 'Room R', 'OH L'], ['Kick', undefined, 'Kick'], [undefined, 'Snare', 'Snare'],
    ['L', 'R', 'L'], [undefined, undefined, undefined],
  ];
  for (const [left, right, want] of cases) assert.equal(pairName(left, right), want, `${left} + ${right}`);
});

test('the command line: --bits, --dither, --pairs; usage errors exit 2 before any file', (t) => {
  const s = session(t);
  const run = (...args) => runCli(['extract', s.folder, ...args]);
  const ok = run('--channels', '1-3', '--pairs', '1-2', '--bits', '32f', '--out', path.join(s.dir, 'cli'), '--json');
  assert.equal(ok.status, 0, ok.stderr);
  const json = JSON.parse(ok.stdout);
  assert.deepEqual(json.files.map((f) => [path.basename(f.path), f.pair || null, f.sampleFormat]), [['Channel-1-2.WAV', [1, 2], 'float32'], ['Channel-3.WAV', null, 'float32']]);
  for (const [args, message] of [
    [['--bits', '20'], /--bits must be 24, 16 or 32f/],
    [['--dither', 'none'], /--dither is for --bits 16/],
    [['--bits', '16', '--dither-seed', 'x'], /--dither-seed must be a whole number/],
    [['--bits', '16', '--dither', 'none', '--dither-seed', '4'], /--dither-seed is for --bits 16 with its dither/],
    [['--pairs', '1-2,2-3'], /^mtsession: --pairs: channel 2 is in two pairs/m],
    [['--pairs', '0-1'], /--pairs: channel 0 is not a channel/],
  ]) {
    const out = path.join(s.dir, 'cli-refused');
    const r = run(...args, '--out', out);
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
    assert.ok(!fs.existsSync(out));
  }
});

/** An RF64 header as a reader expects it, field by field: "RF64", ds64 with the 64-bit sizes, fmt, fact for float, data. */
function rf64Header(sampleFormat, channels, rate, frames) {
  const float = sampleFormat === 'float32';
  const bits = { int24: 24, int16: 16, float32: 32 }[sampleFormat];
  const align = channels * bits / 8;
  const h = Buffer.alloc(float ? 94 : 80);
  h.write('RF64', 0, 'latin1');
  h.writeUInt32LE(0xffffffff, 4);
  h.write('WAVEds64', 8, 'latin1');
  h.writeUInt32LE(28, 16);
  h.writeBigUInt64LE(BigInt(h.length - 8 + frames * align), 20);
  h.writeBigUInt64LE(BigInt(frames * align), 28);
  h.writeBigUInt64LE(BigInt(frames), 36);
  h.write('fmt ', 48, 'latin1');
  h.writeUInt32LE(float ? 18 : 16, 52);
  h.writeUInt16LE(float ? 3 : 1, 56);
  h.writeUInt16LE(channels, 58);
  h.writeUInt32LE(rate, 60);
  h.writeUInt32LE(rate * align, 64);
  h.writeUInt16LE(align, 68);
  h.writeUInt16LE(bits, 70);
  if (float) {
    h.write('fact', 74, 'latin1');
    h.writeUInt32LE(4, 78);
    h.writeUInt32LE(0xffffffff, 82);
  }
  h.write('data', h.length - 8, 'latin1');
  h.writeUInt32LE(0xffffffff, h.length - 4);
  return h;
}

test('RF64 exactly past the 4 GB limit: the boundary the engine uses, one frame either side', () => {
  const { passesWavLimit } = require('../lib/formats/channel-file');
  // The same table as the engine's test (test/native/extract_formats_test.cpp): the most frames a WAV channel file holds with its bext and iXML chunks.
  for (const [sampleFormat, channels, lastWavFrames] of [['int24', 1, 1431654181], ['int24', 2, 715827090], ['int16', 1, 2147481272], ['float32', 2, 536870316]]) {
    const layout = channelLayout(sampleFormat, channels);
    assert.equal(passesWavLimit(lastWavFrames, layout), false, `${sampleFormat} × ${channels}`);
    assert.equal(passesWavLimit(lastWavFrames + 1, layout), true, `${sampleFormat} × ${channels}`);
  }
});

test('an RF64 channel file of 9 hours: trimmed, its bext and iXML added, read by ffprobe and libsndfile (sparse, no 4 GB of audio)', (t) => {
  const { trimChannelFile } = require('../lib/formats/channel-file');
  const { appendChunks, bextChunk } = require('../lib/formats/bext');
  const { ixmlChunk } = require('../lib/formats/ixml');
  const dir = require('./helpers/fixtures.js').tmpDir(t);
  const rate = 48000;
  const frames = 9 * 3600 * rate;
  for (const [sampleFormat, channels] of [['int24', 1], ['int16', 2], ['float32', 1]]) {
    const file = path.join(dir, `${sampleFormat}-${channels}.wav`);
    const layout = channelLayout(sampleFormat, channels, true);
    // The engine's file for the whole seconds, then cut to the frames kept, as extract does.
    const header = rf64Header(sampleFormat, channels, rate, frames + rate);
    assert.equal(header.length, layout.headerBytes);
    fs.writeFileSync(file, header);
    fs.truncateSync(file, layout.headerBytes + (frames + rate) * layout.frameBytes);
    trimChannelFile(file, frames, layout);
    appendChunks(file, [bextChunk({ timeReference: 2 ** 33 + 5, description: 'long' }), ixmlChunk({ trackName: 'Long', channel: 1, project: 'p', sampleRate: rate, timeReference: 2 ** 33 + 5 })]);
    const size = fs.statSync(file).size;
    assert.equal(size, channelFileBytes(frames, layout));
    const head = Buffer.alloc(layout.headerBytes);
    const fd = fs.openSync(file, 'r');
    fs.readSync(fd, head, 0, head.length, 0);
    fs.closeSync(fd);
    assert.equal(Number(head.readBigUInt64LE(20)), size - 8, 'ds64: the RIFF size counts the chunks after the data');
    assert.equal(Number(head.readBigUInt64LE(28)), frames * layout.frameBytes);
    assert.equal(Number(head.readBigUInt64LE(36)), frames);
    assert.ok(head.subarray(0, 20).equals(rf64Header(sampleFormat, channels, rate, frames).subarray(0, 20)));
    assert.ok(head.subarray(44).equals(rf64Header(sampleFormat, channels, rate, frames).subarray(44)), 'the 32-bit sizes stay 0xFFFFFFFF');
    if (have('ffprobe')) {
      const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,duration_ts:format_tags=time_reference', '-of', 'json', file], { encoding: 'utf8' });
      const json = JSON.parse(probe.stdout);
      assert.deepEqual([json.streams[0].channels, Number(json.streams[0].duration_ts)], [channels, frames], `ffprobe ${file}`);
      assert.equal(json.format.tags.time_reference, String(2 ** 33 + 5));
    }
    if (spawnSync('sndfile-info', [], { stdio: 'ignore' }).error === undefined) {
      const info = spawnSync('sndfile-info', [file], { encoding: 'utf8' }).stdout;
      assert.match(info, /RF64/);
      assert.match(info, new RegExp(`Frames\\s*: ${frames}\\b`), `sndfile-info ${file}`);
    }
    // SoX reads such files too (checked with MTS_LARGE_TESTS=1 in the native suite), but takes about 40 s per file past 4 GB.
    fs.rmSync(file);
  }
});

test('a window past the 4 GB limit is planned as RF64, not refused; below it the plan is that of a WAV file', async (t) => {
  const rate = 48000;
  const s = buildTestSession(t, { channels: 8, frames: rate, rate, tracks: [{ channels: 1, bits: 24 }] });
  const plan = await mts.extract({ session: s.folder, out: path.join(s.dir, 'long'), channels: '1', pairs: '2-3', to: '8:20:00', dryRun: true });
  const frames = 30000 * rate;
  assert.deepEqual(plan.files.map((f) => [f.pair || [f.channel], f.rf64 === true, f.bytes]), [
    [[1], true, channelFileBytes(frames, channelLayout('int24', 1, true))],
    [[2, 3], true, channelFileBytes(frames, channelLayout('int24', 2, true))],
  ]);
  const short = await mts.extract({ session: s.folder, out: path.join(s.dir, 'short'), channels: '1', to: '8:17:00', dryRun: true });
  assert.equal(short.files[0].rf64, undefined);
  assert.equal(short.files[0].bytes, channelFileBytes(29820 * rate));
});

test('cuts to the sample: fractions and sample positions, in every format; the bext time reference is the first sample', async (t) => {
  const s = session(t);
  const whole = {};
  for (const sampleFormat of ['int24', 'int16', 'float32']) {
    const r = await mts.extract({ session: s.folder, out: path.join(s.dir, `whole-${sampleFormat}`), channels: '3', pairs: '1-2', sampleFormat });
    whole[sampleFormat] = r.files.map((f) => fs.readFileSync(f.path));
  }
  // [from, to, first frame, frames] at 8000 Hz.
  const cases = [
    [0.5, 2, 4000, 12000], ['0:00.125', '1.0005', 1000, 7004], ['1234s', '9000s', 1234, 7766], ['0:01.999', undefined, 15992, null], [0, '1s', 0, 1],
  ];
  for (const [from, to, first, count] of cases) {
    for (const sampleFormat of ['int24', 'int16', 'float32']) {
      const label = `${from}–${to}, ${sampleFormat}`;
      const r = await mts.extract({ session: s.folder, out: path.join(s.dir, `cut-${String(from)}-${String(to)}-${sampleFormat}`), channels: '3', pairs: '1-2', sampleFormat, from, to });
      const recorded = whole[sampleFormat][0].length; // only to know the open end below
      assert.ok(recorded > 0);
      r.files.forEach((f, i) => {
        const layout = channelLayout(sampleFormat, f.channels);
        const frames = count === null ? (whole[sampleFormat][i].length - channelFileBytes(0, layout)) / layout.frameBytes - first : count;
        assert.equal(f.frames, frames, label);
        assert.equal(f.timeReference, first, label);
        const buf = fs.readFileSync(f.path);
        assert.equal(buf.length, channelFileBytes(frames, layout), label);
        assert.equal(readBext(buf).timeReference, first, label);
        const want = whole[sampleFormat][i].subarray(layout.headerBytes + first * layout.frameBytes, layout.headerBytes + (first + frames) * layout.frameBytes);
        assert.ok(buf.subarray(layout.headerBytes, layout.headerBytes + frames * layout.frameBytes).equals(want), `${label}, ${path.basename(f.path)}: the whole track's samples`);
      });
    }
  }
});

test('--by-markers cuts at each marker\'s exact sample', async (t) => {
  const dir = require('./helpers/fixtures.js').tmpDir(t);
  const folder = path.join(dir, 'MARK');
  const rate = 8000;
  const sample = (c, f) => ((f * 7 + c * 131) % 65536) - 32768;
  const { frames } = writeHandSession(folder, { channels: 8, rate, blocks: 40, markerFrames: [1500, 12345], sampleFn: sample });
  const r = await mts.extract({ session: folder, out: path.join(dir, 'songs'), channels: '2', byMarkers: true, regionNames: ['A', 'B'], project: 'labels' });
  assert.deepEqual(r.regions.map((g) => [g.timeReference, g.frames]), [[1500, 12345 - 1500], [12345, frames - 12345]]);
  assert.ok(!r.warnings.some((w) => /moved back/.test(w)), 'no marker is moved');
  for (const g of r.regions) {
    const buf = fs.readFileSync(g.files[0].path);
    assert.equal(readBext(buf).timeReference, g.timeReference);
    for (let i = 0; i < g.frames; i += 997) assert.equal(buf.readIntLE(44 + 3 * i, 3), sample(1, g.timeReference + i), `region ${g.index}, frame ${i}`);
  }
  const labels = fs.readFileSync(r.projects.find((p) => p.region === 2).path, 'utf8');
  assert.match(labels, /^0\.000000\t0\.000000\tB$/m, 'the marker "B" at the first sample of its region');
});
