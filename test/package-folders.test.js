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
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildSession } = require('..');
const { ensureFolder } = require('../lib/common/options');
const { root, tmpDir, tmpfsMount, windowsLacks, writeWav, testSample } = require('./helpers/fixtures.js');

const isRoot = process.getuid && process.getuid() === 0;

/** A read-only tmpfs mounted in a fresh folder, or null where mounting is not allowed. */
function readOnlyMount(t) {
  if (!isRoot) return null;
  return tmpfsMount(t, 'mts-test-ro-', 'ro,size=1m');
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

/**
 * Whether a user other than the owner can read `file`: every folder above
 * it lets others pass, and the file lets them read. A clone inside a 0700
 * folder does not, and "nobody" could not load the library from it.
 */
function readableByOthers(file) {
  for (let dir = path.dirname(file); ; dir = path.dirname(dir)) {
    if ((fs.statSync(dir).mode & 0o001) === 0) return false;
    if (path.dirname(dir) === dir) break;
  }
  return (fs.statSync(file).mode & 0o004) !== 0;
}

test('a folder without write permission is reported as such, existing or to be created', { skip: windowsLacks('POSIX permission bits: chmod cannot lock a folder') }, (t) => {
  const library = path.join(root, 'lib', 'common', 'options.js');
  if (isRoot && !readableByOthers(library)) {
    t.skip(`the check runs as "nobody", who cannot read ${library}: a folder above the clone does not let others in`);
    return;
  }
  const dir = tmpDir(t);
  fs.chmodSync(dir, 0o755);
  const locked = path.join(dir, 'locked');
  fs.mkdirSync(locked, { mode: 0o555 });
  fs.chmodSync(locked, 0o555);
  const cases = [
    { folder: locked, message: `cannot write in output folder ${locked}: permission denied` },
    { folder: path.join(locked, 'a', 'b'), message: `cannot create output folder ${path.join(locked, 'a', 'b')}: permission denied (${locked})` },
  ];
  const script = `const { ensureFolder } = require(${JSON.stringify(library)});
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
