// End-to-end tests of the channel extractor add-on on sessions made by the
// builder: every channel file against the input tracks it came from, the
// header bytes, selections and windows, missing session files, limits and
// the refusals that protect existing files (the arguments that cannot be
// read: test/addon-arguments.test.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { assertAddonVariants, tmpDir, loadAddon } = require('./helpers/fixtures.js');
const { buildTestSession, extractArgs, channelFile } = require('./helpers/session.js');
const { largeSession, largeTests } = require('./helpers/large-session.js');
const { MAX_PATH_BYTES } = require('../lib/engine/engine-limits');

const { extract } = loadAddon('extract');

const data = (file) => fs.readFileSync(file).subarray(44);

test('both variants load, also in a Worker, and expose exactly extract', () => assertAddonVariants('extract', 'extract'));

// Tracks of every width, in an order that puts each width at several
// offsets of a frame; the last session channels stay empty.
const layouts = [
  { channels: 8, tracks: [{ channels: 2, bits: 24 }, { channels: 1, bits: 16 }, { channels: 4, bits: 32 }] },
  { channels: 16, tracks: [{ channels: 1, bits: 32 }, { channels: 6, bits: 24 }, { channels: 8, bits: 16 }] },
  { channels: 32, tracks: [{ channels: 8, bits: 16 }, { channels: 11, bits: 24 }, { channels: 12, bits: 32 }] },
];

test('every channel of 8, 16 and 32-channel sessions matches its input track', async (t) => {
  for (const layout of layouts) {
    await t.test(`${layout.channels} channels`, (t2) => {
      // 2.5 s at 8 kHz: pieces of 10,240, 5,120 and 2,560 frames, a window
      // that runs 0.5 s past the recording's end.
      const s = buildTestSession(t2, { ...layout, frames: 20000 });
      const prefix = path.join(s.dir, 'out_');
      extract(...extractArgs({
        session_ch: s.channels, threads: 3, files: s.files, prefix, window: [0, 3],
        selection: Array(s.channels).fill(1),
      }));
      for (let c = 0; c < s.channels; c++) {
        const got = data(channelFile(prefix, c + 1));
        assert.equal(got.length, 3 * 24000, `channel ${c + 1} length`);
        assert.ok(got.equals(s.expected(c, 0, 24000)), `channel ${c + 1} differs from its input`);
      }
    });
  }
});

test('the channel file header carries the window and the rate', async (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 4800, rate: 48000, tracks: [{ channels: 1, bits: 24 }] });
  await t.test('48 kHz, window [10,70]: the known header bytes', () => {
    const prefix = path.join(s.dir, 'a_');
    extract(...extractArgs({ sample_rate: 48000, files: s.files, prefix, window: [10, 70], selection: [1] }));
    const file = fs.readFileSync(channelFile(prefix, 1));
    assert.equal(file.subarray(0, 44).toString('hex'),
      '52494646' + '24d68300' + '57415645' + '666d7420' + '10000000' + '0100' + '0100' +
      '80bb0000' + '80320200' + '0300' + '1800' + '64617461' + '00d68300');
    assert.equal(file.length, 44 + 8640000);
    assert.ok(file.subarray(44).every((b) => b === 0), 'the window lies past the recording');
  });
  await t.test('an empty time_limit: an empty data chunk and nothing after it', () => {
    const prefix = path.join(s.dir, 'b_');
    extract(...extractArgs({ sample_rate: 48000, files: s.files, prefix, time_limit: '', selection: [1, 1] }));
    for (const n of [1, 2]) {
      const file = fs.readFileSync(channelFile(prefix, n));
      assert.equal(file.length, 44);
      assert.equal(file.readUInt32LE(4), 36);
      assert.equal(file.readUInt32LE(40), 0);
    }
  });
});

test('data of odd size is followed by a pad byte that the RIFF size counts', (t) => {
  // One second at 11,025 Hz: 33,075 data bytes.
  const s = buildTestSession(t, { channels: 8, frames: 11025, rate: 11025, tracks: [{ channels: 1, bits: 24 }] });
  const prefix = path.join(s.dir, 'odd_');
  extract(...extractArgs({ sample_rate: 11025, files: s.files, prefix, window: [0, 1], selection: [1] }));
  const file = fs.readFileSync(channelFile(prefix, 1));
  assert.equal(file.length, 44 + 33075 + 1);
  assert.equal(file.readUInt32LE(4), 33075 + 36 + 1, 'the RIFF size counts the pad byte');
  assert.equal(file.readUInt32LE(40), 33075, 'the data chunk does not');
  assert.equal(file[file.length - 1], 0);
  assert.ok(file.subarray(44, 44 + 33075).equals(s.expected(0, 0, 11025)));
});

