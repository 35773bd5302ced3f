// The mtsession command as a user runs it: a spawned process, its exit code,
// its output and the files it writes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tmpDir, testSample, writeWav } = require('./helpers/fixtures.js');
const { runCli, readChannelFile, fmtChunk, wave, as24, writeHandSession } = require('./helpers/package-fixtures.js');
const { chunk } = require('./helpers/fixtures.js');
const pkg = require('../package.json');

const RATE = 8000;

/** Two stems: stereo 16-bit (3 s) and mono 24-bit (2 s), written in `dir`. */
function stems(dir) {
  const a = writeWav(path.join(dir, 'drums.wav'), { channels: 2, bits: 16, rate: RATE, frames: 3 * RATE, sampleFn: (c, f) => testSample(0, c, f, 16) });
  const b = writeWav(path.join(dir, 'bass.wav'), { channels: 1, bits: 24, rate: RATE, frames: 2 * RATE, sampleFn: (c, f) => testSample(1, c, f, 24) });
  return [a.path, b.path];
}

/** What session channel `ch` holds at frame `f`, as a 24-bit sample. */
function sample(ch, f) {
  if (ch <= 2) return f < 3 * RATE ? as24(testSample(0, ch - 1, f, 16), 16) : 0;
  if (ch === 3) return f < 2 * RATE ? testSample(1, 0, f, 24) : 0;
  return 0;
}

function assertTrack(file, ch, first, count) {
  const got = readChannelFile(file);
  assert.equal(got.samples.length, count, file);
  for (let i = 0; i < count; i++) if (got.samples[i] !== sample(ch, first + i)) assert.fail(`${file}: sample ${i} is ${got.samples[i]}, expected ${sample(ch, first + i)}`);
}

/** An error run: exit code, one line on stderr, no stack trace. */
function assertOneLineError(r, status, message) {
  assert.equal(r.status, status, `exit code (stderr: ${r.stderr})`);
  const lines = r.stderr.trimEnd().split('\n');
  assert.equal(lines.length, 1, `one line on stderr: ${r.stderr}`);
  assert.match(lines[0], /^mtsession: /);
  assert.match(lines[0], message);
  assert.doesNotMatch(r.stderr, /\n\s+at /, 'no stack trace');
}

test('--version, --help and help for every command', () => {
  const v = runCli(['--version']);
  assert.equal(v.status, 0);
  assert.equal(v.stdout.trim(), pkg.version);
  const h = runCli(['--help']);
  assert.equal(h.status, 0);
  for (const cmd of ['info', 'extract', 'build', 'verify', 'repair', 'demo', 'help']) assert.match(h.stdout, new RegExp(`^  ${cmd} `, 'm'));
  for (const cmd of ['info', 'extract', 'build', 'verify', 'repair', 'demo']) {
    const r = runCli([cmd, '--help']);
    assert.equal(r.status, 0, cmd);
    assert.match(r.stdout, new RegExp(`^Usage: mtsession ${cmd} `), cmd);
  }
  const none = runCli([]);
  assert.equal(none.status, 2);
  assert.match(none.stderr, /^Usage: mtsession/);
});

test('usage errors exit with 2 and one line on stderr', (t) => {
  const dir = tmpDir(t);
  const [drums] = stems(dir);
  const cases = [
    [['split', dir], /unknown command 'split'/],
    [['extract'], /missing required argument 'session'/],
    [['extract', dir, '--fro', '3'], /unknown option '--fro' \(Did you mean --from\?\)/],
    [['build', path.join(dir, 'S'), drums, '--channels', '12'], /argument '12' is invalid\. Allowed choices are 8, 16, 32/],
    [['build', path.join(dir, 'S'), drums, '--threads', '0'], /threads must be a whole number from 1 to 64 \(got 0\)/],
    [['build', path.join(dir, 'S'), drums, '--markers', '0:01.5'], /marker 1 must be whole seconds \(got 0:01\.5\)/],
    [['build', path.join(dir, 'S')], /missing required argument 'tracks'/],
  ];
  for (const [args, message] of cases) assertOneLineError(runCli(args), 2, message);
  assert.equal(fs.existsSync(path.join(dir, 'S')), false);
});

