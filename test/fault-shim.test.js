// The fault shim itself (test/fault/fs_fault_shim.c), on a fixed sequence of
// file-system changes (test/fault/fs_ops.js): it counts exactly the changes
// under its folder, one per call and nothing outside, and kills, fails (one
// call, or every call from it on) or refuses hard links at the call it is
// given. The kill-point tables are only as good as this count.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tmpDir } = require('./helpers/fixtures');
const { shimOrSkip, shimEnv, readCallLog } = require('./helpers/fault-shim');

const OPS = path.join(__dirname, 'fault', 'fs_ops.js');

/** The calls the sequence makes under its folder, as readCallLog names them. */
const CALLS = [
  'mkdir /d',
  'open /d/a', 'write /d/a',
  'open /d/a #2', 'fsync /d/a', 'fdatasync /d/a', 'ftruncate /d/a', 'pwrite /d/a', 'writev /d/a',
  'open /d/a #3', 'ftruncate /d/a #2',
  'rename /d/a -> /d/b',
  'link /d/b -> /d/c',
  'symlink /d/s',
  'unlink /d/s', 'unlink /d/c', 'unlink /d/b',
  'rmdir /d',
];
const at = (signature) => CALLS.indexOf(signature) + 1;

/**
 * Each row: the shim's settings, and what must follow: how the run ends,
 * what its steps meet, which names are left, and (with a log) the calls.
 */
const CASES = [
  { name: 'count: every change under the folder once, nothing outside', shim: { mode: 'count' }, calls: CALLS, left: [] },
  { name: 'EIO at the rename: only that call fails', shim: { mode: 'errno', errno: 'EIO', at: at('rename /d/a -> /d/b') }, steps: { rename: 'EIO', link: 'ENOENT' },
    calls: [...CALLS.slice(0, at('unlink /d/s')), 'unlink /d/a', 'rmdir /d'] },
  { name: 'EIO from the link on: it and every later change fail', shim: { mode: 'errno-from', errno: 'EIO', at: at('link /d/b -> /d/c') },
    steps: { link: 'EIO', symlink: 'EIO', unlink: 'EIO', rmdir: 'EIO' }, calls: [...CALLS.slice(0, at('symlink /d/s')), 'unlink /d/b', 'rmdir /d'], left: ['d', 'd/b'] },
  { name: 'ENOSPC at the first write', shim: { mode: 'errno', errno: 'ENOSPC', at: at('write /d/a') }, steps: { writeFile: 'ENOSPC' }, calls: CALLS },
  { name: 'ENOSPC at an fsync', shim: { mode: 'errno', errno: 'ENOSPC', at: at('fsync /d/a') }, steps: { descriptor: 'ENOSPC' }, calls: CALLS.filter((c) => !['fdatasync /d/a', 'ftruncate /d/a', 'pwrite /d/a', 'writev /d/a'].includes(c)) },
  { name: 'killed before the link: no link', shim: { mode: 'kill-before', at: at('link /d/b -> /d/c') }, killed: true, left: ['d', 'd/b'] },
  { name: 'killed after the link: the link is made', shim: { mode: 'kill-after', at: at('link /d/b -> /d/c') }, killed: true, left: ['d', 'd/b', 'd/c'] },
  { name: 'killed before the first call: nothing made', shim: { mode: 'kill-before', at: 1 }, killed: true, left: [] },
  { name: 'killed after the last call: all done', shim: { mode: 'kill-after', at: CALLS.length }, killed: true, left: [] },
  { name: 'no hard links: link fails with EPERM and is not counted', shim: { mode: 'count', noLinks: true }, steps: { link: 'EPERM' }, calls: CALLS.filter((c) => !c.startsWith('link ') && c !== 'unlink /d/c') },
];

test('the fault shim counts each file-system change under its folder and acts at the one it is given', (t) => {
  const dir = tmpDir(t, 'mts-shim-');
  const so = shimOrSkip(t, dir);
  if (!so) return;
  for (const [i, row] of CASES.entries()) {
    const root = path.join(dir, `case-${i + 1}`);
    fs.mkdirSync(root);
    const log = path.join(dir, `case-${i + 1}.calls`);
    const outside = path.join(dir, `outside-${i + 1}`);
    const script = `require(${JSON.stringify(OPS)}).runSteps(${JSON.stringify(root)}, ${JSON.stringify(outside)})`;
    const r = spawnSync(process.execPath, ['-e', script], { env: shimEnv(so, { root, log, ...row.shim }), encoding: 'utf8' });
    if (row.killed) {
      assert.equal(r.signal, 'SIGKILL', `${row.name}: ${r.stdout}`);
    } else {
      assert.equal(r.status, 0, `${row.name}: ${r.stderr}`);
      const met = Object.fromEntries(r.stdout.trim().split('\n').map((line) => line.split(' ')));
      for (const [step, code] of Object.entries(met)) assert.equal(code, (row.steps || {})[step] || 'ok', `${row.name}: step ${step}`);
      const plain = (signature) => signature.replace(/ #\d+$/, '');
      assert.deepEqual(readCallLog(log, root).map((c) => plain(c.signature)), row.calls.map(plain), row.name);
    }
    if (row.left) {
      const left = fs.readdirSync(root, { recursive: true }).map(String).sort();
      assert.deepEqual(left, row.left, `${row.name}: what is left`);
    }
    if (!row.killed) assert.equal(fs.readFileSync(outside, 'utf8'), 'y', `${row.name}: the file outside the folder is written, and not counted`);
  }
});