test('independent readers read a channel file as the input track', (t) => {
  const probe = spawnSync('ffprobe', ['-version'], { stdio: 'ignore' });
  if (probe.error) return t.skip('ffmpeg is not installed');
  const s = buildTestSession(t, { channels: 8, frames: 16000, tracks: [{ channels: 3, bits: 24 }] });
  const prefix = path.join(s.dir, 'p_');
  extract(...extractArgs({ files: s.files, prefix, window: [0, 2], selection: [0, 1] }));
  const file = channelFile(prefix, 2);
  const info = spawnSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=codec_name,channels,sample_rate,bits_per_sample,duration_ts', '-of', 'default=nw=1', file],
  { encoding: 'utf8' });
  assert.equal(info.stdout.trim(),
    'codec_name=pcm_s24le\nsample_rate=8000\nchannels=1\nbits_per_sample=24\nduration_ts=16000');
  const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's24le', '-'], { maxBuffer: 1 << 26 });
  assert.equal(raw.status, 0, raw.stderr.toString());
  assert.ok(raw.stdout.equals(s.expected(1, 0, 16000)));
  const sox = spawnSync('sox', ['--i', '-s', file], { encoding: 'utf8' });
  if (!sox.error) assert.equal(sox.stdout.trim(), '16000');
});

test('selections and windows', async (t) => {
  const s = buildTestSession(t, {
    channels: 8, frames: 24000, tracks: [{ channels: 4, bits: 24 }, { channels: 4, bits: 16 }],
  });
  let n = 0;
  const run = (o) => {
    const prefix = path.join(s.dir, `sel${n++}_`);
    extract(...extractArgs({ session_ch: 8, files: s.files, prefix, ...o }));
    const made = fs.readdirSync(s.dir).filter((f) => f.startsWith(path.basename(prefix)))
      .map((f) => Number(/Channel-(\d+)\.WAV$/.exec(f)[1])).sort((a, b) => a - b);
    return { prefix, made };
  };

  await t.test('only values of exactly 1 select, and only among the session channels', () => {
    assert.deepEqual(run({ selection: [1, 0, 2, 1] }).made, [1, 4]);
    assert.deepEqual(run({ selection: [0, 1] }).made, [2]);
    assert.deepEqual(run({ selection: [0, 0, 0, 0, 0, 0, 0, 0, 1] }).made, []);
    assert.deepEqual(run({ selected_ch: '' }).made, []);
  });

  await t.test('a window that starts later begins at its own time', () => {
    const { prefix } = run({ window: [1, 2], selection: [0, 0, 1, 0, 0, 1] });
    assert.ok(data(channelFile(prefix, 3)).equals(s.expected(2, 8000, 8000)));
    assert.ok(data(channelFile(prefix, 6)).equals(s.expected(5, 8000, 8000)));
  });

  await t.test('a window past the recording is silence of its full length', () => {
    const { prefix } = run({ window: [2, 5], selection: [1] });
    const got = data(channelFile(prefix, 1));
    assert.equal(got.length, 3 * 24000);
    assert.ok(got.equals(s.expected(0, 16000, 24000)));
    assert.ok(got.subarray(3 * 8000).every((b) => b === 0));
  });

  await t.test('mono_stereo changes nothing, and an argument after the last optional one is ignored', () => {
    const files = [0, 1, 2].map((mono) => {
      const prefix = path.join(s.dir, `mono${mono}_`);
      // After the control block come the optional sample format, pairs, levels table, levels-only flag and levels trim; a fifteenth argument is ignored.
      extract(...extractArgs({ files: s.files, prefix, mono_stereo: mono, selection: [0, 0, 0, 0, 0, 0, 0, 1] }),
        undefined, undefined, undefined, undefined, undefined, undefined, 'fifteenth');
      return fs.readFileSync(channelFile(prefix, 8));
    });
    assert.ok(files[0].equals(files[1]) && files[0].equals(files[2]));
    assert.ok(files[0].subarray(44).equals(s.expected(7, 0, 8000)));
  });

  await t.test('only the first output path is the prefix; none is refused (test/addon-arguments.test.js)', () => {
    const first = path.join(s.dir, 'first_');
    extract(...extractArgs({ files: s.files, out_files: JSON.stringify([first, path.join(s.dir, 'second_')]),
      selection: [1] }));
    assert.ok(fs.existsSync(channelFile(first, 1)));
    assert.ok(!fs.existsSync(channelFile(path.join(s.dir, 'second_'), 1)));
  });
});

