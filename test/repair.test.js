// verify and repair: a table of sessions cut off at many offsets and with
// their logs missing, damaged or stale. After a repair the session is sound,
// every channel extracts as it did before the repair (and as the uncut
// recording began), and undo restores every byte; sessions that cannot be
// repaired safely are refused with nothing changed. A repair or undo stopped
// or failing at any file-system call (through the table of calls repair
// makes) can always be finished and undone; names planted where repair
// writes are never written through.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const mts = require('..');
const { verifySession } = require('../lib/jobs/verify');
const { repairSession, undoRepair, fsOps } = require('../lib/jobs/repair');
const { encodeSessionLog } = require('../lib/formats/session-log');
const { tmpDir, testSample, windowsLacks, writeWav } = require('./helpers/fixtures.js');
const { runCli, headerBlock, readChannelFile, writeHandSession } = require('./helpers/package-fixtures.js');
const { faultOps, runWithFault } = require('./helpers/fault-ops.js');
const { main } = require('../lib/cli/cli');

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

/** Every file of a folder: name → bytes (a symlink: where it points). */
function snapshot(folder) {
  const entry = (p) => (fs.lstatSync(p).isSymbolicLink() ? `symlink to ${fs.readlinkSync(p)}` : fs.readFileSync(p));
  return Object.fromEntries(fs.readdirSync(folder).sort().map((f) => [f, entry(path.join(folder, f))]));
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
    ['a header rate outside a session\'s', { '00000001.WAV': Buffer.concat([headerBlock({ channels: 8, rate: 2000000, dataBytes: data.length + 7 }), data]) }, /sample rate outside the 1 to 1000000 Hz of a session/],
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
  // A stale log whose marker lies in the last block of the audio: past the log's count, within what the files hold.
  const held = FULL / 32 + Math.floor(100007 / 32);
  fs.writeFileSync(path.join(folder, 'SE_LOG.BIN'), encodeSessionLog({ logWord: 0, channels: 8, sampleRate: 48000, fileDataBytes: [FULL, 65536], markerFrames: [48000, held - 5], name: 'Two' }));
  const cut = await lastSeconds('before');
  assert.equal(cut.frames, held);

  await repairSession(folder);
  // What extract gives is the same after the repair: the log's shorter count does not cut the last file's last block.
  const repaired = await lastSeconds('after');
  assert.equal(repaired.frames, cut.frames);
  assert.deepEqual(repaired.track, cut.track);
  assert.deepEqual((await verifySession(folder)).findings, []);
  const log = await mts.readSessionLog(folder);
  assert.deepEqual([log.source, log.fileCount, log.files[1].dataBytes], ['log', 2, 100000]);
  assert.deepEqual(log.markers.map((m) => m.frame), [48000, held - 5], 'a marker within the audio the files hold is kept');
  assert.deepEqual(head(first), before.heads[0], 'the full file is not touched');
  assert.equal(fs.statSync(second).size, 32768 + 100000);

  await undoRepair(folder);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', '00000002.WAV', 'SE_LOG.BIN']);
  assert.deepEqual([head(first), head(second)], before.heads);
  assert.deepEqual([fs.statSync(first).size, fs.statSync(second).size], before.sizes);
  assert.ok(fs.readFileSync(second).subarray(32768).equals(before.tail));
});

/** A small one-file session cut off 9 bytes into a frame, its log stale (or gone): every kind of change repair makes. */
function cutSession(folder, { log }) {
  writeHandSession(folder, { channels: CHANNELS, rate: RATE, blocks: 3, name: 'Cut', markerFrames: [100], sampleFn: (c, f) => c * 1000 + f });
  fs.truncateSync(path.join(folder, '00000001.WAV'), 32768 + 2 * 32768 + 100 * FRAME_BYTES + 9);
  if (!log) fs.rmSync(path.join(folder, 'SE_LOG.BIN'));
  return folder;
}

