// Session logs decoded from bytes written by hand, and sessions read from
// disk: checked against their files, and recovered from the files when the
// log is missing, damaged or disagrees with them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { decodeSessionLog, readSessionLog, verifySession, extract } = require('..');
const { MIN_SAMPLE_RATE, MAX_SAMPLE_RATE } = require('../lib/formats/geometry');
const { formatInfo } = require('../lib/common/format');
const engineFacts = require('../src/shared/engine-facts.json');
const { tmpDir, testSample, windowsLacks } = require('./helpers/fixtures.js');
const { logBytes, headerBlock, writeHandSession } = require('./helpers/package-fixtures.js');

const FULL_FILE_SLOT = 1073717248; // (4,294,901,760 − 32,768) / 4
const FULL_FILE_DATA = 4294901760;

/** File slots: the given ones first, `last` in slot 255. */
function slots(list, last) {
  const s = new Array(256).fill(0);
  list.forEach((v, i) => { s[i] = v; });
  if (last !== undefined) s[255] = last;
  return s;
}

test('decodeSessionLog reads a one-file log', () => {
  // 32 channels at 48 kHz, 480,000 frames, markers at 10 s and 20 s.
  const log = decodeSessionLog(logBytes({
    logWord: 0x1234, channels: 32, rate: 48000, fileCount: 1, markerFrames: [480000, 960000], logFrames: 479744,
    fileSlots: slots([15351808], 480000), name: 'Friday gig',
  }));
  assert.deepEqual(log.errors, []);
  assert.equal(log.logWord, 0x1234);
  assert.equal(log.channels, 32);
  assert.equal(log.sampleRate, 48000);
  assert.equal(log.fileCount, 1);
  assert.equal(log.logFrames, 479744);
  assert.deepEqual(log.fileDataBytes, [61440000]);
  assert.equal(log.frames, 480000);
  assert.deepEqual(log.markers, [{ index: 1, frame: 480000, seconds: 10 }, { index: 2, frame: 960000, seconds: 20 }]);
  assert.equal(log.name, 'Friday gig');
  assert.equal(log.records, 1);
});

test('decodeSessionLog reads a two-file log and an 18-byte name', () => {
  // 32 channels, 40,000,000 frames: a full file and a last file of 6,446,336 frames.
  const log = decodeSessionLog(logBytes({
    channels: 32, rate: 48000, fileCount: 2, logFrames: 39999744,
    fileSlots: slots([FULL_FILE_SLOT, (825131008 - 32768) / 4], 6446336), name: 'eighteen-byte-name',
  }));
  assert.deepEqual(log.errors, []);
  assert.deepEqual(log.fileDataBytes, [FULL_FILE_DATA, 825131008]);
  assert.equal(log.frames, 40000000);
  assert.equal(log.name, 'eighteen-byte-name');
  assert.deepEqual(log.markers, []);
});

test('decodeSessionLog says why a log is not valid', () => {
  const good = { channels: 8, rate: 48000, fileCount: 1, logFrames: 0, fileSlots: slots([0], 1024) };
  const cases = [
    { name: 'too short', bytes: Buffer.alloc(100), error: /100 bytes long; a session log has 2048/ },
    { name: 'words 0 and 3 differ', bytes: logBytes({ ...good, logWord: 1, logWordCopy: 2 }), error: /words 0 and 3 differ/ },
    { name: 'no channels', bytes: logBytes({ ...good, channels: 0 }), error: /channel count 0/ },
    { name: 'no files', bytes: logBytes({ ...good, fileCount: 0 }), error: /file count 0/ },
    { name: 'rate 0', bytes: logBytes({ ...good, rate: 0 }), error: /sample rate 0/ },
    { name: 'a first file that is not full', bytes: logBytes({ ...good, fileCount: 2, fileSlots: slots([5, 0], 1024) }), error: /file slot 0 is 5/ },
    { name: 'slot 255 disagrees', bytes: logBytes({ ...good, fileSlots: slots([0], 999) }), error: /slot 255/ },
    { name: 'word 6 disagrees', bytes: logBytes({ ...good, logFrames: 77 }), error: /word 6/ },
  ];
  for (const c of cases) {
    const log = decodeSessionLog(c.bytes);
    assert.ok(log.errors.length > 0, c.name);
    assert.match(log.errors.join('; '), c.error, c.name);
  }
  assert.equal(decodeSessionLog(Buffer.concat([logBytes(good), logBytes(good)])).records, 2);
});

