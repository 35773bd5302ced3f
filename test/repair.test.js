// verify and repair: a table of sessions cut off at many offsets and with
// their logs missing, damaged or stale. After a repair the session is sound,
// every channel extracts as it did before the repair (and as the uncut
// recording began), and undo restores every byte; sessions that cannot be
// repaired safely are refused with nothing changed.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { verifySession } = require('../lib/verify');
const { repairSession, undoRepair, encodeSessionLog } = require('../lib/repair');
const { tmpDir, testSample, writeWav } = require('./helpers/fixtures.js');
const { runCli, headerBlock, readChannelFile } = require('./helpers/package-fixtures.js');

const RATE = 8000;
const CHANNELS = 8;
const FRAME_BYTES = 4 * CHANNELS;

/** A built session of 3 s with markers at 0:01 and 0:02, and its channels extracted whole. */
async function original(dir) {
  const stem = writeWav(path.join(dir, 'a.wav'), { channels: 3, bits: 24, rate: RATE, frames: 3 * RATE, sampleFn: (c, f) => testSample(c, c, f, 24) });
  const folder = path.join(dir, 'ORIG');
  await mts.buildSession({ folder, tracks: [stem.path], name: 'Gig', markers: [1, 2], logWord: 7 });
  const tracks = await mts.extract({ session: folder, out: path.join(dir, 'orig-tracks'), channels: '1-3' });
  return { folder, samples: tracks.files.map((f) => readChannelFile(f.path).samples) };
}

/** Every file of a folder: name → bytes. */
function snapshot(folder) {
  return Object.fromEntries(fs.readdirSync(folder).sort().map((f) => [f, fs.readFileSync(path.join(folder, f))]));
}

async function channels(folder, out) {
  const r = await mts.extract({ session: folder, out, channels: '1-3' });
  return r.files.map((f) => readChannelFile(f.path).samples);
}

const DATA = 32768;
const cuts = [
  ['cut one block in', { size: DATA + 32768 }],
  ['cut inside a frame', { size: DATA + 32768 + 5 }],
  ['cut at 100,003 bytes', { size: 100003 }],
  ['cut at 250,000 bytes', { size: 250000 }],
  ['cut at 417,795 bytes', { size: 417795 }],
  ['cut one byte short', { size: DATA + 786432 - 1 }],
  ['cut before the second marker, no log', { size: 200000, log: 'none' }],
  ['cut, log cut short', { size: 300000, log: 'short' }],
  ['cut, log written twice', { size: 300000, log: 'twice' }],
  ['whole file, no log', { log: 'none' }],
  ['whole file, log with garbage words', { log: 'garbage' }],
];

test('repair makes cut-off sessions sound, keeps what they hold, and undo restores every byte', async (t) => {
  const dir = tmpDir(t);
  const orig = await original(dir);
  const logBytes = fs.readFileSync(path.join(orig.folder, 'SE_LOG.BIN'));
  for (const [i, [what, cut]] of cuts.entries()) {
    const folder = path.join(dir, `CUT${i}`);
    fs.cpSync(orig.folder, folder, { recursive: true });
    const file = path.join(folder, '00000001.WAV');
    if (cut.size !== undefined) fs.truncateSync(file, cut.size);
    const log = path.join(folder, 'SE_LOG.BIN');
    if (cut.log === 'none') fs.rmSync(log);
    if (cut.log === 'short') fs.writeFileSync(log, logBytes.subarray(0, 1000));
    if (cut.log === 'twice') fs.writeFileSync(log, Buffer.concat([logBytes, logBytes]));
    if (cut.log === 'garbage') {
      const g = Buffer.from(logBytes);
      g.writeUInt32LE(99, 4);
      fs.writeFileSync(log, g);
    }
    const before = snapshot(folder);
    assert.equal((await verifySession(folder)).sound, false, `${what}: verify finds the problem`);
    const beforeTracks = await channels(folder, path.join(dir, `before${i}`));

    const dry = await repairSession(folder, { dryRun: true });
    assert.ok(dry.changes.length > 0, what);
    assert.deepEqual(snapshot(folder), before, `${what}: a dry run changes nothing`);

    const r = await repairSession(folder);
    assert.equal(r.backup, path.join(folder, 'mtsession-repair-backup.json'));
    const check = await verifySession(folder);
    assert.deepEqual(check.findings, [], `${what}: sound after the repair`);
    const info = await mts.readSessionLog(folder);
    assert.equal(info.source, 'log', what);
    // A log cut short has nothing left to keep: the name is then the folder's.
    const readable = cut.log !== 'none' && cut.log !== 'short';
    assert.equal(info.name, readable ? 'Gig' : `CUT${i}`, `${what}: the old log's name is kept where readable`);
    assert.equal(info.logWord, readable ? 7 : 0, `${what}: the old log's word is kept where readable`);
    const keptMarkers = [RATE, 2 * RATE].filter((m) => readable && m < info.frames);
    assert.deepEqual(info.markers.map((m) => m.frame), keptMarkers, `${what}: markers within the recording are kept`);
    const size = fs.statSync(file).size;
    assert.equal((size - DATA) % FRAME_BYTES, 0, `${what}: whole frames`);
    assert.ok(fs.readFileSync(file).subarray(DATA).equals(before['00000001.WAV'].subarray(DATA, size)), `${what}: no sample byte of a whole frame changed`);

    const afterTracks = await channels(folder, path.join(dir, `after${i}`));
    for (let c = 0; c < 3; c++) {
      assert.deepEqual(afterTracks[c], beforeTracks[c], `${what}: channel ${c + 1} extracts as before the repair`);
      assert.deepEqual(afterTracks[c], orig.samples[c].subarray(0, afterTracks[c].length), `${what}: channel ${c + 1} is the recording's beginning`);
    }

    await undoRepair(folder);
    assert.deepEqual(snapshot(folder), before, `${what}: undo restores every byte`);
  }
});