test('build, info and extract through the command line', (t) => {
  const dir = tmpDir(t);
  const tracks = stems(dir);
  const folder = path.join(dir, 'REC001');

  const b = runCli(['build', folder, ...tracks, '--name', 'Gig', '--markers', '0:01,2']);
  assert.equal(b.status, 0, b.stderr);
  assert.equal(b.stderr, '', 'no progress bar when stderr is not a terminal');
  assert.match(b.stdout, /8 channels, 8000 Hz, 0:03, 1 session file/);
  assert.match(b.stdout, /1-2\s+.*drums\.wav\s+16-bit, stereo, 0:03/);
  assert.match(b.stdout, /3\s+.*bass\.wav\s+24-bit, mono, 0:02/);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);

  const info = runCli(['info', folder]);
  assert.equal(info.status, 0, info.stderr);
  assert.match(info.stdout, /^Name +Gig$/m);
  assert.match(info.stdout, /^Channels +8$/m);
  assert.match(info.stdout, /^Rate +8000 Hz$/m);
  assert.match(info.stdout, /^Length +0:03\.072 \(24,576 frames\)$/m);
  assert.match(info.stdout, /^ +1 +0:01 +\(frame 8,000\)$/m);
  assert.match(info.stdout, /^Source +SE_LOG\.BIN$/m);

  const json = runCli(['info', folder, '--json']);
  assert.equal(json.status, 0);
  const parsed = JSON.parse(json.stdout);
  assert.equal(parsed.channels, 8);
  assert.equal(parsed.frames, 24576);
  assert.deepEqual(parsed.markers.map((m) => m.seconds), [1, 2]);
  assert.equal(parsed.files[0].name, '00000001.WAV');

  // The default output folder is <session>-tracks in the working folder.
  const all = runCli(['extract', folder], { cwd: dir });
  assert.equal(all.status, 0, all.stderr);
  assert.equal(all.stderr, '');
  const outAll = path.join(dir, 'REC001-tracks');
  assert.equal(fs.readdirSync(outAll).length, 8);
  for (let ch = 1; ch <= 8; ch++) assertTrack(path.join(outAll, `Channel-${ch}.WAV`), ch, 0, 24576);

  const some = runCli(['extract', folder, '--channels', '1,3', '--from', '1', '--to', '0:03', '--names', 'Kick,Bass', '--out', path.join(dir, 'mix'), '--threads', '2']);
  assert.equal(some.status, 0, some.stderr);
  assert.match(some.stdout, /2 channel files, 0:01–0:03, in /);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'mix')).sort(), ['01 Kick.wav', '03 Bass.wav']);
  assertTrack(path.join(dir, 'mix', '01 Kick.wav'), 1, RATE, 2 * RATE);
  assertTrack(path.join(dir, 'mix', '03 Bass.wav'), 3, RATE, 2 * RATE);

  const sheet = path.join(dir, 'tracksheet.txt');
  fs.writeFileSync(sheet, '# REC001\nDrums L\nDrums R\nBass, fretless\n\n\n\n\n\n');
  const regions = runCli(['extract', folder, '--by-markers', '--names', sheet, '--channels', '3', '--out', path.join(dir, 'songs')]);
  assert.equal(regions.status, 0, regions.stderr);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'songs')).sort(), ['Region-01', 'Region-02']);
  assertTrack(path.join(dir, 'songs', 'Region-01', '03 Bass, fretless.wav'), 3, RATE, RATE);
  assertTrack(path.join(dir, 'songs', 'Region-02', '03 Bass, fretless.wav'), 3, 2 * RATE, 24576 - 2 * RATE);

  // Running the same extraction again refuses and leaves the files alone.
  const again = runCli(['extract', folder, '--channels', '1,3', '--names', 'Kick,Bass', '--out', path.join(dir, 'mix')]);
  assertOneLineError(again, 1, /01 Kick\.wav already exists; nothing was written/);
  assertTrack(path.join(dir, 'mix', '01 Kick.wav'), 1, RATE, 2 * RATE);
});

