// The progress that the command line shows on stderr: the bar's line fits
// any terminal width, no escape codes for TERM=dumb or NO_COLOR, and JSON
// lines that keep coming while a job runs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { progressView, barLine } = require('../lib/cli/progress-view');

function fakeStream(columns, isTTY = true) {
  const out = [];
  return { out, isTTY, columns, write: (s) => out.push(s) };
}

test('the bar line never exceeds the terminal and gives up fields before the bar', () => {
  const s = { phase: 'extract', bytesDone: 1234567890, bytesTotal: 9876543210, perSecond: 987654321 };
  for (let columns = 12; columns <= 200; columns++) {
    const line = barLine(s, columns);
    assert.ok(line.length < columns, `${columns} columns: ${line}`);
  }
  assert.match(barLine(s, 120), /^extract \[#{4}-{26}\] 12% \| 1\.23 GB of 9\.88 GB \| 987\.7 MB\/s \| 0:09 left$/);
  const narrow = barLine(s, 50);
  assert.match(narrow, /^extract \[#*-*\] 12% \| 1\.23 GB of 9\.88 GB$/);
  assert.match(barLine(s, 30), /^extract \[[#-]{10,}\] 12%$/);
});

test('escape codes only where the terminal takes them', () => {
  const cases = [
    [{ TERM: 'xterm-256color' }, true],
    [{ TERM: 'dumb' }, false],
    [{ TERM: 'xterm', NO_COLOR: '1' }, false],
    [{ TERM: 'xterm', NO_COLOR: '' }, false],
  ];
  for (const [env, escapes] of cases) {
    const stream = fakeStream(60);
    const view = progressView(stream, undefined, env);
    view.onProgress({ phase: 'build', bytesDone: 10, bytesTotal: 100 });
    view.onProgress({ phase: 'build', bytesDone: 100, bytesTotal: 100 });
    view.stop();
    const text = stream.out.join('');
    assert.equal(text.includes('\u001b'), escapes, JSON.stringify(env));
    assert.match(text, /\rbuild \[/);
    assert.ok(text.split('\r').every((l) => l.replace(/\u001b\[K/g, '').length < 60), 'no drawn line wraps');
  }
  const pipe = fakeStream(undefined, false);
  const none = progressView(pipe, undefined, {});
  assert.equal(none.onProgress, undefined, 'no bar when stderr is not a terminal');
});

test('--progress json writes one object per line, also while the job reports nothing new', (t) => {
  // Mocked clock: the lines come from the view's own timer, whatever the machine's load.
  t.mock.timers.enable({ apis: ['setInterval', 'Date'] });
  const stream = fakeStream(undefined, false);
  const view = progressView(stream, 'json', {});
  view.onProgress({ phase: 'scan', bytesDone: 0, bytesTotal: 1000 });
  t.mock.timers.tick(700);
  view.onProgress({ phase: 'scan', bytesDone: 1000, bytesTotal: 1000 });
  view.stop();
  const lines = stream.out.join('').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.ok(lines.length >= 3, `lines keep coming: ${lines.length}`);
  for (const l of lines) assert.deepEqual(Object.keys(l), ['phase', 'bytesDone', 'bytesTotal', 'rate']);
  assert.deepEqual(lines[lines.length - 1].bytesDone, 1000);
});

test('a note during a bar is a line of its own, and in a JSON stream an object before the job\'s last line', (t) => {
  t.mock.timers.enable({ apis: ['setInterval', 'Date'] });
  const cases = [
    [{ TERM: 'xterm' }, '\r\u001b[K'],
    [{ TERM: 'dumb' }, '\r'],
  ];
  for (const [env, wipe] of cases) {
    const stream = fakeStream(80);
    const view = progressView(stream, 'bar', env);
    view.onProgress({ phase: 'scan', bytesDone: 100, bytesTotal: 100 });
    view.message('note', '--skip-silent leaves out silent channel 3');
    const text = stream.out.join('');
    const at = text.indexOf('mtsession: note: --skip-silent leaves out silent channel 3\n');
    assert.ok(at > 0, JSON.stringify(text));
    // The finished bar is wiped before the note, so the note starts a line of its own.
    assert.ok(text.slice(0, at).endsWith(wipe), JSON.stringify(text.slice(0, at)));
    assert.equal(view.end({ phase: 'done' }), false, 'a bar leaves the end to the caller');
  }

  const stream = fakeStream(undefined, false);
  const view = progressView(stream, 'json', {});
  view.onProgress({ phase: 'build', bytesDone: 0, bytesTotal: 1000 });
  view.onProgress({ phase: 'done', bytesDone: 1000, bytesTotal: 1000 });
  t.mock.timers.tick(700);
  view.stop();
  view.message('warning', 'a.wav: cut short');
  assert.equal(view.end({ phase: 'done' }), true);
  const lines = stream.out.join('').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.phase), ['build', 'warning', 'done']);
  assert.deepEqual(lines[1], { phase: 'warning', message: 'a.wav: cut short' });
  assert.equal(lines[2].bytesDone, 1000);
});

test('on a real terminal: a bar that fits 50 columns, and no escape codes for TERM=dumb or NO_COLOR', (t) => {
  const { spawnSync } = require('node:child_process');
  const fs = require('node:fs');
  const path = require('node:path');
  const { tmpDir } = require('./helpers/fixtures.js');
  const { writeHandSession, BIN } = require('./helpers/package-fixtures.js');
  if (spawnSync('script', ['--version'], { stdio: 'ignore' }).error) return t.skip('script (util-linux) is not installed');
  const dir = tmpDir(t);
  const folder = path.join(dir, 'S');
  writeHandSession(folder, { channels: 8, rate: 8000, blocks: 64, sampleFn: (c, f) => (f * (c + 1)) % 1000 });
  const cases = [
    [{ TERM: 'dumb' }, false],
    [{ TERM: 'xterm', NO_COLOR: '1' }, false],
    [{ TERM: 'xterm' }, true],
  ];
  for (const [env, escapes] of cases) {
    // script gives the command a terminal of its own; stty makes it 50 columns wide.
    const cmd = `stty cols 50; ${process.execPath} ${BIN} info ${folder} --levels > ${path.join(dir, 'out.txt')}`;
    const r = spawnSync('script', ['-qec', cmd, '/dev/null'], { encoding: 'latin1', env: { ...process.env, NO_COLOR: undefined, ...env } });
    assert.equal(r.status, 0, r.stdout);
    const drawn = r.stdout.replace(/\r\n$/, '');
    assert.match(drawn, /\rscan \[/, JSON.stringify(env));
    assert.equal(drawn.includes('\u001b'), escapes, JSON.stringify(env));
    for (const line of drawn.replace(/\u001b\[K/g, '').split('\r')) assert.ok(line.length < 50, `${JSON.stringify(env)}: "${line}" fits`);
    assert.match(fs.readFileSync(path.join(dir, 'out.txt'), 'utf8'), /^Levels /m);
  }
});