test('the log that repair writes is the builder\'s log, byte for byte', async (t) => {
  const dir = tmpDir(t);
  const orig = await original(dir);
  const info = await mts.readSessionLog(orig.folder);
  const encoded = encodeSessionLog({ logWord: 7, channels: CHANNELS, sampleRate: RATE, fileDataBytes: info.files.map((f) => f.dataBytes), markerFrames: [RATE, 2 * RATE], name: 'Gig' });
  assert.ok(encoded.equals(fs.readFileSync(path.join(orig.folder, 'SE_LOG.BIN'))));
  const r = await repairSession(orig.folder);
  assert.deepEqual([r.sound, r.changes], [true, []], 'a sound session is left alone');
  assert.deepEqual(fs.readdirSync(orig.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
});

test('sessions that cannot be repaired safely are refused with nothing changed', async (t) => {
  const dir = tmpDir(t);
  const data = Buffer.alloc(4 * 32768, 1);
  const block = (channels, dataBytes) => headerBlock({ channels, rate: RATE, dataBytes });
  const cases = [
    ['a missing file before the last', { '00000002.WAV': Buffer.concat([block(8, data.length), data]) }, /00000001\.WAV is missing/],
    ['a file before the last that is not full', { '00000001.WAV': Buffer.concat([block(8, data.length), data]), '00000002.WAV': Buffer.concat([block(8, data.length), data]) }, /every file before the last must be full/],
    ['less than one block of data', { '00000001.WAV': Buffer.concat([block(8, 1000), data.subarray(0, 1000)]) }, /less than one block/],
    ['header copies that differ beyond their sizes', { '00000001.WAV': (() => { const b = Buffer.concat([block(8, data.length), data]); b.writeUInt32LE(12345, 28); return b; })() }, /two copies of 00000001\.WAV's wave header differ in more than their size fields/],
    ['no session at all', { 'notes.txt': Buffer.from('x') }, /not a readable session/],
  ];
  for (const [i, [what, files, message]] of cases.entries()) {
    const folder = path.join(dir, `BAD${i}`);
    fs.mkdirSync(folder);
    for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
    const before = snapshot(folder);
    await assert.rejects(repairSession(folder), { code: 'ERR_MTS_REPAIR', message }, what);
    assert.deepEqual(snapshot(folder), before, `${what}: nothing changed`);
    const r = runCli(['repair', folder]);
    assert.equal(r.status, 1, `${what}: ${r.stderr}`);
    assert.match(r.stderr, /cannot repair the session safely: .*; nothing was changed/);
  }
});

test('verify, repair and repair --undo through the command line', async (t) => {
  const dir = tmpDir(t);
  const orig = await original(dir);
  const sound = runCli(['verify', orig.folder]);
  assert.deepEqual([sound.status, sound.stdout], [0, `${orig.folder}: the session is sound\n`]);
  assert.equal(runCli(['verify']).status, 2);
  const folder = path.join(dir, 'CUT');
  fs.cpSync(orig.folder, folder, { recursive: true });
  fs.truncateSync(path.join(folder, '00000001.WAV'), 200010);
  const before = snapshot(folder);
  const bad = runCli(['verify', folder]);
  assert.equal(bad.status, 1);
  assert.match(bad.stdout, /^.*CUT: \d+ problems\n {2}- 00000001\.WAV is 200010 bytes long; the log says 819200$/m);
  const json = JSON.parse(runCli(['verify', folder, '--json']).stdout);
  assert.equal(json.sound, false);
  // Each fact once: the header's size against the file's is told by file-truncated, not again by header-size.
  assert.deepEqual(json.findings.map((f) => f.code), ['file-short', 'file-truncated', 'partial-frame', 'marker-past-end', 'marker-past-end']);
  // info flags the markers that the cut left past the end.
  const info = runCli(['info', folder]);
  assert.match(info.stdout, /^ {12}1 {2}0:01 {2}\(frame 8,000\) {2}past the end of the recording$/m);
  assert.match(info.stdout, /^ {12}2 {2}0:02 {2}\(frame 16,000\) {2}past the end of the recording$/m);
  assert.deepEqual(JSON.parse(runCli(['info', folder, '--json']).stdout).markers.map((m) => m.pastEnd), [true, true]);
  assert.deepEqual(JSON.parse(runCli(['info', orig.folder, '--json']).stdout).markers.map((m) => m.pastEnd), [false, false]);
  assert.deepEqual(snapshot(folder), before, 'verify writes nothing');

  const dry = runCli(['repair', folder, '--dry-run']);
  assert.equal(dry.status, 0, dry.stderr);
  assert.match(dry.stdout, /^Repair would \(dry run: nothing was changed\):$/m);
  assert.match(dry.stdout, /^ {2}cut 00000001\.WAV from 200010 to 200000 bytes: 10 bytes of a partial last frame$/m);
  assert.deepEqual(snapshot(folder), before);
  const rep = runCli(['repair', folder]);
  assert.equal(rep.status, 0, rep.stderr);
  assert.match(rep.stdout, /^The session is sound now\.$/m);
  assert.equal(runCli(['verify', folder]).status, 0);
  const again = runCli(['repair', folder]);
  assert.equal(again.status, 1);
  assert.match(again.stderr, /mtsession-repair-backup\.json from an earlier repair is in the folder/);
  const undo = runCli(['repair', folder, '--undo']);
  assert.equal(undo.status, 0, undo.stderr);
  assert.deepEqual(snapshot(folder), before);
  const none = runCli(['repair', folder, '--undo']);
  assert.equal(none.status, 1);
  assert.match(none.stderr, /cannot undo a repair: there is no mtsession-repair-backup\.json in the folder/);

  // An undo refuses when the session changed after the repair.
  assert.equal(runCli(['repair', folder]).status, 0);
  const changed = path.join(folder, 'SE_LOG.BIN');
  fs.writeFileSync(changed, Buffer.alloc(2048));
  const refused = runCli(['repair', folder, '--undo']);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /SE_LOG\.BIN is not the log the repair wrote \(changed since the repair\); nothing was changed/);
});

test('a cut-off session of two files (the first full, sparse here) is repaired and undone', async (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'TWO');
  fs.mkdirSync(folder);
  const FULL = 0xffff0000;
  const first = path.join(folder, '00000001.WAV');
  fs.writeFileSync(first, headerBlock({ channels: 8, rate: 48000, dataBytes: FULL }));
  fs.truncateSync(first, 32768 + FULL);
  const second = path.join(folder, '00000002.WAV');
  fs.writeFileSync(second, Buffer.concat([headerBlock({ channels: 8, rate: 48000, dataBytes: FULL }), Buffer.alloc(100000 + 7, 1)]));
  const head = (f) => {
    const fd = fs.openSync(f, 'r');
    const b = Buffer.alloc(32768);
    fs.readSync(fd, b, 0, b.length, 0);
    fs.closeSync(fd);
    return b;
  };
  const before = { heads: [head(first), head(second)], sizes: [fs.statSync(first).size, fs.statSync(second).size], tail: fs.readFileSync(second).subarray(32768) };
  // The last seconds, up to the end of the audio that the files hold.
  const lastSeconds = async (out) => {
    const info = await mts.readSessionLog(folder);
    const r = await mts.extract({ session: info, out: path.join(dir, out), channels: 1, from: Math.floor(info.frames / 48000) });
    return { frames: info.frames, track: readChannelFile(r.files[0].path).samples };
  };
  const cut = await lastSeconds('before');
  assert.equal(cut.frames, FULL / 32 + Math.floor(100007 / 32));

  await repairSession(folder);
  // What extract gives is the same after the repair: the log's shorter count does not cut the last file's last block.
  const repaired = await lastSeconds('after');
  assert.equal(repaired.frames, cut.frames);
  assert.deepEqual(repaired.track, cut.track);
  assert.deepEqual((await verifySession(folder)).findings, []);
  const log = await mts.readSessionLog(folder);
  assert.deepEqual([log.source, log.fileCount, log.files[1].dataBytes], ['log', 2, 100000]);
  assert.deepEqual(head(first), before.heads[0], 'the full file is not touched');
  assert.equal(fs.statSync(second).size, 32768 + 100000);

  await undoRepair(folder);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', '00000002.WAV']);
  assert.deepEqual([head(first), head(second)], before.heads);
  assert.deepEqual([fs.statSync(first).size, fs.statSync(second).size], before.sizes);
  assert.ok(fs.readFileSync(second).subarray(32768).equals(before.tail));
});
