// End-to-end tests of the session builder add-on: the bytes of the session
// log, the header blocks and the sample data, the limits and the refusals
// that protect existing sessions (the arguments that cannot be read:
// test/addon-arguments.test.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { assertAddonVariants, tmpDir, DEVICE, windowsLacks, loadAddon, testSample, writeWav, chunk } = require('./helpers/fixtures.js');
const { largeSession, largeTests } = require('./helpers/large-session.js');
const { MAX_PATH_BYTES, MAX_FOLDER_BYTES } = require('../lib/engine/engine-limits');

const { buildSession } = loadAddon('buildsession');

/** The fifteen positional arguments from named ones, with workable defaults. */
function args(o) {
  const inputs = o.inputs ?? [];
  return [
    o.sample_rate ?? 48000,
    o.folder,
    o.s_log_word ?? 7,
    o.s_channels ?? 8,
    o.n_files ?? 1,
    o.n_markers ?? 0,
    o.s_name ?? 'take',
    o.markers ?? '[]',
    o.files ?? '[]',
    o.threads ?? 4,
    o.total_samples ?? 1000,
    o.in_files ?? JSON.stringify(inputs.map((i) => i.path)),
    o.in_files_start ?? JSON.stringify(inputs.map((i) => i.start ?? 44)),
    o.in_files_ch ?? JSON.stringify(inputs.map((i) => i.channels)),
    o.in_files_width ?? JSON.stringify(inputs.map((i) => i.width)),
  ];
}

const word = (buf, off) => buf.readUInt32LE(off);
const sessionFile = (folder, n) => path.join(folder, `${n.toString(16).toUpperCase().padStart(8, '0')}.WAV`);

test('both variants load, also in a Worker, and expose exactly buildSession', () => assertAddonVariants('buildsession', 'buildSession'));

test('session log and header blocks of a 32-channel, one-file session', (t) => {
  const folder = tmpDir(t);
  buildSession(...args({
    folder, s_channels: 32, total_samples: 480000, n_markers: 2, markers: '[10,20]',
    s_log_word: 0x12345678, s_name: 'A-name-of-20-bytes!!',
  }));
  const log = fs.readFileSync(path.join(folder, 'SE_LOG.BIN'));
  assert.equal(log.length, 2048);
  assert.deepEqual([0, 4, 8, 12, 16, 20, 24].map((o) => word(log, o)),
    [0x12345678, 32, 48000, 0x12345678, 1, 2, 479744]);
  const slot = (k) => word(log, 28 + 4 * k);
  assert.equal(slot(0), 15351808);
  for (let k = 1; k < 255; k++) assert.equal(slot(k), 0, `file slot ${k}`);
  assert.equal(slot(255), 480000);
  const marker = (m) => word(log, 1052 + 4 * m);
  assert.deepEqual([marker(0), marker(1)], [480000, 960000]);
  for (let m = 2; m < 125; m++) assert.equal(marker(m), 0, `marker slot ${m}`);
  assert.equal(log.subarray(1552, 1570).toString('latin1'), 'A-name-of-20-bytes');
  assert.ok(log.subarray(1570).every((b) => b === 0));

  const file = fs.readFileSync(sessionFile(folder, 1));
  assert.equal(file.length, 61472768);
  const header = file.subarray(0, 512);
  assert.deepEqual(file.subarray(32256, 32768), header);
  assert.ok(file.subarray(512, 32256).every((b) => b === 0));
  const expected = Buffer.alloc(512);
  expected.write('RIFF', 0, 'latin1');
  expected.writeUInt32LE(61472760, 4);
  expected.write('WAVEfmt ', 8, 'latin1');
  expected.writeUInt32LE(16, 16);
  expected.writeUInt16LE(1, 20);
  expected.writeUInt16LE(32, 22);
  expected.writeUInt32LE(48000, 24);
  expected.writeUInt32LE(6144000, 28);
  expected.writeUInt16LE(128, 32);
  expected.writeUInt16LE(32, 34);
  expected.write('JUNK', 36, 'latin1');
  expected.writeUInt32LE(32716, 40);
  expected.write('data', 504, 'latin1');
  expected.writeUInt32LE(61440000, 508);
  assert.deepEqual(header, expected);
});