test('a repair or an undo stopped or failing at any file-system call can still be finished and undone, with no file left over', async (t) => {
  const dir = tmpDir(t);
  const quick = faultOps({ sync: false }).ops;
  let copies = 0;
  // Copies keep the folder's name, which a log written without an old one takes.
  const copy = (from) => {
    const to = path.join(dir, `copy${copies++}`, path.basename(from));
    fs.cpSync(from, to, { recursive: true, verbatimSymlinks: true });
    return to;
  };
  for (const log of [true, false]) {
    const kind = log ? 'with a stale log' : 'without a log';
    const start = cutSession(path.join(dir, log ? 'LOG' : 'NOLOG'), { log });
    const original = snapshot(start);
    const repairedFolder = copy(start);
    const counted = await runWithFault((fileOps) => repairSession(repairedFolder, { fileOps }), {});
    assert.equal(counted.outcome, 'done', kind);
    const repaired = snapshot(repairedFolder);
    const undoCounted = await runWithFault((fileOps) => undoRepair(copy(repairedFolder), { fileOps }), {});
    assert.equal(undoCounted.outcome, 'done', kind);

    const backupRemovedAt = undoCounted.trace.findIndex((call) => call.op === 'unlink' && path.basename(call.file) === 'mtsession-repair-backup.json') + 1;
    assert.ok(backupRemovedAt > 0, kind);
    // Every call, in both commands: a kill and a full disk where a call changes something, a failing disk at every call.
    const cases = [];
    for (const [command, trace, from] of [['repair', counted.trace, start], ['undo', undoCounted.trace, repairedFolder]]) {
      trace.forEach((call, i) => {
        for (const mode of call.change ? ['kill', 'EIO', 'ENOSPC'] : ['EIO']) cases.push({ command, from, at: i + 1, mode, call });
      });
    }
    assert.ok(cases.filter((c) => c.mode === 'kill').length >= 30, `${kind}: ${cases.length} cases`);
    // And a repair that fails at its last change, killed at each call of its rollback.
    const lastChange = counted.trace.findLastIndex((call) => call.op === 'rename') + 1;
    const failed = await runWithFault((fileOps) => repairSession(copy(start), { fileOps }), { at: lastChange, mode: 'EIO' });
    assert.equal(failed.outcome, 'failed', kind);
    for (let killAt = lastChange + 1; killAt <= failed.trace.length; killAt++) {
      cases.push({ command: 'repair', from: start, at: lastChange, mode: 'EIO', killAt, call: counted.trace[lastChange - 1] });
    }
    const runCase = async (c) => {
      const what = `${kind}: ${c.command} ${c.mode === 'kill' ? 'killed' : `failing with ${c.mode}`} at call ${c.at}, ${c.call.op} ${path.basename(c.call.file)}${c.killAt ? `, then killed at call ${c.killAt}` : ''}`;
      const folder = copy(c.from);
      const run = c.command === 'repair' ? repairSession : undoRepair;
      const r = await runWithFault((fileOps) => run(folder, { fileOps }), { at: c.at, mode: c.mode, killAt: c.killAt, sync: false });
      // An undo that has restored every byte and fails only to remove the backup is done, with a warning.
      const restored = c.command === 'undo' && c.mode !== 'kill' && !c.killAt && c.at >= backupRemovedAt;
      assert.equal(r.outcome, c.mode === 'kill' || c.killAt ? 'killed' : restored ? 'done' : 'failed', what);
      if (restored) assert.match(r.result.warnings.join('\n'), /restored as it was before the repair, but mtsession-repair-backup\.json could not be removed/, what);
      if (r.outcome === 'failed') {
        assert.ok(r.error instanceof mts.MtsError, `${what}: ${r.error.stack}`);
        assert.equal(r.error.code, 'ERR_MTS_IO', what);
        assert.ok(r.error.message.includes(path.basename(r.hit.file)), `${what}: the message names the file: ${r.error.message}`);
        assert.match(r.error.message, /nothing was changed|every change was undone|the session is as the repair left it/, what);
        if (c.command === 'repair') assert.deepEqual(snapshot(folder), original, `${what}: a failed repair is rolled back, its backup removed`);
        else assert.deepEqual(snapshot(folder), repaired, `${what}: a failed undo leaves the session as the repair left it, its backup kept`);
      }
      const leftBehind = fs.readdirSync(folder).some((name) => name.startsWith('mtsession-repair-backup.json'));

      const again = copy(folder);
      try {
        const rerun = await repairSession(again, { fileOps: quick });
        if (leftBehind) assert.ok(rerun.interrupted, `${what}: repair says it finished the stopped one`);
      } catch (err) {
        // A repair stopped only at its last sync is complete: another one is refused.
        assert.match(err.message, /mtsession-repair-backup\.json from an earlier repair is in the folder \(undo it/, `${what}: ${err.message}`);
      }
      assert.deepEqual(snapshot(again), repaired, `${what}: repair, run again, leaves the repaired session`);

      const back = copy(folder);
      try {
        await undoRepair(back, { fileOps: quick });
      } catch (err) {
        // An undo stopped after it removed the backup is complete.
        assert.match(err.message, /there is no mtsession-repair-backup\.json in the folder/, `${what}: ${err.message}`);
      }
      assert.deepEqual(snapshot(back), original, `${what}: repair --undo, run again, restores every byte`);
      for (const f of [folder, again, back]) fs.rmSync(path.dirname(f), { recursive: true });
    };
    // The cases are independent of each other, each in its own folders: a few at a time.
    for (let i = 0; i < cases.length; i += 8) await Promise.all(cases.slice(i, i + 8).map(runCase));
  }
});

test('a name planted where repair writes is never written through, replaced or removed', { skip: windowsLacks('symbolic links (none that wine can make) to plant') }, async (t) => {
  const dir = tmpDir(t);
  const outside = path.join(dir, 'outside.txt');
  const plant = (name, target = outside) => (folder) => fs.symlinkSync(target, path.join(folder, name));
  const repaired = (folder) => repairSession(folder);
  const cases = [
    ['a symlink at the name the new log is written under', plant('SE_LOG.BIN.mtsession-new'), repaired, /SE_LOG\.BIN\.mtsession-new is in the folder, the name repair writes the new log under first \(move it away\); nothing was changed$/],
    ['a symlink at the name the backup is written under', plant('mtsession-repair-backup.json.mtsession-new'), repaired, /mtsession-repair-backup\.json\.mtsession-new is in the folder and is not a backup this program began \(move it away\); nothing was changed$/],
    ['a dangling symlink at the backup\'s name', plant('mtsession-repair-backup.json', path.join(dir, 'nowhere')), repaired, /cannot repair the session safely: mtsession-repair-backup\.json is a symlink, not a backup that repair wrote \(move it away\); nothing was changed$/],
    ['a dangling symlink at the backup\'s name, for undo', plant('mtsession-repair-backup.json', path.join(dir, 'nowhere')), (folder) => undoRepair(folder), /cannot undo a repair: mtsession-repair-backup\.json is a symlink, not a backup that repair wrote \(move it away\); nothing was changed$/],
    ['a symlink at the log\'s temporary name after a repair, for undo', async (folder) => {
      await repairSession(folder);
      plant('SE_LOG.BIN.mtsession-new')(folder);
    }, (folder) => undoRepair(folder), /cannot undo the repair: SE_LOG\.BIN\.mtsession-new is in the folder and is not a file this program began \(move it away\) \(changed since the repair\); nothing was changed$/],
  ];
  for (const [i, [what, prepare, run, message]] of cases.entries()) {
    fs.writeFileSync(outside, 'not the session\'s');
    const folder = cutSession(path.join(dir, `P${i}`), { log: true });
    await prepare(folder);
    const before = snapshot(folder);
    await assert.rejects(run(folder), { code: 'ERR_MTS_REPAIR', message }, what);
    assert.deepEqual(snapshot(folder), before, `${what}: nothing changed`);
    assert.equal(fs.readFileSync(outside, 'utf8'), 'not the session\'s', `${what}: the file outside is untouched`);
  }

  // Planted while the repair runs, just before it creates the new log: the exclusive create refuses it and the repair is undone.
  fs.writeFileSync(outside, 'not the session\'s');
  const folder = cutSession(path.join(dir, 'RACE'), { log: true });
  const before = snapshot(folder);
  const temp = path.join(folder, 'SE_LOG.BIN.mtsession-new');
  const fileOps = { ...fsOps, open: (file, ...rest) => {
    if (file === temp && !fs.existsSync(temp)) fs.symlinkSync(outside, temp);
    return fsOps.open(file, ...rest);
  } };
  await assert.rejects(repairSession(folder, { fileOps }), {
    code: 'ERR_MTS_IO',
    message: new RegExp(`: the repair failed: cannot create ${temp.replace(/[.]/g, '\\.')}: a file of that name exists already; every change was undone and its backup was removed: the session is as it was$`),
  });
  assert.equal(fs.readFileSync(outside, 'utf8'), 'not the session\'s', 'the file outside is untouched');
  assert.deepEqual(snapshot(folder), { ...before, 'SE_LOG.BIN.mtsession-new': `symlink to ${outside}` }, 'the session is as it was; the planted link is left alone');
});

test('a session whose first file\'s header copies differ is refused with nothing changed', async (t) => {
  const dir = tmpDir(t);
  const FULL = 0xffff0000;
  const cases = [
    ['its copies differ beyond their sizes', (block) => block.writeUInt8(1, 32256 + 100), /the two copies of 00000001\.WAV's wave header differ in more than their size fields/],
    ['its first copy gives another data size', (block) => block.writeUInt32LE(FULL - 32, 508), /00000001\.WAV is full but its header gives another size/],
    ['its second copy gives another RIFF size', (block) => block.writeUInt32LE(12345, 32256 + 4), /00000001\.WAV is full but its header gives another size/],
  ];
  for (const [i, [what, damage, message]] of cases.entries()) {
    const folder = path.join(dir, `TWO${i}`);
    fs.mkdirSync(folder);
    const first = path.join(folder, '00000001.WAV');
    const block = headerBlock({ channels: 8, rate: 48000, dataBytes: FULL });
    damage(block);
    fs.writeFileSync(first, block);
    fs.truncateSync(first, 32768 + FULL);
    fs.writeFileSync(path.join(folder, '00000002.WAV'), Buffer.concat([headerBlock({ channels: 8, rate: 48000, dataBytes: FULL }), Buffer.alloc(100000 + 7, 1)]));
    // The full file is 4 GB of holes after its header block: its size, times and header block show whether anything wrote to it.
    const state = () => {
      const st = fs.statSync(first, { bigint: true });
      const head = Buffer.alloc(32768);
      const fd = fs.openSync(first, 'r');
      fs.readSync(fd, head, 0, head.length, 0);
      fs.closeSync(fd);
      return { first: [st.size, st.mtimeNs, st.ctimeNs, head], rest: Object.fromEntries(fs.readdirSync(folder).sort().filter((f) => f !== '00000001.WAV').map((f) => [f, fs.readFileSync(path.join(folder, f))])) };
    };
    const before = state();
    await assert.rejects(repairSession(folder), { code: 'ERR_MTS_REPAIR', message }, what);
    assert.deepEqual(state(), before, `${what}: nothing changed`);
    const r = runCli(['repair', folder]);
    assert.equal(r.status, 1, `${what}: ${r.stdout}`);
    assert.match(r.stderr, message, what);
    assert.deepEqual(state(), before, `${what}: nothing changed by the command`);
  }
});

test('file-system errors of repair, undo and verify name the file, the reason and what was changed', async (t) => {
  const dir = tmpDir(t);
  const base = cutSession(path.join(dir, 'BASE', 'S'), { log: true });
  let n = 0;
  const copy = (from) => {
    const to = path.join(dir, `c${n++}`, 'S');
    fs.cpSync(from, to, { recursive: true });
    return to;
  };
  const repairedBase = copy(base);
  await repairSession(repairedBase);
  const esc = (p) => p.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
  const firstChange = (call) => call.change;
  const wavWrite = (call) => call.op === 'write' && call.file.endsWith('00000001.WAV');
  const cases = [
    ['repair on a read-only file system', base, repairSession, firstChange, 'EROFS', (F) => `^${esc(F)}: cannot repair the session: cannot create ${esc(F + path.sep)}mtsession-repair-backup\\.json\\.mtsession-new: the file system is read-only; nothing was changed$`],
    ['repair with the disk full at the session file', base, repairSession, wavWrite, 'ENOSPC', (F) => `^${esc(F)}: the repair failed: cannot write ${esc(F + path.sep)}00000001\\.WAV: no space left on the device; every change was undone and its backup was removed: the session is as it was$`],
    ['undo on a failing disk', repairedBase, undoRepair, wavWrite, 'EIO', (F) => `^${esc(F)}: the undo failed: cannot write ${esc(F + path.sep)}00000001\\.WAV: EIO: input/output error \\(the card or disk may be failing\\); the session is as the repair left it, and mtsession-repair-backup\\.json still holds every byte the repair changed: run mtsession repair --undo again when the disk is sound$`],
  ];
  for (const [what, from, run, where, mode, message] of cases) {
    const counted = await runWithFault((fileOps) => run(copy(from), { fileOps }), {});
    const folder = copy(from);
    const r = await runWithFault((fileOps) => run(folder, { fileOps }), { at: counted.trace.findIndex(where) + 1, mode });
    assert.equal(r.outcome, 'failed', what);
    assert.equal(r.error.code, 'ERR_MTS_IO', what);
    assert.match(r.error.message, new RegExp(message(folder)), what);
  }

  // Through the command line, in this process, with the session files failing to open.
  const realOpen = fsp.open;
  let failing = () => false;
  t.mock.method(fsp, 'open', (file, ...rest) => (failing(String(file)) ? Promise.reject(Object.assign(new Error(`EIO: i/o error, open '${file}'`), { code: 'EIO' })) : realOpen(file, ...rest)));
  const cli = async (args) => {
    const out = { stdout: '', stderr: '' };
    const io = { stdout: { write: (s) => { out.stdout += s; } }, stderr: { write: (s) => { out.stderr += s; } } };
    out.status = await main(args, io);
    return out;
  };
  const folder = copy(base);
  failing = (file) => file.endsWith('00000001.WAV');
  const verify = await cli(['verify', folder]);
  assert.equal(verify.status, 1);
  assert.match(verify.stderr, new RegExp(`^mtsession: cannot (open|read) session file ${esc(folder + path.sep)}00000001\\.WAV: EIO: input/output error \\(the card or disk may be failing\\)\n$`));

  // The check after a completed repair fails to read: the repair is reported as done, the check as failed.
  failing = (file) => file.endsWith('00000001.WAV') && fs.existsSync(path.join(folder, 'mtsession-repair-backup.json'));
  const repair = await cli(['repair', folder]);
  assert.equal(repair.status, 1);
  assert.match(repair.stdout, /^Repaired:$/m);
  assert.match(repair.stdout, /^Backup of every changed byte: .*mtsession-repair-backup\.json \(mtsession repair --undo restores them\)$/m);
  assert.match(repair.stderr, new RegExp(`^mtsession: the repair is complete, but checking the session after it failed: cannot (open|read) session file ${esc(folder + path.sep)}00000001\\.WAV: EIO: input/output error \\(the card or disk may be failing\\); run mtsession verify ${esc(folder)} to check it again\n$`));
  failing = () => false;
  assert.equal((await verifySession(folder)).sound, true, 'the repair is complete');

  // A repair killed half-way: the command says it finished it, or that undo restored the session.
  const killedAt = (await runWithFault((fileOps) => repairSession(copy(base), { fileOps }), {})).trace.findIndex(wavWrite) + 2;
  for (const [args, said] of [[[], /^.*: a repair \(or its undo\) was stopped before it finished; the repair was finished from mtsession-repair-backup\.json\nRepaired:\n( {2}.*\n)+Backup of every changed byte: .*\nThe session is sound now\.\n$/], [['--undo'], /^.*: a repair \(or its undo\) was stopped before it finished; undo restored the session from mtsession-repair-backup\.json\n.*: undone:\n/]]) {
    const stopped = copy(base);
    assert.equal((await runWithFault((fileOps) => repairSession(stopped, { fileOps }), { at: killedAt, mode: 'kill' })).outcome, 'killed');
    const r = runCli(['repair', stopped, ...args]);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, said);
  }

  // A dangling symlink where the backup goes: refused by name, not an unexpected error.
  const noLinks = windowsLacks('symbolic links (none that wine can make)');
  if (noLinks) {
    t.diagnostic(`the dangling symlink case is left out: ${noLinks}`);
    return;
  }
  const linked = copy(base);
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(linked, 'mtsession-repair-backup.json'));
  for (const args of [['repair', linked], ['repair', linked, '--undo']]) {
    const r = runCli(args);
    assert.equal(r.status, 1, args.join(' '));
    assert.match(r.stderr, new RegExp(`^mtsession: ${esc(linked)}: cannot (repair the session safely|undo a repair): mtsession-repair-backup\\.json is a symlink, not a backup that repair wrote \\(move it away\\); nothing was changed\n$`), args.join(' '));
  }
});

