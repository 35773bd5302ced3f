// What scripts read from the mtsession command: `--progress json` streams of
// JSON lines only, each job ending with a done or failed line; the exit codes
// of dry runs and of windows the session cannot give; warnings that name only
// what is written; sheets from spreadsheets read as the names they hold.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, testSample, writeWav, wavHeader, pcmBytes } = require('./helpers/fixtures.js');
const { runCli } = require('./helpers/package-fixtures.js');

const RATE = 8000;

/** A session of two stems (channels 1-2 and 3, the rest silent), 3 s at 8 kHz. */
function session(dir) {
  const a = writeWav(path.join(dir, 'drums.wav'), { channels: 2, bits: 16, rate: RATE, frames: 3 * RATE, sampleFn: (c, f) => testSample(0, c, f, 16) });
  const b = writeWav(path.join(dir, 'bass.wav'), { channels: 1, bits: 24, rate: RATE, frames: 2 * RATE, sampleFn: (c, f) => testSample(1, c, f, 24) });
  const folder = path.join(dir, 'REC');
  const r = runCli(['build', folder, a.path, b.path]);
  assert.equal(r.status, 0, r.stderr);
  return folder;
}

/** The lines of a --progress json stream, each parsed; fails on any line that is not JSON. */
function jsonLines(stderr) {
  return stderr.trimEnd().split('\n').map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      return assert.fail(`not a JSON line: ${line}`);
    }
  });
}

test('--progress json streams hold JSON lines only, and each ends with done or failed', (t) => {
  const dir = tmpDir(t);
  const folder = session(dir);
  // A track whose data chunk announces twice the audio the file holds.
  const data = pcmBytes({ channels: 1, bits: 16, frames: RATE, sampleFn: (c, f) => f });
  const cut = path.join(dir, 'cut.wav');
  fs.writeFileSync(cut, Buffer.concat([wavHeader({ channels: 1, bits: 16, rate: RATE, dataBytes: 2 * data.length }), data]));

  const cases = [
    ['build with a cut track', ['build', path.join(dir, 'B'), cut], 0, { phase: 'warning', message: /cut\.wav: its data chunk announces 32000 bytes of audio, the file holds 16000: the track was cut short/ }, 'done'],
    ['extract with channels the names leave unnamed', ['extract', folder, '--names', 'Kick', '--out', path.join(dir, 'x1')], 0, { phase: 'warning', message: /--names gives no name for channels 2-8/ }, 'done'],
    ['extract that skips every channel as silent', ['extract', folder, '--channels', '5-6', '--skip-silent', '--out', path.join(dir, 'x2')], 0, { phase: 'warning', message: /every selected channel is silent/ }, 'done'],
    ['info --levels', ['info', folder, '--levels'], 0, null, 'done'],
    ['extract of a window past the end', ['extract', folder, '--from', '10', '--out', path.join(dir, 'x3')], 2, null, 'failed'],
    ['build from a file that is not a WAV file', ['build', path.join(dir, 'C'), path.join(folder, 'SE_LOG.BIN')], 1, null, 'failed'],
    ['extract of an empty window', ['extract', folder, '--from', '2', '--to', '1', '--out', path.join(dir, 'x4')], 2, null, 'failed'],
    ['extract with an unknown option', ['extract', folder, '--bogus'], 2, null, 'failed'],
  ];
  for (const [what, args, status, message, end] of cases) {
    const r = runCli([...args, '--progress', 'json']);
    assert.equal(r.status, status, `${what}: ${r.stderr}`);
    const lines = jsonLines(r.stderr);
    if (message) {
      const found = lines.find((l) => l.phase === message.phase);
      assert.ok(found, `${what}: a ${message.phase} line in ${r.stderr}`);
      assert.match(found.message, message.message, what);
    }
    const last = lines[lines.length - 1];
    assert.equal(last.phase, end, `${what}: ${r.stderr}`);
    assert.equal(lines.filter((l) => ['done', 'failed', 'cancelled'].includes(l.phase)).length, 1, `${what}: one end line`);
    if (end === 'failed') {
      assert.equal(last.exitCode, status, what);
      assert.match(last.message, /\S/, what);
    }
  }
});

test('a window the session cannot give is a usage error (exit 2), as an empty one is', (t) => {
  const dir = tmpDir(t);
  const folder = session(dir);
  const cases = [
    [['--from', '10'], /the window starts at 0:10, at or after the end of the recording \(0:03\.072\)/],
    [['--by-markers'], /the session has no markers to split at/],
  ];
  for (const [args, message] of cases) {
    const r = runCli(['extract', folder, ...args, '--out', path.join(dir, 'x')]);
    assert.equal(r.status, 2, r.stderr);
    assert.match(r.stderr, message);
    const levels = runCli(['info', folder, '--levels', ...args.filter((a) => a !== '--by-markers')]);
    if (args[0] === '--from') assert.equal(levels.status, 2, levels.stderr);
  }
  assert.equal(fs.existsSync(path.join(dir, 'x')), false);
});

test('a refused extraction names --overwrite, and a refused dry run exits 1 as the run would', (t) => {
  const dir = tmpDir(t);
  const folder = session(dir);
  const out = path.join(dir, 'mix');
  assert.equal(runCli(['extract', folder, '--channels', '1', '--out', out]).status, 0);
  const again = runCli(['extract', folder, '--channels', '1', '--out', out]);
  assert.equal(again.status, 1);
  assert.match(again.stderr, /^mtsession: .*Channel-1\.WAV already exists; nothing was written \(choose another output folder, or --overwrite to replace the files of the names this call writes\)\n$/);
  const dry = runCli(['extract', folder, '--channels', '1', '--out', out, '--dry-run']);
  assert.equal(dry.status, 1);
  assert.match(dry.stdout, /^Refused +.*Channel-1\.WAV already exists \(--overwrite replaces/m);
  assert.match(dry.stderr, /^mtsession: a real run would be refused: .*Channel-1\.WAV already exists/);
  const json = runCli(['extract', folder, '--channels', '1', '--out', out, '--dry-run', '--json', '--progress', 'json']);
  assert.equal(json.status, 1);
  assert.match(JSON.parse(json.stdout).refusal, /--overwrite replaces/);
  assert.deepEqual(jsonLines(json.stderr).map((l) => l.phase), ['failed']);
  assert.equal(runCli(['extract', folder, '--channels', '1', '--out', out, '--dry-run', '--overwrite']).status, 0);
});

test('--names warns only of channels that are written: --skip-silent drops the silent ones first', (t) => {
  const dir = tmpDir(t);
  const folder = session(dir);
  const sheet = path.join(dir, 'sheet.csv');
  // Excel in a German locale: semicolons, CRLF, Windows-1252, a comma in a quoted note.
  fs.writeFileSync(sheet, Buffer.from('Kanal;Name;Notizen\r\n1;J\xfcrgen;"top, SM57"\r\n', 'latin1'));
  const r = runCli(['extract', folder, '--skip-silent', '--names', sheet, '--out', path.join(dir, 'mix')]);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'mix')).sort(), ['01 Jürgen.wav', 'Channel-2.WAV', 'Channel-3.WAV']);
  assert.equal(r.stderr, [
    `mtsession: note: --names ${sheet} is not UTF-8; it was read as Windows-1252 (save it as "CSV UTF-8" if its names look wrong)`,
    'mtsession: note: --skip-silent leaves out silent channels 4-8 (peak below -90 dBFS)',
    'mtsession: warning: --names gives no name for channels 2-3; they keep their Channel-<n>.WAV name',
    '',
  ].join('\n'));
});