test('session log fields of short recordings, names and markers', async (t) => {
  const cases = [
    { name: '8 channels of 1,000 frames', o: { s_channels: 8, total_samples: 1000 },
      check: (log) => { assert.equal(word(log, 24), 0); assert.equal(word(log, 28), 0); assert.equal(word(log, 28 + 4 * 255), 1024); } },
    { name: 'a marker that wraps around', o: { n_markers: 1, markers: '[100000]' },
      check: (log) => assert.equal(word(log, 1052), 505032704) },
    { name: 'n_markers beyond the marker list', o: { n_markers: 3, markers: '[5,6]' },
      check: (log) => assert.deepEqual([0, 1, 2, 3].map((m) => word(log, 1052 + 4 * m)), [240000, 288000, 0, 0]) },
    { name: 'an 18-byte name', o: { s_name: 'eighteen-bytes-abc' },
      check: (log) => { assert.equal(log.subarray(1552, 1570).toString(), 'eighteen-bytes-abc'); assert.equal(log[1570], 0); assert.equal(log[1571], 0); } },
    { name: 'an empty name', o: { s_name: '' }, check: (log) => assert.ok(log.subarray(1552, 1572).every((b) => b === 0)) },
    { name: 'the files argument changes nothing', o: { files: '["/nowhere/x.wav"]' }, check: (log, t2) => {
      const plain = tmpDir(t2);
      buildSession(...args({ folder: plain }));
      assert.deepEqual(log, fs.readFileSync(path.join(plain, 'SE_LOG.BIN')));
    } },
  ];
  for (const c of cases) {
    await t.test(c.name, (t2) => {
      const folder = tmpDir(t2);
      buildSession(...args({ folder, ...c.o }));
      c.check(fs.readFileSync(path.join(folder, 'SE_LOG.BIN')), t2);
    });
  }
});

/** Mixed inputs: stereo 24-bit with a trailing LIST chunk, mono 16-bit, mono 32-bit. */
function mixedInputs(dir, frames) {
  const list = chunk('LIST', Buffer.from('INFOISFT\x06\x00\x00\x00junk!\x00', 'latin1'));
  const specs = [
    { channels: 2, bits: 24, frames, after: list },
    { channels: 1, bits: 16, frames: Math.floor(frames / 2) },  // shorter than the session
    { channels: 1, bits: 32, frames },
  ];
  return specs.map((s, track) => {
    const w = writeWav(path.join(dir, `in${track}.wav`), { ...s, sampleFn: (c, f) => testSample(track, c, f, s.bits) });
    return { path: w.path, channels: s.channels, width: s.bits / 8, bits: s.bits, frames: s.frames, track };
  });
}

/** The expected session words: each input's samples left-justified, zeros elsewhere. */
function expectedData(inputs, sChannels, totalFrames) {
  const frames = Math.ceil((sChannels * totalFrames) / 8192) * 8192 / sChannels;
  const buf = Buffer.alloc(frames * sChannels * 4);
  let base = 0;
  for (const inp of inputs) {
    for (let f = 0; f < Math.min(inp.frames, frames); f++) {
      for (let c = 0; c < inp.channels; c++) {
        const v = testSample(inp.track, c, f, inp.bits);
        buf.writeInt32LE(v * 2 ** (32 - inp.bits), 4 * (f * sChannels + base + c));
      }
    }
    base += inp.channels;
  }
  return buf;
}

