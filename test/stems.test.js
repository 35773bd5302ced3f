// Stems as a folder: natural order of file names, what counts as a stem,
// and `build <folder> <stems-folder>` as a user runs it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { naturalCompare, stemsInFolder } = require('../lib/jobs/stems');
const { tmpDir, testSample, writeWav } = require('./helpers/fixtures.js');
const { runCli } = require('./helpers/package-fixtures.js');

test('natural order: numbers by value, text without regard to case', () => {
  const cases = [
    [['10.wav', '2.wav', '1.wav', '11.wav'], ['1.wav', '2.wav', '10.wav', '11.wav']],
    [['Track 10 Bass.wav', 'track 9 kick.wav', 'Track 1 Vox.wav'], ['Track 1 Vox.wav', 'track 9 kick.wav', 'Track 10 Bass.wav']],
    [['01.wav', '1.wav', '001.wav'], ['1.wav', '01.wav', '001.wav']],
    [['b.wav', 'A1.wav', 'a10.wav', 'a2.wav'], ['A1.wav', 'a2.wav', 'a10.wav', 'b.wav']],
    [['x99999999999999999999.wav', 'x100000000000000000000.wav'], ['x99999999999999999999.wav', 'x100000000000000000000.wav']],
  ];
  for (const [given, want] of cases) assert.deepEqual([...given].sort(naturalCompare), want);
});

test('a folder gives its WAV files, not its other files, hidden files or subfolders', (t) => {
  const dir = tmpDir(t);
  for (const f of ['2.wav', '10.WAV', '1.wav', '.hidden.wav', 'notes.txt']) fs.writeFileSync(path.join(dir, f), '');
  fs.mkdirSync(path.join(dir, '3.wav'));
  assert.deepEqual(stemsInFolder(dir).map((p) => path.basename(p)), ['1.wav', '2.wav', '10.WAV']);
  const empty = path.join(dir, 'empty');
  fs.mkdirSync(empty);
  assert.throws(() => stemsInFolder(empty), { code: 'ERR_MTS_TRACKS', message: /no WAV files in the folder/ });
});

test('build takes a folder of stems in natural order; --dry-run shows the order', (t) => {
  const dir = tmpDir(t);
  const stems = path.join(dir, 'stems');
  fs.mkdirSync(stems);
  for (const [i, name] of ['1 Kick.wav', '2 Snare.wav', '10 Bass.wav', '11 Keys.wav'].entries()) {
    writeWav(path.join(stems, name), { channels: 1, bits: 16, rate: 8000, frames: 8000, sampleFn: (c, f) => testSample(i, c, f, 16) });
  }
  const dry = runCli(['build', path.join(dir, 'S'), stems, '--dry-run']);
  assert.equal(dry.status, 0, dry.stderr);
  const order = [...dry.stdout.matchAll(/^ {2}(\d+) +\S*stems[\\/](.+?\.wav) /gm)].map((m) => [m[1], m[2]]);
  assert.deepEqual(order, [['1', '1 Kick.wav'], ['2', '2 Snare.wav'], ['3', '10 Bass.wav'], ['4', '11 Keys.wav']]);
  assert.equal(fs.existsSync(path.join(dir, 'S')), false);
  const b = runCli(['build', path.join(dir, 'S'), stems, '--json']);
  assert.equal(b.status, 0, b.stderr);
  assert.deepEqual(JSON.parse(b.stdout).tracks.map((tr) => path.basename(tr.path)), ['1 Kick.wav', '2 Snare.wav', '10 Bass.wav', '11 Keys.wav']);
  const mixed = runCli(['build', path.join(dir, 'T'), stems, path.join(stems, '1 Kick.wav')]);
  assert.equal(mixed.status, 2);
  assert.match(mixed.stderr, /stems is a folder; give either one folder of stems or WAV files, not both/);
});