/** A one-file, 8-channel hand-made session of 3 blocks (3,072 frames). */
function handSession(t, options = {}) {
  const dir = path.join(tmpDir(t), 'REC001');
  const made = writeHandSession(dir, { blocks: 3, markerFrames: [48000, 96000], sampleFn: (c, f) => testSample(9, c, f, 24), ...options });
  return { dir, ...made };
}

test('readSessionLog describes a session whose files match its log', async (t) => {
  const { dir, frames } = handSession(t);
  for (const where of [dir, path.join(dir, 'SE_LOG.BIN'), path.join(dir, '00000001.WAV')]) {
    const info = await readSessionLog(where);
    assert.equal(info.folder, dir);
    assert.equal(info.source, 'log');
    assert.equal(info.recovered, false);
    assert.deepEqual(info.problems, []);
    assert.equal(info.channels, 8);
    assert.equal(info.sampleRate, 48000);
    assert.equal(info.frames, frames);
    assert.equal(info.durationSeconds, frames / 48000);
    assert.equal(info.name, 'hand');
    assert.equal(info.logWord, 5);
    assert.deepEqual(info.markers.map((m) => [m.index, m.frame, m.seconds]), [[1, 48000, 1], [2, 96000, 2]]);
    assert.equal(info.fileCount, 1);
    assert.equal(info.files.length, 1);
    assert.deepEqual(
      { ...info.files[0], header: undefined },
      { number: 1, name: '00000001.WAV', path: path.join(dir, '00000001.WAV'), exists: true, usable: true, sizeBytes: 32768 * 4, expectedSizeBytes: 32768 * 4, dataBytes: 32768 * 3, startFrame: 0, frames, header: undefined },
    );
  }
});

test('readSessionLog tells a file cut short by its header from the first byte the header announces past its end', async (t) => {
  // The header's data size against the bytes the file holds, in a session recovered from its files:
  // as many is whole, one more is cut off.
  for (const [extra, codes] of [[0, []], [1, ['file-truncated']]]) {
    const { dir, dataBytes } = handSession(t);
    fs.rmSync(path.join(dir, 'SE_LOG.BIN'));
    const file = path.join(dir, '00000001.WAV');
    const fd = fs.openSync(file, 'r+');
    const size = Buffer.alloc(4);
    size.writeUInt32LE(dataBytes + extra);
    for (const at of [508, 32256 + 508]) fs.writeSync(fd, size, 0, 4, at);
    fs.closeSync(fd);
    const info = await readSessionLog(dir);
    assert.equal(info.source, 'files');
    assert.deepEqual(info.files[0].header.dataBytes, dataBytes + extra, `announced ${extra} byte(s) past the data`);
    assert.deepEqual(info.problems.map((p) => p.code).filter((c) => c === 'file-truncated'), codes, `announced ${extra} byte(s) past the data`);
    assert.equal(info.files[0].dataBytes, dataBytes);
  }
});

test('a file before the last that holds more than a full file is read as full and reported once, by the reader and so by verify', async (t) => {
  const dir = path.join(tmpDir(t), 'REC001');
  fs.mkdirSync(dir);
  // A sparse first file one block longer than a full one, then a last file of one block.
  const first = path.join(dir, '00000001.WAV');
  fs.writeFileSync(first, headerBlock({ channels: 8, rate: 48000, dataBytes: FULL_FILE_DATA }));
  fs.truncateSync(first, 32768 + FULL_FILE_DATA + 32768);
  fs.writeFileSync(path.join(dir, '00000002.WAV'), Buffer.concat([headerBlock({ channels: 8, rate: 48000, dataBytes: 32768 }), Buffer.alloc(32768)]));
  const info = await readSessionLog(dir);
  assert.equal(info.source, 'files');
  assert.equal(info.files[0].dataBytes, FULL_FILE_DATA);
  const gap = { code: 'file-gap', message: `00000001.WAV: holds ${FULL_FILE_DATA + 32768} bytes of sample data; a file before the last holds ${FULL_FILE_DATA}`, file: first };
  assert.deepEqual(info.problems.filter((p) => p.file === first), [gap]);
  const check = await verifySession(dir);
  assert.deepEqual(check.findings.filter((f) => f.code === 'file-gap'), [gap]);
  assert.equal(check.headerBlocks, undefined, 'verifySession gives what it always gave');
});