test('a log the repair keeps as it was is not written, by the repair or by its undo', async (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'S');
  writeHandSession(folder, { channels: CHANNELS, rate: RATE, blocks: 3, sampleFn: (c, f) => c + f });
  const file = path.join(folder, '00000001.WAV');
  const fd = fs.openSync(file, 'r+');
  for (const at of [508, 32256 + 508]) fs.writeSync(fd, Buffer.from([0, 0, 1, 0]), 0, 4, at);
  fs.closeSync(fd);
  const before = snapshot(folder);
  const log = () => fs.statSync(path.join(folder, 'SE_LOG.BIN'), { bigint: true });
  const { ino, mtimeNs } = log();
  const r = await repairSession(folder);
  assert.ok(r.changes.length > 0 && r.changes.every((c) => c.includes('00000001.WAV')), r.changes.join('; '));
  assert.deepEqual([log().ino, log().mtimeNs], [ino, mtimeNs], 'the repair leaves the log alone');
  assert.equal((await verifySession(folder)).sound, true);
  const undo = await undoRepair(folder);
  assert.ok(undo.changes.every((c) => c.includes('00000001.WAV')), undo.changes.join('; '));
  assert.deepEqual([log().ino, log().mtimeNs], [ino, mtimeNs], 'so does its undo');
  assert.deepEqual(snapshot(folder), before);
});