test('paths with commas, quotes, brackets and non-ASCII characters', (t) => {
  // Windows allows neither '"' nor '\' in a name: single quotes there.
  const win = process.platform === 'win32';
  const s = buildTestSession(t, {
    channels: 8, frames: 8000, tracks: [{ channels: 2, bits: 24 }], folderName: win ? "Gig, Friday [live] 'é'" : 'Gig, Friday [live] "é"',
  });
  const out = path.join(s.dir, win ? "Mix, 'final' ü" : 'Mix, "final" ü');
  fs.mkdirSync(out);
  const prefix = win ? path.join(out, "take'7,_") : `${out}/take\\7,_`;
  extract(...extractArgs({ files: s.files, prefix, selection: [0, 1] }));
  assert.ok(data(channelFile(prefix, 2)).equals(s.expected(1, 0, 8000)));
});

test('missing session files: silence in their place, then one error naming them all', (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 1, bits: 24 }] });
  const missingA = path.join(s.dir, 'gone', '00000002.WAV');
  const missingB = path.join(s.dir, 'gone', '00000003.WAV');
  const prefix = path.join(s.dir, 'm_');
  assert.throws(
    () => extract(...extractArgs({ files: [...s.files, missingA, missingB], prefix, selection: [1] })),
    {
      message: `Unable to open session file ${missingA}; Unable to open session file ${missingB}`,
      code: 'ERR_MTS_OPEN',
      paths: [missingA, missingB],
    });
  assert.ok(data(channelFile(prefix, 1)).equals(s.expected(0, 0, 8000)), 'written before the error');

  const alone = path.join(s.dir, 'z_');
  assert.throws(() => extract(...extractArgs({ files: [missingA], prefix: alone, selection: [1] })),
    { message: `Unable to open session file ${missingA}`, code: 'ERR_MTS_OPEN', paths: [missingA] });
  const silent = data(channelFile(alone, 1));
  assert.equal(silent.length, 24000);
  assert.ok(silent.every((b) => b === 0));
});

test('a session file that is a folder or a FIFO refuses the call before any file is created', async (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 1, bits: 24 }] });
  const folder = path.join(s.dir, 'folder.WAV');
  fs.mkdirSync(folder);
  const fifo = path.join(s.dir, 'fifo.WAV');
  const made = spawnSync('mkfifo', [fifo]);
  const cases = [[folder, 'a folder']];
  if (made.status === 0) cases.push([fifo, 'a FIFO']);
  for (const [file, kind] of cases) {
    await t.test(kind, () => {
      const prefix = path.join(s.dir, `${path.basename(file)}_`);
      assert.throws(() => extract(...extractArgs({ files: [...s.files, file], prefix, selection: [1] })), {
        message: `Unable to open session file ${file}: it is ${kind}, not a regular file`,
        code: 'ERR_MTS_OPEN',
        path: file,
      });
      // The session files are opened before the first channel file is created.
      assert.equal(fs.existsSync(channelFile(prefix, 1)), false);
    });
  }
});

test('the control block: counters that end at the files written, and a cancel request', async (t) => {
  const { createControl, readProgress, requestCancel } = require('../lib/engine/engine-control.js');
  const s = buildTestSession(t, { channels: 8, frames: 20000, tracks: [{ channels: 4, bits: 24 }] });
  await t.test('bytes written are the sizes of the channel files, frames done the window', () => {
    const control = createControl();
    const prefix = path.join(s.dir, 'ctl_');
    extract(...extractArgs({ files: s.files, prefix, window: [0, 3], selection: [1, 0, 1, 1] }), control);
    const sizes = [1, 3, 4].map((n) => fs.statSync(channelFile(prefix, n)).size);
    assert.deepEqual(readProgress(control), { bytesWritten: sizes.reduce((a, b) => a + b), framesDone: 24000 });
    assert.ok(data(channelFile(prefix, 3)).equals(s.expected(2, 0, 24000)), 'the same bytes as without it');
  });
  await t.test('a cancel request stops the call with ERR_MTS_CANCELLED and leaves its files', () => {
    const control = createControl();
    requestCancel(control);
    const prefix = path.join(s.dir, 'cancel_');
    assert.throws(() => extract(...extractArgs({ files: s.files, prefix, window: [0, 3], selection: [1] }), control),
      { message: 'cancelled', code: 'ERR_MTS_CANCELLED' });
    assert.deepEqual(readProgress(control), { bytesWritten: 44, framesDone: 0 });
    assert.ok(fs.existsSync(channelFile(prefix, 1)));
  });
  await t.test('anything but a BigInt64Array of three slots is refused before any file', () => {
    const folder = tmpDir(t);
    const prefix = path.join(folder, 'bad_');
    for (const control of [new Int32Array(new SharedArrayBuffer(12)), new BigInt64Array(2), 'control']) {
      assert.throws(() => extract(...extractArgs({ files: s.files, prefix, selection: [1] }), control),
        { message: 'control must be a BigInt64Array of at least 3 elements' });
    }
    assert.deepEqual(fs.readdirSync(folder), []);
  });
});