test('sample data: every input left-justified in its session channels, for any worker count', async (t) => {
  const dir = tmpDir(t);
  const inputs = mixedInputs(dir, 3000);
  for (const sChannels of [8, 16, 32]) {
    const expected = expectedData(inputs, sChannels, 3000);
    for (const threads of [1, 3, 64]) {
      await t.test(`${sChannels} channels, ${threads} workers`, () => {
        const folder = fs.mkdtempSync(path.join(dir, 'out-'));
        buildSession(...args({ folder, inputs, s_channels: sChannels, threads, total_samples: 3000 }));
        const file = fs.readFileSync(sessionFile(folder, 1));
        assert.equal(file.readUInt32LE(508), expected.length);
        assert.ok(file.subarray(32768).equals(expected), 'sample data differs');
      });
    }
  }
});

test('independent reader sees 8 channels of 32-bit PCM', (t) => {
  const probe = spawnSync('ffprobe', ['-version'], { stdio: 'ignore' });
  if (probe.error) return t.skip('ffprobe is not installed');
  const dir = tmpDir(t);
  const inputs = mixedInputs(dir, 3000);
  buildSession(...args({ folder: dir, inputs, total_samples: 3000 }));
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=channels,sample_rate,codec_name,duration_ts',
    '-of', 'json', sessionFile(dir, 1)], { encoding: 'utf8' });
  const stream = JSON.parse(r.stdout).streams[0];
  assert.equal(stream.codec_name, 'pcm_s32le');
  assert.equal(stream.channels, 8);
  assert.equal(stream.sample_rate, '48000');
  assert.equal(Number(stream.duration_ts), 3072);
});

test('raw PCM without a data chunk: trailing chunks are scanned for and cleared', (t) => {
  // 8 channels, 2,048 frames: a mono 24-bit raw input read from offset 0,
  // whose second block holds "iXML" after 100 frames of audio.
  const dir = tmpDir(t);
  const raw = Buffer.alloc(2048 * 3, 0x11);
  raw.write('iXML', 3 * 1100, 'latin1');
  fs.writeFileSync(path.join(dir, 'raw.pcm'), raw);
  const folder = fs.mkdtempSync(path.join(dir, 'out-'));
  buildSession(...args({ folder, total_samples: 2048, threads: 1,
    inputs: [{ path: path.join(dir, 'raw.pcm'), start: 0, channels: 1, width: 3 }] }));
  const data = fs.readFileSync(sessionFile(folder, 1)).subarray(32768);
  assert.equal(data.readUInt32LE(0), 0x11111100);
  assert.equal(data.readUInt32LE(32 * 1023), 0x11111100);  // block 0 is before the find
  assert.equal(data.readUInt32LE(32 * 1024), 0);            // block 1 holds it: cleared
});

/** The longest path the system opens, of control bytes, which JSON.stringify writes six bytes to one. */
const LONGEST_PATH = '\x01'.repeat(MAX_PATH_BYTES);
const LONGEST_INPUTS = JSON.stringify(Array(32).fill(LONGEST_PATH));