test('readSessionLog reports a session that does not match its log and recovers it from the files', async (t) => {
  const cases = [
    {
      name: 'no log (power loss before it was written)',
      damage: (dir) => fs.rmSync(path.join(dir, 'SE_LOG.BIN')),
      codes: ['log-missing'],
      frames: 3072,
      name0: '',
    },
    {
      name: 'last file cut short inside its second block',
      damage: (dir) => fs.truncateSync(path.join(dir, '00000001.WAV'), 32768 + 32768 + 1000),
      codes: ['file-short', 'file-truncated'],
      frames: 1024 + Math.floor(1000 / 32),
      name0: 'hand',
    },
    {
      name: 'a log that is not a session log',
      damage: (dir) => fs.writeFileSync(path.join(dir, 'SE_LOG.BIN'), Buffer.alloc(2048, 0xab)),
      codes: ['log-invalid'],
      frames: 3072,
      name0: '',
    },
    {
      name: 'a log appended twice keeps its first record',
      damage: (dir) => fs.appendFileSync(path.join(dir, 'SE_LOG.BIN'), Buffer.alloc(2048)),
      codes: ['log-records'],
      frames: 3072,
      name0: 'hand',
      source: 'log',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { dir } = handSession(st);
      c.damage(dir);
      const info = await readSessionLog(dir);
      assert.deepEqual(info.problems.map((p) => p.code), c.codes);
      for (const p of info.problems) assert.equal(typeof p.message, 'string');
      assert.equal(info.source, c.source || 'files');
      assert.equal(info.recovered, info.source === 'files');
      assert.equal(info.channels, 8);
      assert.equal(info.sampleRate, 48000);
      assert.equal(info.frames, c.frames);
      assert.equal(info.name, c.name0);
    });
  }
});

/** Writes `rate` into both copies of a session file's wave header. */
function setHeaderRate(file, rate) {
  const fd = fs.openSync(file, 'r+');
  const word = Buffer.alloc(4);
  word.writeUInt32LE(rate);
  for (const copy of [0, 32256]) fs.writeSync(fd, word, 0, 4, copy + 24);
  fs.closeSync(fd);
}

test('a session recovered from its files takes only a session\'s sample rate from their headers; extract refuses one without it', async (t) => {
  const cases = [
    { rate: MIN_SAMPLE_RATE, usable: true },
    { rate: MAX_SAMPLE_RATE, usable: true },
    { rate: MAX_SAMPLE_RATE + 1, usable: false },
    { rate: 2 ** 32 - 1, usable: false },
    { rate: 2 ** 32 - 1, usable: false, keepLog: true },
  ];
  for (const c of cases) {
    await t.test(`${c.rate} Hz${c.keepLog ? ', with a log of 48000 Hz' : ''}`, async (st) => {
      const { dir, frames } = handSession(st);
      if (!c.keepLog) fs.rmSync(path.join(dir, 'SE_LOG.BIN'));
      setHeaderRate(path.join(dir, '00000001.WAV'), c.rate);
      const info = await readSessionLog(dir);
      assert.equal(info.source, 'files');
      assert.equal(info.sampleRate, c.rate);
      assert.equal(info.files[0].usable, c.usable);
      assert.equal(info.frames, c.usable ? frames : 0);
      if (c.usable) {
        assert.deepEqual(info.problems.map((p) => p.code), ['log-missing']);
        return;
      }
      assert.deepEqual(info.problems.map((p) => p.code), [...(c.keepLog ? [] : ['log-missing']), 'file-header']);
      const rateProblem = c.keepLog ? /00000001\.WAV has 8 channels at 4294967295 Hz; the log says 8 channels at 48000 Hz/
        : new RegExp(`00000001\\.WAV gives a sample rate of ${c.rate} Hz, outside the 1 to 1000000 Hz of a session; it is left out`);
      assert.match(info.problems[info.problems.length - 1].message, rateProblem);
      const out = path.join(dir, '..', 'tracks');
      for (const dryRun of [true, false]) {
        await assert.rejects(extract({ session: dir, out, dryRun }), (err) => {
          assert.equal(err.code, 'ERR_MTS_WINDOW');
          assert.match(err.message, /the session holds no audio: /);
          assert.match(err.message, rateProblem);
          return true;
        });
      }
      assert.equal(fs.existsSync(out), false, 'nothing written');
    });
  }
  await t.test('a first file of another rate gives way to a later one with a session\'s rate', async (st) => {
    const { dir, frames } = handSession(st);
    fs.rmSync(path.join(dir, 'SE_LOG.BIN'));
    fs.copyFileSync(path.join(dir, '00000001.WAV'), path.join(dir, '00000002.WAV'));
    setHeaderRate(path.join(dir, '00000001.WAV'), 2 ** 32 - 1);
    const info = await readSessionLog(dir);
    assert.equal(info.sampleRate, 48000);
    assert.deepEqual(info.problems.map((p) => p.code), ['log-missing', 'file-header']);
    assert.match(info.problems[1].message, /^00000001\.WAV gives a sample rate of 4294967295 Hz/);
    assert.deepEqual(info.files.map((f) => f.usable), [false, true]);
    assert.equal(info.frames, FULL_FILE_DATA / 32 + frames);
  });
});