test('failures exit with 1 and one line on stderr', (t) => {
  const dir = tmpDir(t);
  const float = path.join(dir, 'float.wav');
  fs.writeFileSync(float, wave([fmtChunk({ format: 3, bits: 24, rate: RATE }), chunk('data', Buffer.alloc(6))]));
  fs.mkdirSync(path.join(dir, 'empty'));
  const cases = [
    [['info', path.join(dir, 'nowhere')], /cannot read session .*nowhere: no such file or folder/],
    [['info', path.join(dir, 'empty')], /not a readable session: no SE_LOG\.BIN in the folder; no session files/],
    [['build', path.join(dir, 'S'), float], /float\.wav: a 24-bit floating-point WAV file; session tracks must be integer PCM/],
    [['build', path.join(dir, 'S'), path.join(dir, 'missing.wav')], /cannot open track .*missing\.wav: no such file or folder/],
  ];
  for (const [args, message] of cases) assertOneLineError(runCli(args), 1, message);
  assert.equal(fs.existsSync(path.join(dir, 'S')), false);
});

test('extract warns on stderr when it reads a session recovered from its files', (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'REC002');
  assert.equal(runCli(['build', folder, ...stems(dir)]).status, 0);
  fs.rmSync(path.join(folder, 'SE_LOG.BIN'));
  const info = runCli(['info', folder]);
  assert.equal(info.status, 0);
  assert.match(info.stdout, /^Source +recovered from the session files/m);
  assert.match(info.stdout, /no SE_LOG\.BIN in the folder/);
  const r = runCli(['extract', folder, '--channels', '2', '--out', path.join(dir, 'out')]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /^mtsession: warning: the session was recovered from its files: no SE_LOG\.BIN in the folder$/m);
  assertTrack(path.join(dir, 'out', 'Channel-2.WAV'), 2, 0, 24576);
});

test('--names takes CSV and TSV track sheets and says what it leaves unnamed', (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'REC001');
  assert.equal(runCli(['build', folder, ...stems(dir)]).status, 0);
  const csv = path.join(dir, 'sheet.csv');
  fs.writeFileSync(csv, 'Ch,Name,Mic\n1,Kick,D112\n2,"Snare, top",SM57\n3,Bass/DI,\n8,CON,\n');
  const tsv = path.join(dir, 'sheet.tsv');
  fs.writeFileSync(tsv, '#\tTrack\n3\tBass\n');
  const cases = [
    [['--names', csv, '--channels', '1-3'], ['01 Kick.wav', '02 Snare, top.wav', '03 Bass_DI.wav'], ''],
    [['--names', csv, '--channels', '2,8'], ['02 Snare, top.wav', '08 _CON.wav'], ''],
    [['--names', tsv, '--channels', '2-3'], ['03 Bass.wav', 'Channel-2.WAV'], /^mtsession: warning: --names gives no name for channel 2; it keeps its Channel-<n>\.WAV name$/m],
    [['--names', 'A,B', '--channels', '1-3'], ['01 A.wav', '02 B.wav', 'Channel-3.WAV'], /--names gives no name for channel 3;/],
  ];
  cases.forEach(([args, files, warning], i) => {
    const out = path.join(dir, `out${i}`);
    const r = runCli(['extract', folder, ...args, '--out', out]);
    assert.equal(r.status, 0, r.stderr);
    if (warning === '') assert.equal(r.stderr, '', args.join(' '));
    else assert.match(r.stderr, warning);
    assert.deepEqual(fs.readdirSync(out).sort(), files, args.join(' '));
  });
  assertTrack(path.join(dir, 'out0', '02 Snare, top.wav'), 2, 0, 24576);

  const none = runCli(['extract', folder, '--names', 'A,B', '--channels', '5-7', '--out', path.join(dir, 'none')]);
  assertOneLineError(none, 2, /--names: 2 names for 3 selected channels \(5-7\) is read as a track sheet .* names none of channels 5-7/);
  const noneSheet = runCli(['extract', folder, '--names', tsv, '--channels', '1', '--out', path.join(dir, 'none')]);
  assertOneLineError(noneSheet, 2, /--names: the names given name none of the selected channels \(1\)/);
  assert.equal(fs.existsSync(path.join(dir, 'none')), false);
});

