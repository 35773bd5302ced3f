// The library end to end: stems of several layouts and widths are built into
// a session, read back and extracted; every channel file is compared with the
// fixture samples of the track it came from. Also selections, windows, names,
// regions between markers, a damaged session, and the refusals.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const mts = require('..');
const { tmpDir, loadAddon, testSample, pcmBytes, chunk, writeWav } = require('./helpers/fixtures.js');
const { fmtChunk, wave, readChannelFile, as24 } = require('./helpers/package-fixtures.js');
const { readBext } = require('../lib/formats/bext');
const { TRAILING_CHUNK_BYTES } = require('../lib/formats/channel-file');
const { MAX_FOLDER_BYTES } = require('../lib/engine/engine-limits');
const { needsFlush } = require('../lib/files/flush');

const RATE = 8000;
const list = chunk('LIST', Buffer.from('INFOICMT\x06\x00\x00\x00notes\x00', 'latin1'));

/** Stems: mono 16-bit; extensible stereo 24-bit with a LIST chunk after its data; 3 channels of 32 bits; mono 24-bit after an odd chunk. */
const STEMS = [
  { file: 'a mono16.wav', channels: 1, bits: 16, frames: 24000 },
  { file: 'b stereo24, ext.wav', channels: 2, bits: 24, frames: 20000, extensible: true, after: [list] },
  { file: 'c three32.wav', channels: 3, bits: 32, frames: 16001 },
  { file: 'd mono24.wav', channels: 1, bits: 24, frames: 8001, before: [chunk('odd ', Buffer.from('xyz'))] },
];

function writeStems(dir) {
  return STEMS.map((s, track) => {
    const file = path.join(dir, s.file);
    const data = pcmBytes({ channels: s.channels, bits: s.bits, frames: s.frames, sampleFn: (c, f) => testSample(track, c, f, s.bits) });
    fs.writeFileSync(file, wave([
      fmtChunk({ channels: s.channels, bits: s.bits, rate: RATE, extensible: !!s.extensible }),
      ...(s.before || []), chunk('data', data), ...(s.after || []),
    ]));
    return file;
  });
}

/** Session channel (1-based) → the track and the track's channel it carries. */
const SOURCES = STEMS.flatMap((s, track) => Array.from({ length: s.channels }, (_, c) => ({ track, c, bits: s.bits, frames: s.frames })));

/** The samples a channel file of session channel `ch` must hold for frames [first, first + count). */
function expected(ch, first, count) {
  const src = SOURCES[ch - 1];
  const out = new Int32Array(count);
  if (!src) return out;
  for (let i = 0; i < count; i++) {
    const f = first + i;
    out[i] = f < src.frames ? as24(testSample(src.track, src.c, f, src.bits), src.bits) : 0;
  }
  return out;
}

function assertChannelFile(file, ch, first, count, what) {
  const got = readChannelFile(file);
  assert.deepEqual(
    [got.riff, got.wave, got.format, got.channels, got.rate, got.byteRate, got.blockAlign, got.bits, got.dataTag],
    ['RIFF', 'WAVEfmt ', 1, 1, RATE, RATE * 3, 3, 24, 'data'], `${what}: header`,
  );
  // Odd data is followed by a zero pad byte, which the RIFF size counts.
  const pad = (count * 3) % 2;
  assert.equal(got.dataBytes, count * 3, `${what}: data size`);
  // After the data (and its pad byte) come the bext chunk with the track's place in the recording and the iXML chunk.
  assert.equal(got.riffSize, count * 3 + pad + 36 + TRAILING_CHUNK_BYTES, `${what}: RIFF size`);
  assert.equal(got.fileBytes, 44 + count * 3 + pad + TRAILING_CHUNK_BYTES, `${what}: file length`);
  assert.equal(readBext(fs.readFileSync(file)).timeReference, first, `${what}: time reference`);
  if (pad) assert.equal(fs.readFileSync(file)[44 + count * 3], 0, `${what}: pad byte`);
  const want = expected(ch, first, count);
  const bad = got.samples.findIndex((v, i) => v !== want[i]);
  assert.equal(bad, -1, `${what}: sample ${bad} is ${got.samples[bad]}, expected ${want[bad]}`);
}