test('readSessionLog reads a second session file that the log does not list', async (t) => {
  const { dir } = handSession(t);
  const data = Buffer.alloc(32768);
  fs.writeFileSync(path.join(dir, '00000002.WAV'), Buffer.concat([headerBlock({ channels: 8, rate: 48000, dataBytes: data.length }), data]));
  const info = await readSessionLog(dir);
  assert.equal(info.source, 'files');
  assert.deepEqual(info.problems.map((p) => p.code), ['file-extra', 'file-gap']);
  // File 2 starts where a full file 1 would end: 4,294,901,760 / 32 frames.
  assert.equal(info.files[1].startFrame, FULL_FILE_DATA / 32);
  assert.equal(info.frames, FULL_FILE_DATA / 32 + 1024);
});

test('readSessionLog reads a two-file session (file 1 a sparse full file) and recovers it without its log', async (t) => {
  const dir = tmpDir(t);
  fs.writeFileSync(path.join(dir, '00000001.WAV'), headerBlock({ channels: 8, rate: 48000, dataBytes: FULL_FILE_DATA }));
  fs.truncateSync(path.join(dir, '00000001.WAV'), 32768 + FULL_FILE_DATA);
  const last = 5 * 32768;
  fs.writeFileSync(path.join(dir, '00000002.WAV'), Buffer.concat([headerBlock({ channels: 8, rate: 48000, dataBytes: last }), Buffer.alloc(last)]));
  const lastFrames = last / 32;
  fs.writeFileSync(path.join(dir, 'SE_LOG.BIN'), logBytes({
    channels: 8, rate: 48000, fileCount: 2, logFrames: (FULL_FILE_SLOT + (last - 32768) / 4) / 8,
    fileSlots: slots([FULL_FILE_SLOT, (last - 32768) / 4], lastFrames),
  }));
  const info = await readSessionLog(dir);
  assert.deepEqual(info.problems, []);
  assert.equal(info.source, 'log');
  // The log counts each full file one block short: 131,069 blocks of 1,024 frames, then the last file;
  // the recording is the audio the files hold, as it is without the log.
  assert.equal(info.logFrames, 131069 * 1024 + lastFrames);
  assert.equal(info.frames, FULL_FILE_DATA / 32 + lastFrames);
  assert.match(formatInfo(info), /^Length .*\(134,220,800 frames\)\n {10}the log counts 134,219,776: one block less for each full file than the files hold$/m);
  assert.deepEqual(info.files.map((f) => [f.startFrame, f.frames]), [[0, FULL_FILE_DATA / 32], [FULL_FILE_DATA / 32, lastFrames]]);

  fs.rmSync(path.join(dir, 'SE_LOG.BIN'));
  const recovered = await readSessionLog(dir);
  assert.equal(recovered.source, 'files');
  assert.equal(recovered.frames, FULL_FILE_DATA / 32 + lastFrames);
  assert.equal(recovered.logFrames, null);
});

test('readSessionLog refuses a folder that holds no readable session', async (t) => {
  const cases = [
    { name: 'an empty folder', make: () => {}, message: /not a readable session: no SE_LOG\.BIN in the folder; no session files \(00000001\.WAV …\)/ },
    {
      name: 'a log whose files are gone',
      make: (dir) => { writeHandSession(dir, { sampleFn: () => 0 }); fs.rmSync(path.join(dir, '00000001.WAV')); },
      message: /none of the 1 session file that the log lists is in the folder/,
    },
    {
      name: 'session files without a wave header and no log',
      make: (dir) => fs.writeFileSync(path.join(dir, '00000001.WAV'), Buffer.alloc(40000, 1)),
      message: /\(00000001\.WAV\) have no readable wave header/,
    },
  ];
  for (const c of cases) {
    const dir = tmpDir(t);
    c.make(dir);
    await assert.rejects(readSessionLog(dir), (err) => {
      assert.equal(err.code, 'ERR_MTS_NOT_SESSION', c.name);
      assert.match(err.message, c.message, c.name);
      return true;
    });
  }
  const dir = tmpDir(t);
  await assert.rejects(readSessionLog(path.join(dir, 'nowhere')), { code: 'ERR_MTS_IO', message: /no such file or folder/ });
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'x');
  await assert.rejects(readSessionLog(path.join(dir, 'notes.txt')), { code: 'ERR_MTS_NOT_SESSION' });
});

