// Output folders that cannot be written to: on a read-only file system or
// without permission, a build says so in those words, whether the folder
// exists or would have to be created (a recursive mkdir reports the missing
// parent instead). The read-only case needs a mount (root, where mounts are
// allowed); the permission case needs a user that permissions apply to, so
// as root it runs in a child process as "nobody".
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildSession } = require('..');
const { ensureFolder } = require('../lib/options');
const { root, tmpDir, writeWav, testSample } = require('./helpers/fixtures.js');

const isRoot = process.getuid && process.getuid() === 0;

/** A read-only tmpfs mounted in a fresh folder, or null where mounting is not allowed. */
function readOnlyMount(t) {
  if (!isRoot) return null;
  // Not tmpDir(): the mount must be gone before its folder is removed.
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'mts-test-ro-'));
  const dir = path.join(base, 'ro');
  fs.mkdirSync(dir);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=1m', 'tmpfs', dir]).status === 0;
  t.after(() => {
    if (mounted) spawnSync('umount', [dir]);
    fs.rmSync(base, { recursive: true, force: true });
  });
  return mounted ? dir : null;
}

test('a folder on a read-only file system is reported as read-only, existing or to be created', async (t) => {
  const ro = readOnlyMount(t);
  if (!ro) {
    t.skip('a read-only mount needs root and a system that allows mounts');
    return;
  }
  const cases = [
    { name: 'the mount itself', folder: ro, message: `cannot write in session folder ${ro}: read-only file system` },
    { name: 'a folder to create in it', folder: path.join(ro, 'S'), message: `cannot create session folder ${path.join(ro, 'S')}: read-only file system (${ro})` },
    { name: 'a folder two levels down', folder: path.join(ro, 'a', 'S'), message: `cannot create session folder ${path.join(ro, 'a', 'S')}: read-only file system (${ro})` },
  ];
  for (const c of cases) {
    assert.throws(() => ensureFolder(c.folder, 'session folder'), { code: 'ERR_MTS_IO', message: c.message }, c.name);
  }
  const track = writeWav(path.join(tmpDir(t), 'kick.wav'), { frames: 100, sampleFn: (c, f) => testSample(0, c, f, 24) }).path;
  await assert.rejects(buildSession({ folder: path.join(ro, 'S'), tracks: [track] }), { code: 'ERR_MTS_IO', message: /read-only file system/ });
});

test('a folder without write permission is reported as such, existing or to be created', (t) => {
  const dir = tmpDir(t);
  fs.chmodSync(dir, 0o755);
  const locked = path.join(dir, 'locked');
  fs.mkdirSync(locked, { mode: 0o555 });
  fs.chmodSync(locked, 0o555);
  const cases = [
    { folder: locked, message: `cannot write in output folder ${locked}: permission denied` },
    { folder: path.join(locked, 'a', 'b'), message: `cannot create output folder ${path.join(locked, 'a', 'b')}: permission denied (${locked})` },
  ];
  const script = `const { ensureFolder } = require(${JSON.stringify(path.join(root, 'lib', 'options.js'))});
    const out = [];
    for (const folder of JSON.parse(process.argv[1])) {
      try { ensureFolder(folder, 'output folder'); out.push('created'); } catch (err) { out.push(err.message); }
    }
    process.stdout.write(JSON.stringify(out));`;
  const args = ['-e', script, JSON.stringify(cases.map((c) => c.folder))];
  const r = spawnSync(process.execPath, args, { encoding: 'utf8', ...(isRoot ? { uid: 65534, gid: 65534 } : {}) });
  if (r.error && isRoot) {
    t.skip(`cannot run a child process as nobody: ${r.error.message}`);
    return;
  }
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), cases.map((c) => c.message));
});