/** Builds the stems into `dir/REC001` once per test. */
async function session(t, options = {}) {
  const dir = tmpDir(t);
  const tracks = writeStems(dir);
  const folder = path.join(dir, 'REC001');
  const built = await mts.buildSession({ folder, tracks, name: 'Round trip', markers: ['0:01', 2], threads: 3, ...options });
  return { dir, folder, tracks, built };
}

// 24,000 frames of 8 channels, padded to whole blocks of 1,024 frames.
const SESSION_FRAMES = 24 * 1024;

test('build → info → extract gives every track back sample for sample', async (t) => {
  const { dir, folder, tracks, built } = await session(t);
  assert.equal(built.channels, 8);
  assert.equal(built.sampleRate, RATE);
  assert.equal(built.frames, 24000);
  assert.equal(built.fileCount, 1);
  assert.deepEqual(built.tracks.map((x) => [x.path, x.firstChannel, x.lastChannel, x.bitsPerSample]), [
    [tracks[0], 1, 1, 16], [tracks[1], 2, 3, 24], [tracks[2], 4, 6, 32], [tracks[3], 7, 7, 24],
  ]);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);

  const info = await mts.readSessionLog(folder);
  assert.equal(info.source, 'log');
  assert.deepEqual(info.problems, []);
  assert.equal(info.channels, 8);
  assert.equal(info.sampleRate, RATE);
  assert.equal(info.frames, SESSION_FRAMES);
  assert.equal(info.name, 'Round trip');
  assert.deepEqual(info.markers.map((m) => [m.frame, m.seconds]), [[8000, 1], [16000, 2]]);

  const out = path.join(dir, 'tracks');
  const result = await mts.extract({ session: folder, out, threads: 2 });
  assert.deepEqual(result.channels, [1, 2, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual(result.warnings, []);
  assert.deepEqual(fs.readdirSync(out).sort(), [1, 2, 3, 4, 5, 6, 7, 8].map((c) => `Channel-${c}.WAV`).sort());
  for (const f of result.files) {
    assert.equal(f.frames, SESSION_FRAMES);
    assertChannelFile(f.path, f.channel, 0, SESSION_FRAMES, `channel ${f.channel}`);
  }
});

test('extract takes channel lists, windows and names', async (t) => {
  const { dir, folder } = await session(t);
  const cases = [
    {
      name: 'a range and a single channel, 1 s to 2 s, one name per selected channel',
      opts: { channels: '2-3,6', from: 1, to: '0:02', names: ['Gtr L', 'Gtr R', 'Tom/Floor'] },
      files: [[2, '02 Gtr L.wav'], [3, '03 Gtr R.wav'], [6, '06 Tom_Floor.wav']],
      first: 8000,
      count: 8000,
    },
    {
      name: 'a track sheet shorter than the session, from 2 s to the end',
      opts: { channels: [1, 7], from: '2', names: ['Kick', '', '', '', '', '', 'Bass'] },
      files: [[1, '01 Kick.wav'], [7, '07 Bass.wav']],
      first: 16000,
      count: SESSION_FRAMES - 16000,
    },
    {
      name: 'names by channel number; unnamed channels keep the engine name',
      opts: { channels: '4,5', from: 0, to: 3, names: { 5: 'Room' } },
      files: [[4, 'Channel-4.WAV'], [5, '05 Room.wav']],
      first: 0,
      count: 24000,
    },
  ];
  for (const [i, c] of cases.entries()) {
    const out = path.join(dir, `out${i}`);
    const result = await mts.extract({ session: folder, out, ...c.opts });
    assert.deepEqual(result.files.map((f) => [f.channel, path.basename(f.path)]), c.files, c.name);
    assert.deepEqual(fs.readdirSync(out).sort(), c.files.map((f) => f[1]).sort(), c.name);
    for (const f of result.files) assertChannelFile(f.path, f.channel, c.first, c.count, `${c.name}, channel ${f.channel}`);
  }
});

test('extract byMarkers writes one folder per region, the last one to the end', async (t) => {
  const { dir, folder } = await session(t, { markers: [2, 1] });
  const out = path.join(dir, 'songs');
  const result = await mts.extract({ session: folder, out, byMarkers: true, channels: '1,4', names: ['Vox', 'Keys'] });
  assert.deepEqual(fs.readdirSync(out).sort(), ['Region-01', 'Region-02']);
  assert.deepEqual(result.regions.map((r) => [path.basename(r.folder), r.from, r.frames]), [['Region-01', 1, 8000], ['Region-02', 2, SESSION_FRAMES - 16000]]);
  for (const r of result.regions) {
    assert.deepEqual(fs.readdirSync(r.folder).sort(), ['01 Vox.wav', '04 Keys.wav']);
    for (const f of r.files) assertChannelFile(f.path, f.channel, r.from * RATE, r.frames, `region ${r.index}, channel ${f.channel}`);
  }
  const none = await mts.buildSession({ folder: path.join(dir, 'plain'), tracks: [path.join(dir, STEMS[0].file)] });
  assert.deepEqual(none.markers, []);
  await assert.rejects(mts.extract({ session: none.folder, out: path.join(dir, 'x'), byMarkers: true }), { code: 'ERR_MTS_WINDOW', message: /no markers/ });
  await assert.rejects(mts.extract({ session: folder, out: path.join(dir, 'x'), byMarkers: true, from: 1 }), { code: 'ERR_MTS_INVALID_ARG' });
});

test('a session whose files do not match its log is recovered and still extracts', async (t) => {
  const { dir, folder } = await session(t);
  const file = path.join(folder, '00000001.WAV');
  // Power loss: the last file ends in the middle of its 11th block, and the log is gone.
  fs.truncateSync(file, 32768 + 10 * 32768 + 1000);
  const withLog = await mts.readSessionLog(folder);
  assert.equal(withLog.source, 'files');
  assert.ok(withLog.problems.some((p) => p.code === 'file-short'));
  assert.equal(withLog.name, 'Round trip', 'the log still names the session');
  fs.rmSync(path.join(folder, 'SE_LOG.BIN'));
  const info = await mts.readSessionLog(folder);
  assert.equal(info.recovered, true);
  const frames = 10 * 1024 + Math.floor(1000 / 32);
  assert.equal(info.frames, frames);
  const result = await mts.extract({ session: folder, out: path.join(dir, 'rescued'), channels: '1-8' });
  for (const f of result.files) assertChannelFile(f.path, f.channel, 0, frames, `recovered channel ${f.channel}`);
});

test('extract refuses windows and selections it cannot honour, before writing', async (t) => {
  const { dir, folder } = await session(t);
  const out = path.join(dir, 'never');
  const cases = [
    [{ from: '1,5' }, 'ERR_MTS_INVALID_ARG', /from must be seconds, m:ss or h:mm:ss with an optional fraction, or a sample position/],
    [{ to: '0:02.5s' }, 'ERR_MTS_INVALID_ARG', /to must be seconds, m:ss or h:mm:ss with an optional fraction, or a sample position/],
    [{ from: '1.5', to: '12000s' }, 'ERR_MTS_WINDOW', /the window 0:01\.500–0:01\.500 is empty/],
    [{ from: '1:75' }, 'ERR_MTS_INVALID_ARG', /75 is not a valid number of seconds/],
    [{ from: 'soon' }, 'ERR_MTS_INVALID_ARG', /m:ss/],
    [{ from: 2, to: 2 }, 'ERR_MTS_WINDOW', /is empty/],
    [{ from: 4 }, 'ERR_MTS_WINDOW', /at or after the end of the recording/],
    [{ channels: '0-2' }, 'ERR_MTS_INVALID_ARG', /channels count from 1/],
    [{ channels: '7-9' }, 'ERR_MTS_INVALID_ARG', /9 is beyond the session's 8 channels/],
    [{ channels: 'kick' }, 'ERR_MTS_INVALID_ARG', /not a channel number or range/],
    [{ names: new Array(9).fill('a') }, 'ERR_MTS_INVALID_ARG', /9 names, but the session has only 8 channels/],
    [{ threads: 65 }, 'ERR_MTS_INVALID_ARG', /threads must be a whole number from 1 to 64/],
  ];
  for (const [opts, code, message] of cases) {
    await assert.rejects(mts.extract({ session: folder, out, ...opts }), (err) => {
      assert.equal(err.code, code, JSON.stringify(opts));
      assert.match(err.message, message, JSON.stringify(opts));
      return true;
    });
    assert.equal(fs.existsSync(out), false, `${JSON.stringify(opts)}: nothing written`);
  }
  // A window past the end: silence after the recording, and a warning.
  const late = await mts.extract({ session: folder, out: path.join(dir, 'late'), channels: 1, from: 2, to: 5 });
  assert.match(late.warnings.join(), /runs past the recording's end/);
  assertChannelFile(late.files[0].path, 1, 16000, 24000, 'window past the end');
  // An existing channel file is left untouched and nothing else is written.
  const busy = path.join(dir, 'busy');
  fs.mkdirSync(busy);
  fs.writeFileSync(path.join(busy, 'Channel-2.WAV'), 'keep me');
  await assert.rejects(mts.extract({ session: folder, out: busy }), { code: 'ERR_MTS_EXISTS', message: /Channel-2\.WAV already exists/ });
  assert.deepEqual(fs.readdirSync(busy), ['Channel-2.WAV']);
  assert.equal(fs.readFileSync(path.join(busy, 'Channel-2.WAV'), 'utf8'), 'keep me');
});

test('buildSession refuses tracks and options it cannot use, before writing', async (t) => {
  const dir = tmpDir(t);
  const mono = writeWav(path.join(dir, 'mono.wav'), { channels: 1, bits: 24, rate: RATE, frames: 100, sampleFn: () => 0 }).path;
  const other = writeWav(path.join(dir, 'other.wav'), { channels: 1, bits: 24, rate: 44100, frames: 100, sampleFn: () => 0 }).path;
  const stereo = writeWav(path.join(dir, 'stereo.wav'), { channels: 2, bits: 16, rate: RATE, frames: 100, sampleFn: () => 0 }).path;
  const float = path.join(dir, 'float.wav');
  fs.writeFileSync(float, wave([fmtChunk({ format: 3, bits: 24, rate: RATE }), chunk('data', Buffer.alloc(6))]));
  const empty = writeWav(path.join(dir, 'empty.wav'), { channels: 1, bits: 16, rate: RATE, frames: 0, sampleFn: () => 0 }).path;
  const fast = writeWav(path.join(dir, 'fast.wav'), { channels: 1, bits: 16, rate: 1536000, frames: 100, sampleFn: () => 0 }).path;
  const folder = path.join(dir, 'never');
  const cases = [
    [{ tracks: [mono, other] }, 'ERR_MTS_TRACKS', /mixed sample rates: .*mono\.wav is 8000 Hz, .*other\.wav is 44100 Hz/],
    [{ tracks: [mono, float] }, 'ERR_MTS_WAV_UNSUPPORTED', /float\.wav: a 24-bit floating-point WAV file/],
    // Every track that cannot go into a session, in one run, the first one's code.
    [{ tracks: [float, mono, path.join(dir, 'nope.wav'), float] }, 'ERR_MTS_WAV_UNSUPPORTED', /^3 of the 4 tracks cannot go into a session: \S*float\.wav: a 24-bit floating-point WAV file.*; cannot open track \S*nope\.wav.*; \S*float\.wav: a 24-bit/],
    [{ tracks: [mono, other, stereo, other] }, 'ERR_MTS_TRACKS', /mixed sample rates: .*mono\.wav is 8000 Hz, .*other\.wav is 44100 Hz, .*other\.wav is 44100 Hz; convert/],
    [{ tracks: new Array(17).fill(stereo) }, 'ERR_MTS_TRACKS', /34 channels in all \(\S*stereo\.wav 2, .*\); a session holds at most 32/],
    [{ tracks: new Array(33).fill(mono) }, 'ERR_MTS_TRACKS', /33 tracks given; a session takes at most 32/],
    [{ tracks: new Array(5).fill(stereo), channels: 8 }, 'ERR_MTS_INVALID_ARG', /channels 8 is too few: the tracks have 10 channels/],
    [{ tracks: [mono], channels: 12 }, 'ERR_MTS_INVALID_ARG', /channels must be 8, 16 or 32 \(got 12\)/],
    [{ tracks: [empty] }, 'ERR_MTS_TRACKS', /hold no audio \(every data chunk is empty\): \S*empty\.wav; give tracks with audio/],
    [{ tracks: [fast] }, 'ERR_MTS_TRACKS', /fast\.wav is 1536000 Hz; a session's sample rate is 1 to 1000000 Hz/],
    [{ tracks: [mono], markers: [0, 1] }, 'ERR_MTS_INVALID_ARG', /marker 2 \(0:01\) is not within the recording/],
    [{ tracks: [mono], markers: '0:00.5' }, 'ERR_MTS_INVALID_ARG', /marker 1 must be whole seconds/],
    [{ tracks: [mono], markers: [0, '0:00'] }, 'ERR_MTS_INVALID_ARG', /markers: 0:00 is given twice; give each marker once/],
    [{ tracks: [mono], name: 'a name of twenty-two b' }, 'ERR_MTS_INVALID_ARG', /is 22 bytes long; a session name holds at most 18/],
    [{ tracks: [path.join(dir, 'nope.wav')] }, 'ERR_MTS_IO', /cannot open track .*nope\.wav/],
    [{ tracks: [] }, 'ERR_MTS_INVALID_ARG', /one or more WAV files/],
    [{ tracks: [mono], folder: path.join(dir, ...Array(Math.ceil(MAX_FOLDER_BYTES / 200)).fill('x'.repeat(199))) }, 'ERR_MTS_INVALID_ARG', new RegExp(`the engine takes at most ${MAX_FOLDER_BYTES}:`)],
    // The default session name is cut from the folder's name, here 1 MB long, before the path is refused.
    [{ tracks: [mono], folder: path.join(dir, 'x'.repeat(2 ** 20)) }, 'ERR_MTS_INVALID_ARG', new RegExp(`the engine takes at most ${MAX_FOLDER_BYTES}:`)],
  ];
  await assert.rejects(mts.buildSession({ folder, tracks: [float, mono, path.join(dir, 'nope.wav')] }), (err) => {
    assert.deepEqual(err.tracks.map((f) => [path.basename(f.path), f.code]), [['float.wav', 'ERR_MTS_WAV_UNSUPPORTED'], ['nope.wav', 'ERR_MTS_IO']]);
    return true;
  });
  for (const [opts, code, message] of cases) {
    await assert.rejects(mts.buildSession({ folder, ...opts }), (err) => {
      assert.equal(err.code, code, message.source);
      assert.match(err.message, message);
      return true;
    });
    assert.equal(fs.existsSync(folder), false, `${message.source}: nothing written`);
  }
  // A folder that already holds a session is left as it is.
  const first = await mts.buildSession({ folder, tracks: [mono] });
  const before = fs.readFileSync(first.logPath);
  await assert.rejects(mts.buildSession({ folder, tracks: [stereo] }), { code: 'ERR_MTS_EXISTS', message: /already holds a session/ });
  assert.deepEqual(fs.readFileSync(first.logPath), before);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
});

test('progress is measured from the files written and ends at the total', async (t) => {
  const dir = tmpDir(t);
  const tracks = writeStems(dir);
  const reports = [];
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks, onProgress: (p) => reports.push(p) });
  const onDisk = [built.logPath, ...built.files].reduce((n, f) => n + fs.statSync(f).size, 0);
  assert.ok(reports.length >= 2);
  assert.ok(reports.every((p) => p.bytesTotal === onDisk));
  // Every job ends with "done", as extract and scanLevels do; on a device, after its files are flushed.
  const flushed = needsFlush(dir);
  assert.deepEqual([...new Set(reports.map((p) => p.phase))], flushed ? ['build', 'flush', 'done'] : ['build', 'done']);
  if (flushed) {
    assert.ok(reports.filter((p) => p.phase === 'build').every((p) => p.bytesDone <= onDisk / 2), 'the writes take the first half');
    assert.equal(reports.filter((p) => p.phase === 'flush').pop().bytesDone, onDisk, 'the flush takes the rest');
  }
  assert.equal(reports[reports.length - 1].phase, 'done');
  assert.ok(reports.every((p, i) => i === 0 || p.bytesDone >= reports[i - 1].bytesDone), 'never goes back');
  assert.equal(reports[reports.length - 1].bytesDone, onDisk);

  const xreports = [];
  const result = await mts.extract({ session: built.folder, out: path.join(dir, 'T'), channels: '1-3', onProgress: (p) => xreports.push(p) });
  const written = result.files.reduce((n, f) => n + fs.statSync(f.path).size, 0);
  const last = xreports[xreports.length - 1];
  assert.equal(last.bytesDone, last.bytesTotal);
  assert.equal(last.phase, 'done');
  assert.deepEqual([...new Set(xreports.map((p) => p.phase))], flushed ? ['extract', 'flush', 'done'] : ['extract', 'done']);
  assert.ok(xreports.every((p, i) => i === 0 || p.bytesDone >= xreports[i - 1].bytesDone), 'never goes back');
  assert.ok(last.bytesTotal >= written, 'the total counts the whole-second window before trimming');
});

test('the raw add-on functions are reachable unchanged', () => {
  assert.equal(mts.native.buildSession, loadAddon('buildsession').buildSession);
  assert.equal(mts.native.extract, loadAddon('extract').extract);
});

test('an independent reader agrees with the channel files (ffmpeg, when installed)', async (t) => {
  if (spawnSync('ffprobe', ['-version'], { stdio: 'ignore' }).error || spawnSync('ffmpeg', ['-version'], { stdio: 'ignore' }).error) {
    t.skip('ffmpeg is not installed');
    return;
  }
  const { dir, folder } = await session(t);
  const result = await mts.extract({ session: folder, out: path.join(dir, 'ff'), channels: '2,4', names: ['Left', 'Three'] });
  for (const f of result.files) {
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,sample_rate,duration_ts', '-of', 'json', f.path], { encoding: 'utf8' });
    const [stream] = JSON.parse(probe.stdout).streams;
    assert.deepEqual([stream.codec_name, stream.channels, Number(stream.sample_rate), Number(stream.duration_ts)], ['pcm_s24le', 1, RATE, SESSION_FRAMES]);
    // ffmpeg decodes to 32-bit words: each 24-bit sample shifted up by 8 bits.
    const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', f.path, '-f', 's32le', '-'], { maxBuffer: 1 << 26 }).stdout;
    const want = expected(f.channel, 0, SESSION_FRAMES);
    assert.equal(raw.length, 4 * SESSION_FRAMES);
    for (let i = 0; i < SESSION_FRAMES; i++) {
      if (raw.readInt32LE(4 * i) !== want[i] * 256) assert.fail(`channel ${f.channel}, frame ${i}: ffmpeg reads ${raw.readInt32LE(4 * i)}, expected ${want[i] * 256}`);
    }
  }
});

test('a two-file session extracts across its files, also recovered and with file 1 missing', async (t) => {
  // File 1 is a sparse full file (silence), file 2 holds three blocks of
  // known samples. At 30,720 Hz, file 2 starts exactly at 4,369 s.
  const rate = 30720;
  const { headerBlock, logBytes } = require('./helpers/package-fixtures.js');
  const dir = tmpDir(t);
  const folder = path.join(dir, 'LONG');
  fs.mkdirSync(folder);
  const full = 4294901760;
  const file2Start = full / 32;
  assert.equal(file2Start, 4369 * rate);
  fs.writeFileSync(path.join(folder, '00000001.WAV'), headerBlock({ channels: 8, rate, dataBytes: full }));
  fs.truncateSync(path.join(folder, '00000001.WAV'), 32768 + full);
  const last = 3 * 32768;
  const data = Buffer.alloc(last);
  const value = (c, f) => testSample(5, c, f, 24);
  for (let f = 0; f < last / 32; f++) for (let c = 0; c < 8; c++) data.writeInt32LE(value(c, f) * 256, 4 * (8 * f + c));
  fs.writeFileSync(path.join(folder, '00000002.WAV'), Buffer.concat([headerBlock({ channels: 8, rate, dataBytes: last }), data]));
  const fileSlots = new Array(256).fill(0);
  fileSlots[0] = 1073717248;
  fileSlots[1] = (last - 32768) / 4;
  fileSlots[255] = last / 32;
  fs.writeFileSync(path.join(folder, 'SE_LOG.BIN'), logBytes({ channels: 8, rate, fileCount: 2, logFrames: (fileSlots[0] + fileSlots[1]) / 8, fileSlots }));

  const check = (file, channel, firstFrame, count) => {
    const got = readChannelFile(file);
    assert.equal(got.rate, rate);
    assert.equal(got.samples.length, count);
    for (let i = 0; i < count; i++) {
      const f = firstFrame + i - file2Start;
      const want = f >= 0 && f < last / 32 ? value(channel - 1, f) : 0;
      if (got.samples[i] !== want) assert.fail(`channel ${channel}, sample ${i}: ${got.samples[i]}, expected ${want}`);
    }
  };

  // With its log as without it: the tracks end where the files' audio does, although
  // the log counts one block less per full file (2,048 frames of file 2 here).
  const logged = await mts.extract({ session: folder, out: path.join(dir, 'a'), channels: '1,8', from: 4369 });
  assert.deepEqual(logged.warnings, []);
  assert.deepEqual([logged.session.frames, logged.session.logFrames], [file2Start + 3072, file2Start + 2048]);
  for (const f of logged.files) check(f.path, f.channel, file2Start, 3072);

  fs.rmSync(path.join(folder, 'SE_LOG.BIN'));
  const recovered = await mts.extract({ session: folder, out: path.join(dir, 'b'), channels: '3', from: '1:12:49' });
  assert.equal(recovered.session.recovered, true);
  check(recovered.files[0].path, 3, file2Start, 3072);

  fs.rmSync(path.join(folder, '00000001.WAV'));
  const info = await mts.readSessionLog(folder);
  assert.deepEqual(info.problems.map((p) => p.code), ['log-missing', 'file-missing']);
  const gap = await mts.extract({ session: info, out: path.join(dir, 'c'), channels: '2', from: 4368, to: 4370 });
  assert.match(gap.warnings.join(), /missing session file 00000001\.WAV: its time is silence/);
  check(gap.files[0].path, 2, 4368 * rate, 2 * rate);

  // Two regions, each partly in the missing file: one warning for the call.
  const marked = path.join(dir, 'MARKED');
  fs.mkdirSync(marked);
  fs.renameSync(path.join(folder, '00000002.WAV'), path.join(marked, '00000002.WAV'));
  const markerFrames = [file2Start - 2 * rate, file2Start - rate];
  fs.writeFileSync(path.join(marked, 'SE_LOG.BIN'), logBytes({ channels: 8, rate, fileCount: 2, markerFrames, logFrames: (fileSlots[0] + fileSlots[1]) / 8, fileSlots }));
  const regions = await mts.extract({ session: marked, out: path.join(dir, 'd'), channels: '2', byMarkers: true });
  assert.equal(regions.files.length, 2);
  assert.equal(regions.warnings.filter((w) => w.includes('missing session file')).length, 1, regions.warnings.join('\n'));
  check(regions.files[0].path, 2, markerFrames[0], rate);
  check(regions.files[1].path, 2, markerFrames[1], rate + last / 32);
});