test('the log reader takes the engine\'s sample-rate range: its top reads, one above it reads as damaged', () => {
  // The engine's kMinSampleRate and kMaxSampleRate are written from the same facts file.
  const constant = (name) => {
    const fact = engineFacts.numbers[name.charAt(1).toLowerCase() + name.slice(2)];
    assert.ok(fact, `${name} in src/shared/engine-facts.json`);
    return fact.value;
  };
  assert.deepEqual([MIN_SAMPLE_RATE, MAX_SAMPLE_RATE], [constant('kMinSampleRate'), constant('kMaxSampleRate')]);
  const log = (rate) => decodeSessionLog(logBytes({ channels: 8, rate, fileCount: 1, logFrames: 0, fileSlots: slots([0], 1024) }));
  assert.deepEqual(log(MIN_SAMPLE_RATE).errors, []);
  assert.deepEqual(log(MAX_SAMPLE_RATE).errors, []);
  for (const rate of [MIN_SAMPLE_RATE - 1, MAX_SAMPLE_RATE + 1, 1536000]) {
    assert.match(log(rate).errors.join('; '), new RegExp(`sample rate ${rate} \\(1 to 1000000 Hz expected\\)`));
  }
});

test('readSessionLog reads only regular files: a log or session file that is a FIFO, a device or a folder is refused before any read', { timeout: 20000 }, async (t) => {
  const cases = [
    { name: 'SE_LOG.BIN is a FIFO', target: 'SE_LOG.BIN', make: (p) => spawnSync('mkfifo', [p]).status === 0, message: /cannot read session log .*SE_LOG\.BIN: not a regular file \(a FIFO/ },
    { name: 'SE_LOG.BIN is a link to /dev/zero', target: 'SE_LOG.BIN', make: (p) => fs.symlinkSync('/dev/zero', p), message: /cannot read session log .*SE_LOG\.BIN: not a regular file \(a character device\)/ },
    { name: 'SE_LOG.BIN is a folder', target: 'SE_LOG.BIN', make: (p) => fs.mkdirSync(p), message: /cannot read session log .*SE_LOG\.BIN: not a regular file \(a folder\)/ },
    { name: '00000001.WAV is a FIFO', target: '00000001.WAV', make: (p) => spawnSync('mkfifo', [p]).status === 0, message: /cannot read session file .*00000001\.WAV: not a regular file \(a FIFO/ },
    { name: '00000001.WAV is a link to /dev/zero', target: '00000001.WAV', make: (p) => fs.symlinkSync('/dev/zero', p), message: /cannot read session file .*00000001\.WAV: not a regular file \(a character device\)/ },
  ];
  // Windows has a folder to refuse, but neither FIFOs nor links to devices.
  const lacks = windowsLacks('FIFOs or symbolic links (none that wine can make)');
  if (lacks) t.diagnostic(`only the folder case runs: ${lacks}`);
  for (const c of cases) {
    if (lacks && !c.name.endsWith('a folder')) continue;
    const { dir } = handSession(t);
    const file = path.join(dir, c.target);
    fs.rmSync(file);
    if (c.make(file) === false) continue;
    await assert.rejects(readSessionLog(dir), (err) => {
      assert.equal(err.code, 'ERR_MTS_IO', c.name);
      assert.match(err.message, c.message, c.name);
      return true;
    }, c.name);
  }
});

test('readSessionLog reads only the first record of a long log, and counts them all', async (t) => {
  const { dir } = handSession(t);
  const records = 5000;
  fs.truncateSync(path.join(dir, 'SE_LOG.BIN'), records * 2048 + 100);
  const info = await readSessionLog(dir);
  assert.equal(info.source, 'log');
  assert.equal(info.log.records, records);
  assert.deepEqual(info.problems.map((p) => [p.code, p.message]), [['log-records', `SE_LOG.BIN is ${records * 2048 + 100} bytes long, not 2048; its first record was used`]]);
});