test('limits are refused before any file is written', async (t) => {
  const dir = tmpDir(t);
  const [input] = mixedInputs(dir, 100);
  const cases = [
    [{ s_channels: 12 }, 's_channels must be 8, 16 or 32 (got 12)'],
    [{ threads: 0 }, 'threads must be 1 to 64 (got 0)'],
    [{ threads: 65 }, 'threads must be 1 to 64 (got 65)'],
    [{ threads: 'x' }, 'Invalid number was passed as argument threads'],
    [{ n_files: 0 }, 'n_files must be 1 to 256 (got 0)'],
    [{ n_files: 257 }, 'n_files must be 1 to 256 (got 257)'],
    [{ n_files: 2 }, 'n_files must be 1 for total_samples 1000 of 8 channels (got 2)'],
    [{ total_samples: 0 }, 'total_samples must be at least 1 (got 0)'],
    [{ n_markers: 101 }, 'n_markers must be 0 to 100 (got 101)'],
    [{ n_markers: -1 }, 'n_markers must be 0 to 100 (got -1)'],
    [{ markers: JSON.stringify(Array(101).fill(1)) }, 'markers must hold at most 100 values (got 101)'],
    [{ in_files: JSON.stringify(Array(33).fill(input.path)), in_files_ch: '[0]', in_files_width: '[0]', in_files_start: '[0]' },
      'in_files must hold at most 32 paths (got 33)'],
    [{ inputs: [input], in_files_ch: JSON.stringify(Array(33).fill(0)) }, 'in_files_ch must hold at most 32 values (got 33)'],
    [{ inputs: [input], in_files_ch: '[9]' }, 'in_files_ch must add up to at most s_channels 8 (got 9)'],
    [{ inputs: [input], in_files_width: '[1]' }, 'in_files_width must be 0, 2, 3 or 4 bytes per sample (got 1 for input 1)'],
    [{ folder: '/tmp/' + 'x'.repeat(MAX_FOLDER_BYTES - 4) }, `out_files_folder must be at most ${MAX_FOLDER_BYTES} bytes (got ${MAX_FOLDER_BYTES + 1})`],
    // 32 of the longest paths in their longest JSON form are read whole (the
    // first cannot be opened: its one name is longer than a file name may be);
    // one byte more is too long.
    // (Windows names that failure in words of its own.)
    [{ in_files: LONGEST_INPUTS, in_files_ch: '[0]' }, `Unable to open input file ${LONGEST_PATH}: ${windowsLacks('') ? '' : 'File name too long'}`, LONGEST_PATH],
    [{ in_files: `${LONGEST_INPUTS} `, in_files_ch: '[0]' }, `in_files is longer than ${Buffer.byteLength(LONGEST_INPUTS)} bytes`],
    [{ inputs: [{ ...input, path: path.join(dir, 'missing.wav') }] },
      `Unable to open input file ${path.join(dir, 'missing.wav')}: No such file or directory`, path.join(dir, 'missing.wav')],
  ];
  // The file an error concerns is its path; the refusals of arguments concern none.
  for (const [o, message, file] of cases) {
    const folder = fs.mkdtempSync(path.join(dir, 'out-'));
    // Argument messages carry no code; a missing input is a file that cannot be opened.
    const code = message.startsWith('Invalid number') ? undefined : message.startsWith('Unable to open') ? 'ERR_MTS_OPEN' : 'ERR_MTS_LIMIT';
    // A message that ends in ": " takes the system's own words after it.
    const matches = (text) => (message.endsWith(': ') ? text.startsWith(message) : text === message);
    assert.throws(() => buildSession(...args({ folder, ...o })), (err) => matches(err.message) && err.code === code && err.path === file, message);
    assert.deepEqual(fs.readdirSync(folder), [], `${message}: nothing written`);
  }
});

test('numbers that are not integers within 32 bits, and sample rates out of range, are refused before any file', async (t) => {
  const dir = tmpDir(t);
  const cases = [
    [{ threads: 8.7 }, 'threads must be an integer from 1 to 64 (got 8.7)'],
    [{ sample_rate: NaN }, 'sample_rate must be an integer from 1 to 1000000 (got NaN)'],
    [{ n_files: Infinity }, 'n_files must be an integer from 1 to 256 (got Infinity)'],
    [{ total_samples: 2 ** 32 + 8 }, 'total_samples must be an integer from 1 to 2147483647 (got 4294967304)'],
    [{ s_log_word: 1e20 }, 's_log_word must be an integer from -2147483648 to 2147483647 (got 100000000000000000000)'],
    [{ n_markers: -0.5 }, 'n_markers must be an integer from 0 to 100 (got -0.5)'],
    [{ s_channels: 8.000001 }, 's_channels must be 8, 16 or 32 (got 8.000001)'],
    [{ sample_rate: 0 }, 'sample_rate must be 1 to 1000000 (got 0)'],
    [{ sample_rate: 1000001 }, 'sample_rate must be 1 to 1000000 (got 1000001)'],
    [{ sample_rate: -48000 }, 'sample_rate must be 1 to 1000000 (got -48000)'],
  ];
  for (const [o, message] of cases) {
    const folder = fs.mkdtempSync(path.join(dir, 'out-'));
    assert.throws(() => buildSession(...args({ folder, ...o })), { message, code: 'ERR_MTS_LIMIT' }, message);
    assert.deepEqual(fs.readdirSync(folder), [], `${message}: nothing written`);
  }
  // A sample rate that cannot be read at all keeps its argument message and
  // writes no 0 Hz session.
  const folder = fs.mkdtempSync(path.join(dir, 'out-'));
  assert.throws(() => buildSession(...args({ folder, sample_rate: '48000' })),
    (err) => err.message === 'Invalid number was passed as argument sample_rate' && err.code === undefined);
  assert.deepEqual(fs.readdirSync(folder), []);
  // Exact integers in a wider form are still integers.
  buildSession(...args({ folder, threads: 2.0, sample_rate: 44100.0 }));
  assert.equal(word(fs.readFileSync(path.join(folder, 'SE_LOG.BIN')), 8), 44100);
});