test('an existing channel file refuses the call and stays untouched', (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 2, bits: 24 }] });
  const prefix = path.join(s.dir, 'again_');
  fs.writeFileSync(channelFile(prefix, 2), 'earlier take');
  assert.throws(() => extract(...extractArgs({ files: s.files, prefix, selection: [1, 1] })),
    { message: `Refusing to overwrite existing file ${channelFile(prefix, 2)}`, code: 'ERR_MTS_EXISTS', path: channelFile(prefix, 2) });
  assert.equal(fs.readFileSync(channelFile(prefix, 2), 'utf8'), 'earlier take');
  assert.ok(!fs.existsSync(channelFile(prefix, 1)));

  // The second of two identical calls.
  const twice = path.join(s.dir, 'twice_');
  extract(...extractArgs({ files: s.files, prefix: twice, selection: [1] }));
  const first = fs.readFileSync(channelFile(twice, 1));
  assert.throws(() => extract(...extractArgs({ files: s.files, prefix: twice, selection: [1] })),
    /^Error: Refusing to overwrite existing file/);
  assert.ok(fs.readFileSync(channelFile(twice, 1)).equals(first));
});

test('a channel file that cannot be created refuses the call', (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 1, bits: 24 }] });
  const prefix = path.join(s.dir, 'no-such-folder', 'x_');
  assert.throws(() => extract(...extractArgs({ files: s.files, prefix, selection: [1] })),
    { message: `Unable to create channel file ${channelFile(prefix, 1)}: No such file or directory`, code: 'ERR_MTS_OPEN', path: channelFile(prefix, 1) });
});

/** 256 paths as long as the system opens, of control bytes, which JSON.stringify writes six bytes to one. */
const LONGEST_SESSION_FILES = JSON.stringify(Array(256).fill('\x01'.repeat(MAX_PATH_BYTES)));
/** With "Channel-1.WAV" one byte longer than the system's longest path. */
const LONG_PREFIX = `/${'p'.repeat(MAX_PATH_BYTES - 'Channel-1.WAV'.length)}`;

test('refusals name the argument and its value, and write nothing', async (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 1, bits: 24 }] });
  const cases = [
    [{ threads: 0 }, 'threads must be 1 to 64 (got 0)'],
    [{ threads: 65 }, 'threads must be 1 to 64 (got 65)'],
    [{ session_ch: 33 }, 'session_ch must be 1 to 32 (got 33)'],
    [{ session_files: JSON.stringify(Array(300).fill('x')) }, 'session_files must hold at most 256 paths (got 300)'],
    // 256 of the longest paths in their longest JSON form fit; one byte more does not.
    [{ session_files: `${LONGEST_SESSION_FILES} ` }, `session_files is longer than ${Buffer.byteLength(LONGEST_SESSION_FILES)} bytes`],
    [{ selected_ch: JSON.stringify(Array(33).fill(1)) }, 'selected_ch must hold at most 32 values (got 33)'],
    [{ window: [70, 10] }, 'time_limit end must not be before its start (got [70,10])'],
    [{ window: [5] }, 'time_limit end must not be before its start (got [5])'],
    [{ window: [0, 200000] }, 'time_limit [0,200000] at sample_rate 8000 gives 4800000000 data bytes; ' +
      'a channel file holds 0 to 4294967258'],
    [{ time_limit: '[-1,1]' }, 'time_limit start must not be negative (got [-1,1])'],
    [{ sample_rate: 0 }, 'sample_rate must be 1 to 1000000 (got 0)'],
    [{ sample_rate: 1536000 }, 'sample_rate must be 1 to 1000000 (got 1536000)'],
    [{ threads: 8.7 }, 'threads must be an integer from 1 to 64 (got 8.7)'],
    [{ threads: 2 ** 32 + 8 }, 'threads must be an integer from 1 to 64 (got 4294967304)'],
    [{ session_ch: NaN }, 'session_ch must be an integer from 1 to 32 (got NaN)'],
    [{ sample_rate: Infinity }, 'sample_rate must be an integer from 1 to 1000000 (got Infinity)'],
    [{ mono_stereo: 1e20 }, 'mono_stereo must be an integer from -2147483648 to 2147483647 ' +
      '(got 100000000000000000000)'],
    [{ prefix: LONG_PREFIX }, `out_files gives a channel file name longer than ${MAX_PATH_BYTES} bytes (got ${MAX_PATH_BYTES + 1}): ${LONG_PREFIX}Channel-1.WAV`],
  ];
  for (const [o, message] of cases) {
    await t.test(message, () => {
      const folder = tmpDir(t);
      const prefix = o.prefix ?? path.join(folder, 'r_');
      assert.throws(() => extract(...extractArgs({ files: s.files, selection: [1], ...o, prefix })),
        { message, code: 'ERR_MTS_LIMIT' });
      assert.deepEqual(fs.readdirSync(folder), []);
    });
  }
});