test('help, --progress json and messages in the words of the flags', (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'REC001');
  const b = runCli(['build', folder, ...stems(dir), '--markers', '1,0:01,2']);
  assert.equal(b.status, 0, b.stderr);
  assert.equal(b.stderr, 'mtsession: note: --markers gives 0:01 more than once; it is kept once\n');
  assert.equal(runCli(['info', folder, '--json']).stdout.includes('"index": 3'), false, 'the marker is kept once');

  for (const cmd of ['info', 'extract', 'build', 'verify', 'repair', 'demo']) {
    const r = runCli(['help', cmd]);
    assert.equal(r.status, 0, cmd);
    assert.match(r.stdout, new RegExp(`^Usage: mtsession ${cmd} `), cmd);
  }
  assert.match(runCli(['help']).stdout, /^ {2}help \[command\] /m);
  const unknown = runCli(['help', 'split']);
  assert.equal(unknown.status, 2);
  assert.match(unknown.stderr, /^mtsession: unknown command 'split'; the commands are info, extract, build, verify, repair, clean, demo/);

  const cases = [
    [['extract', folder, '--from', '2:00', '--to', '1:00'], /the window 2:00–1:00 is empty: --to must come after --from$/],
    [['extract', folder, '--to', '0'], /the window 0:00–0:00 is empty: --to must come after --from \(0:00\)$/],
    [['extract', folder, '--by-markers', '--from', '10'], /--by-markers cannot be combined with --from/],
    [['extract', folder, '--by-markers', '--to', '10'], /--by-markers cannot be combined with --to/],
    [['extract', folder, '--from', '1,5'], /^mtsession: --from must be seconds, m:ss or h:mm:ss with an optional fraction, or a sample position, e\.g\. 90, 1:30\.250 or 4320000s \(got "1,5"\)/],
    [['extract', folder, '--from', '1.5', '--to', '1.25'], /the window 0:01\.500–0:01\.250 is empty: --to must come after --from$/],
    [['extract', folder, '--channels', '3-1'], /--channels: the range "3-1" is reversed; write it from low to high, 1-3$/],
    [['extract', folder, '--channels', '9'], /--channels: 9 is beyond the session's 8 channels/],
    [['extract', folder, '--threads', '99'], /^mtsession: --threads must be a whole number from 1 to 64 \(got 99\)$/],
    [['extract', folder, '--progress', 'fancy'], /argument 'fancy' is invalid\. Allowed choices are bar, json, none/],
  ];
  for (const [args, message] of cases) assertOneLineError(runCli([...args, '--out', path.join(dir, 'x')]), 2, message);
  assert.equal(fs.existsSync(path.join(dir, 'x')), false);

  const r = runCli(['extract', folder, '--channels', '1-3', '--out', path.join(dir, 'p'), '--progress', 'json']);
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stderr.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.ok(lines.length >= 2);
  for (const l of lines) assert.deepEqual(Object.keys(l).sort(), ['bytesDone', 'bytesTotal', 'phase', 'rate']);
  assert.ok(lines.every((l, i) => i === 0 || l.bytesDone >= lines[i - 1].bytesDone));
  assert.equal(lines[lines.length - 1].bytesDone, lines[lines.length - 1].bytesTotal);
});

test('a session log with two markers at one time gets a note', (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'HAND');
  writeHandSession(folder, { channels: 8, rate: 8000, blocks: 24, markerFrames: [8000, 8000, 16000], sampleFn: (c, f) => (c + 1) * 1000 + (f % 100) });
  const info = runCli(['info', folder]);
  assert.equal(info.status, 0, info.stderr);
  assert.equal(info.stderr, 'mtsession: note: markers 1, 2 are at the same time (0:01); they count as one\n');
  const x = runCli(['extract', folder, '--by-markers', '--channels', '1', '--out', path.join(dir, 'songs')]);
  assert.equal(x.status, 0, x.stderr);
  assert.match(x.stderr, /note: markers 1, 2 are at the same time \(0:01\); they count as one/);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'songs')), ['Region-01', 'Region-02']);
});