test('inputs that are not regular files are refused before any read', async (t) => {
  const dir = tmpDir(t);
  const fifo = path.join(dir, 'fifo.wav');
  const made = spawnSync('mkfifo', [fifo]);
  const inputs = [[dir, 'a folder'], [DEVICE, 'a device']];
  if (!made.error && made.status === 0) inputs.push([fifo, 'a FIFO']);
  for (const [input, kind] of inputs) {
    const folder = fs.mkdtempSync(path.join(dir, 'out-'));
    assert.throws(() => buildSession(...args({ folder, inputs: [{ path: input, channels: 1, width: 2 }] })),
      { message: `Unable to open input file ${input}: it is ${kind}, not a regular file`, code: 'ERR_MTS_OPEN', path: input });
    assert.deepEqual(fs.readdirSync(folder), [], `${kind}: nothing written`);
  }
});

test('control block: progress counts every byte written and every frame; a cancel stops the call', async (t) => {
  const dir = tmpDir(t);
  const inputs = mixedInputs(dir, 3000);
  const { createControl, readProgress, requestCancel } = require('../lib/engine/engine-control.js');
  for (const threads of [1, 4, 64]) {
    const folder = fs.mkdtempSync(path.join(dir, 'out-'));
    const control = createControl();
    buildSession(...args({ folder, inputs, s_channels: 16, threads, total_samples: 3000 }), control);
    const sizes = fs.readdirSync(folder).reduce((n, f) => n + fs.statSync(path.join(folder, f)).size, 0);
    assert.deepEqual(readProgress(control), { bytesWritten: sizes, framesDone: 3072 }, `${threads} workers`);
  }
  const cancelled = fs.mkdtempSync(path.join(dir, 'out-'));
  const control = createControl();
  requestCancel(control);
  assert.throws(() => buildSession(...args({ folder: cancelled, inputs, total_samples: 3000 }), control),
    { message: 'cancelled', code: 'ERR_MTS_CANCELLED' });
  assert.deepEqual(fs.readdirSync(cancelled), [], 'cancelled before the first write: nothing written');
  assert.deepEqual(readProgress(control), { bytesWritten: 0, framesDone: 0 });
  assert.throws(() => buildSession(...args({ folder: cancelled, inputs }), new Int32Array(new SharedArrayBuffer(12))),
    { message: 'control must be a BigInt64Array of at least 3 elements' });
  assert.deepEqual(fs.readdirSync(cancelled), []);
});