test('a session list of 256 of the longest paths in their longest JSON form is read whole', (t) => {
  // Each path is one name longer than a file name may be, so none opens: the
  // error lists all 256 as the engine read them, and the channel file is there.
  const prefix = path.join(tmpDir(t), 'r_');
  assert.throws(() => extract(...extractArgs({ session_files: LONGEST_SESSION_FILES, prefix, selection: [1] })), (err) => {
    assert.equal(err.code, 'ERR_MTS_OPEN');
    assert.deepEqual(err.paths, JSON.parse(LONGEST_SESSION_FILES));
    return true;
  });
  assert.ok(fs.existsSync(channelFile(prefix, 1)));
});

test('large: extraction across the boundary of a two-file session', largeTests, async (t) => {
  const { expectedChannel } = require('./helpers/session.js');
  const dir = tmpDir(t);
  // 8 channels at 48 kHz: file 1 holds 134,215,680 frames (2,796.16 s). Two
  // mono inputs (16 and 24-bit) fill channels 1 and 2.
  const large = await largeSession();
  const { rate, files } = large;
  assert.equal(files.length, 2);
  assert.equal(fs.statSync(files[0]).size, 4294934528);

  // 2,794 s to 2,808 s: the end of file 1, the start of file 2 and the
  // recording's end at 2,806.16 s.
  const session = { frames: large.frames, tracks: large.tracks };
  for (const threads of [1, 3, 8, 64]) {
    const prefix = path.join(dir, `out${threads}_`);
    extract(rate, 8, threads, JSON.stringify(files), JSON.stringify([prefix]), 0, '[2794,2808]', '[1,1,1]');
    for (let c = 0; c < 3; c++) {
      const got = data(channelFile(prefix, c + 1));
      assert.equal(got.length, 3 * 14 * rate);
      assert.ok(got.equals(expectedChannel(session, c, 2794 * rate, 14 * rate)), `channel ${c + 1}, ${threads} workers`);
      fs.rmSync(channelFile(prefix, c + 1));
    }
  }
});

test("the library's longest window fits the engine's limit and the RIFF size with its bext and iXML chunks", (t) => {
  const s = buildTestSession(t, { channels: 8, frames: 8000, tracks: [{ channels: 1, bits: 24 }] });
  const folder = tmpDir(t);
  let engineMaxDataBytes;
  try {
    extract(...extractArgs({ files: s.files, selection: [1], window: [0, 2 ** 31 - 1], prefix: path.join(folder, 'r_') }));
  } catch (err) {
    engineMaxDataBytes = Number(/a channel file holds 0 to (\d+)$/.exec(err.message)[1]);
  }
  const { MAX_WINDOW_SAMPLES } = require('../lib/jobs/extract');
  const { BEXT_CHUNK_BYTES } = require('../lib/formats/bext');
  const { IXML_CHUNK_BYTES } = require('../lib/formats/ixml');
  const trailing = BEXT_CHUNK_BYTES + IXML_CHUNK_BYTES;
  const dataBytes = MAX_WINDOW_SAMPLES * 3;
  assert.ok(dataBytes <= engineMaxDataBytes, `${dataBytes} > ${engineMaxDataBytes}`);
  assert.ok(36 + dataBytes + (dataBytes % 2) + trailing <= 0xffffffff);
  assert.ok(36 + (dataBytes + 3) + ((dataBytes + 3) % 2) + trailing > 0xffffffff, 'one sample more would not fit');
});
