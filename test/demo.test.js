// The demo is the package's main job on built-in input: `npm start` must run
// it from a fresh checkout and exit 0 with every track equal to its source.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root, tmpDir } = require('./helpers/fixtures.js');

/** `npm start -- …` with the npm that runs this suite, or the one on the PATH. */
function npmStart(args) {
  const npm = process.env.npm_execpath;
  const [cmd, pre] = npm && /\.[cm]?js$/.test(npm) ? [process.execPath, [npm]] : ['npm', []];
  return spawnSync(cmd, [...pre, 'start', '--silent', '--', ...args], { cwd: root, encoding: 'utf8' });
}

test('npm start runs the demo: build, info, extract and a sample-for-sample check', (t) => {
  const dir = path.join(tmpDir(t), 'demo');
  const r = npmStart(['--dir', dir]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^Channels +8$/m);
  assert.match(r.stdout, /^Name +mtsession demo$/m);
  const rows = r.stdout.split('\n').filter((l) => /^\d+ +\d\d /.test(l));
  assert.equal(rows.length, 8, r.stdout);
  for (const row of rows) assert.match(row, /equal$/);
  assert.match(r.stdout, /Every extracted track equals its source sample for sample/);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['session', 'stems', 'tracks']);
  assert.equal(fs.readdirSync(path.join(dir, 'tracks')).length, 8);
  assert.match(r.stdout, new RegExp(`Extracted tracks: ${path.join(dir, 'tracks').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
});

test('the demo refuses a folder that is not empty', (t) => {
  const dir = tmpDir(t);
  fs.writeFileSync(path.join(dir, 'keep.txt'), 'x');
  const r = npmStart(['--dir', dir]);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /is not empty; the demo needs an empty or new folder/);
  assert.deepEqual(fs.readdirSync(dir), ['keep.txt']);
});