test('an existing session is never appended to', async (t) => {
  const dir = tmpDir(t);
  for (const existing of ['SE_LOG.BIN', '00000001.WAV']) {
    const folder = fs.mkdtempSync(path.join(dir, 'out-'));
    fs.writeFileSync(path.join(folder, existing), 'precious');
    assert.throws(() => buildSession(...args({ folder })),
      { message: `Refusing to overwrite existing file ${path.join(folder, existing)}`, code: 'ERR_MTS_EXISTS', path: path.join(folder, existing) });
    assert.deepEqual(fs.readdirSync(folder), [existing]);
    assert.equal(fs.readFileSync(path.join(folder, existing), 'utf8'), 'precious');
  }
  const missing = path.join(dir, 'no-such-folder');
  assert.throws(() => buildSession(...args({ folder: missing })),
    { message: `Unable to open output folder ${missing}: No such file or directory`, code: 'ERR_MTS_OPEN', path: missing });
});

test('paths with commas, brackets, quotes and non-ASCII characters are opened as given', (t) => {
  const dir = tmpDir(t);
  // Windows allows no '"' in a name.
  const odd = path.join(dir, process.platform === 'win32' ? "Gig, Friday [live] 'take 2' — ü" : 'Gig, Friday [live] "take 2" — ü');
  fs.mkdirSync(odd);
  const w = writeWav(path.join(odd, 'a,b].wav'), { channels: 1, bits: 24, frames: 1024, sampleFn: (c, f) => testSample(0, c, f, 24) });
  const folder = path.join(odd, 'out');
  fs.mkdirSync(folder);
  buildSession(...args({ folder, total_samples: 1024, inputs: [{ path: w.path, channels: 1, width: 3 }] }));
  const data = fs.readFileSync(sessionFile(folder, 1)).subarray(32768);
  assert.equal(data.readInt32LE(32 * 5), testSample(0, 0, 5, 24) * 256);
});

test('large: a two-file session', largeTests, async () => {
  // Two mono inputs (16 and 24-bit) across 8 session channels: 4.3 GB of session from 675 MB of input.
  const large = await largeSession();
  const folder = large.folder;
  const fullFileFrames = Math.floor(1073717248 / 8);
  const totalFrames = large.frames;
  assert.equal(large.fileFrames, fullFileFrames);
  assert.equal(fs.statSync(sessionFile(folder, 1)).size, 4294934528);
  const head = (n) => {
    const fd = fs.openSync(sessionFile(folder, n), 'r');
    const buf = Buffer.alloc(32768 + 8 * 1024 * 4);
    fs.readSync(fd, buf, 0, buf.length, 0);
    fs.closeSync(fd);
    return buf;
  };
  const one = head(1);
  const two = head(2);
  assert.equal(one.readUInt32LE(4), 4294934520);
  assert.equal(one.readUInt32LE(508), 4294901760);
  assert.equal(one.readUInt32LE(32764), 4294901760);
  // The last file carries one block per full file more than the recording needs.
  const lastBytes = 4 * 8 * (Math.ceil(totalFrames * 8 / 8192) * 1024 - fullFileFrames);
  assert.equal(two.readUInt32LE(4), lastBytes + 32760);
  assert.equal(two.readUInt32LE(508), lastBytes);
  assert.equal(fs.statSync(sessionFile(folder, 2)).size, 32768 + lastBytes);
  // File 2 begins with block 131,070 of the session: frame 131,070 x 1,024.
  // A 16-bit sample fills the top two bytes of its word, a 24-bit one the top three.
  const firstFrame = 131070 * 1024;
  for (let f = 0; f < 1024; f++) {
    assert.equal(two.readInt32LE(32768 + 32 * f), large.sample(0, firstFrame + f) * 65536, `frame ${firstFrame + f}`);
    assert.equal(two.readInt32LE(32768 + 32 * f + 4), large.sample(1, firstFrame + f) * 256, `frame ${firstFrame + f}, channel 2`);
  }
  const log = fs.readFileSync(path.join(folder, 'SE_LOG.BIN'));
  assert.equal(word(log, 16), 2);
  assert.equal(word(log, 28), 1073717248);
  assert.equal(word(log, 32), (lastBytes - 32768) / 4);
});