test('round trip as a user runs it: build from a folder, info --levels, extract with a sheet, --skip-silent and --overwrite, verify', (t) => {
  const dir = tmpDir(t);
  const stemDir = path.join(dir, 'stems');
  fs.mkdirSync(stemDir);
  writeWav(path.join(stemDir, '1 Kick.wav'), { channels: 1, bits: 24, rate: RATE, frames: 3 * RATE, sampleFn: (c, f) => testSample(0, c, f, 24) });
  writeWav(path.join(stemDir, '2 Spare.wav'), { channels: 1, bits: 16, rate: RATE, frames: 3 * RATE, sampleFn: () => 0 });
  writeWav(path.join(stemDir, '10 Bass.wav'), { channels: 1, bits: 16, rate: RATE, frames: 3 * RATE, sampleFn: (c, f) => testSample(2, c, f, 16) });
  const folder = path.join(dir, 'GIG');
  const b = runCli(['build', folder, stemDir, '--name', 'Friday gig', '--markers', '1']);
  assert.equal(b.status, 0, b.stderr);
  assert.match(b.stdout, /^ {2}3 +.*10 Bass\.wav/m, 'natural order: 10 after 2');

  const levels = runCli(['info', folder, '--levels', '--json']);
  assert.equal(levels.status, 0, levels.stderr);
  assert.deepEqual(JSON.parse(levels.stdout).levels.silent, [2, 4, 5, 6, 7, 8]);

  const sheet = path.join(dir, 'sheet.csv');
  fs.writeFileSync(sheet, 'Channel,Name,Notes\n1,Kick,"D112, inside"\n2,Spare,\n3,Bass,DI\n');
  const out = path.join(dir, 'tracks');
  const args = ['extract', folder, '--channels', '1-3', '--names', sheet, '--skip-silent', '--from', '1', '--out', out];
  const x = runCli(args);
  assert.equal(x.status, 0, x.stderr);
  assert.equal(x.stderr, 'mtsession: note: --skip-silent leaves out silent channel 2 (peak below -90 dBFS)\n');
  assert.deepEqual(fs.readdirSync(out).sort(), ['01 Kick.wav', '03 Bass.wav']);
  const bass = readChannelFile(path.join(out, '03 Bass.wav')).samples;
  assert.equal(bass.length, 24576 - RATE);
  for (let i = 0; i < bass.length; i++) if (bass[i] !== (RATE + i < 3 * RATE ? as24(testSample(2, 0, RATE + i, 16), 16) : 0)) assert.fail(`Bass sample ${i} is ${bass[i]}`);

  assert.equal(runCli(args).status, 1, 'a second run refuses');
  const y = runCli([...args, '--overwrite', '--to', '2']);
  assert.equal(y.status, 0, y.stderr);
  const kick = readChannelFile(path.join(out, '01 Kick.wav')).samples;
  assert.equal(kick.length, RATE, 'the new window replaced the old file');
  for (let i = 0; i < kick.length; i++) if (kick[i] !== testSample(0, 0, RATE + i, 24)) assert.fail(`Kick sample ${i} is ${kick[i]}`);
  assert.deepEqual(fs.readdirSync(out).sort(), ['01 Kick.wav', '03 Bass.wav']);

  const v = runCli(['verify', folder]);
  assert.deepEqual([v.status, v.stdout.trim()], [0, `${folder}: the session is sound`]);

  if (spawnSync('ffprobe', ['-version'], { stdio: 'ignore' }).error) return t.skip('ffprobe is not installed');
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags=time_reference,comment', '-of', 'json', path.join(out, '03 Bass.wav')], { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  assert.deepEqual(JSON.parse(probe.stdout).format.tags, { comment: 'Friday gig', time_reference: String(RATE) });
});
