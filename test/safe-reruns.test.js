// Safe re-runs: extract --overwrite replaces only the files of the names it
// writes and only once the new ones are complete; --dry-run shows the job
// and writes nothing; a job larger than the target's free space is refused
// before anything is written.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { tmpDir, tmpfsMount, testSample, windowsLacks, writeWav } = require('./helpers/fixtures.js');
const { runCli, readChannelFile } = require('./helpers/package-fixtures.js');

const RATE = 8000;

async function session(dir) {
  const stem = writeWav(path.join(dir, 'a.wav'), { channels: 2, bits: 24, rate: RATE, frames: 4 * RATE, sampleFn: (c, f) => testSample(0, c, f, 24) });
  const folder = path.join(dir, 'REC');
  await mts.buildSession({ folder, tracks: [stem.path], name: 'Gig' });
  return folder;
}

test('--overwrite replaces the files this command writes, and nothing else', async (t) => {
  const dir = tmpDir(t);
  const folder = await session(dir);
  const out = path.join(dir, 'mix');
  assert.equal(runCli(['extract', folder, '--channels', '1-2', '--names', 'L,R', '--to', '1', '--out', out]).status, 0);
  fs.writeFileSync(path.join(out, 'notes.txt'), 'keep me');
  fs.writeFileSync(path.join(out, '03 Other.wav'), 'keep me too');

  const refused = runCli(['extract', folder, '--channels', '1-2', '--names', 'L,R', '--from', '1', '--to', '3', '--out', out]);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /01 L\.wav already exists; nothing was written/);

  const r = runCli(['extract', folder, '--channels', '1-2', '--names', 'L,R', '--from', '1', '--to', '3', '--out', out, '--overwrite']);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(fs.readdirSync(out).sort(), ['01 L.wav', '02 R.wav', '03 Other.wav', 'notes.txt']);
  const left = readChannelFile(path.join(out, '01 L.wav'));
  assert.equal(left.samples.length, 2 * RATE, 'the new window');
  assert.equal(left.samples[0], testSample(0, 0, RATE, 24));
  assert.equal(fs.readFileSync(path.join(out, 'notes.txt'), 'utf8'), 'keep me');
  assert.equal(fs.readFileSync(path.join(out, '03 Other.wav'), 'utf8'), 'keep me too');

  // A name that is taken by a folder or a symlink is not replaced; the old files stay as they were.
  const noLinks = windowsLacks('symbolic links (none that wine can make)');
  if (noLinks) t.diagnostic(`the symlink case is left out: ${noLinks}`);
  const before = fs.readFileSync(path.join(out, '02 R.wav'));
  fs.rmSync(path.join(out, '01 L.wav'));
  fs.mkdirSync(path.join(out, '01 L.wav'));
  if (!noLinks) fs.symlinkSync(path.join(dir, 'elsewhere.wav'), path.join(out, 'Channel-3.WAV'));
  for (const channels of noLinks ? ['1-2'] : ['1-2', '3']) {
    const bad = runCli(['extract', folder, '--channels', channels, ...(channels === '1-2' ? ['--names', 'L,R'] : []), '--out', out, '--overwrite']);
    assert.equal(bad.status, 1, bad.stderr);
    assert.match(bad.stderr, /cannot replace .*: not a regular file; it is left as it is/);
  }
  assert.ok(fs.statSync(path.join(out, '01 L.wav')).isDirectory());
  if (!noLinks) assert.ok(fs.lstatSync(path.join(out, 'Channel-3.WAV')).isSymbolicLink());
  assert.equal(fs.existsSync(path.join(dir, 'elsewhere.wav')), false);
  assert.ok(fs.readFileSync(path.join(out, '02 R.wav')).equals(before), 'no file is replaced before every new one is complete');
  assert.deepEqual(fs.readdirSync(out).sort(), ['01 L.wav', '02 R.wav', '03 Other.wav', ...(noLinks ? [] : ['Channel-3.WAV']), 'notes.txt'], 'the call\'s own folder is gone');
});

test('--dry-run shows the job, writes nothing and exits 0', async (t) => {
  const dir = tmpDir(t);
  const folder = await session(dir);
  const out = path.join(dir, 'new', 'mix');
  const x = runCli(['extract', folder, '--channels', '1-2', '--names', 'L,R', '--from', '1', '--to', '3', '--out', out, '--dry-run']);
  assert.equal(x.status, 0, x.stderr);
  assert.match(x.stdout, /^Dry run: nothing was written\.$/m);
  assert.match(x.stdout, /^Window +0:01–0:03 \(16,000 frames at 8000 Hz; time reference 8,000\) into .*mix$/m);
  assert.match(x.stdout, /^ {2}1 +01 L\.wav +52\.8 KB$/m);
  assert.match(x.stdout, /^Writes +2 channel files, 105\.5 KB$/m);
  assert.match(x.stdout, /^Free +\S+ \S+ on the file system of /m);
  assert.match(x.stdout, /^OK +the extraction can run$/m);
  assert.equal(fs.existsSync(path.join(dir, 'new')), false);

  const json = JSON.parse(runCli(['extract', folder, '--channels', '2', '--out', out, '--dry-run', '--json']).stdout);
  assert.deepEqual([json.dryRun, json.files.length, json.regions[0].timeReference, json.refusal], [true, 1, 0, null]);
  const plan = await mts.extract({ session: folder, out, channels: 2, dryRun: true });
  assert.equal(plan.dryRun, true);
  assert.deepEqual(plan.files.map((f) => [f.channel, path.basename(f.path), f.bytes, f.exists]), [[2, 'Channel-2.WAV', 44 + 3 * plan.regions[0].frames + 610 + 4104, false]]);
  assert.ok(plan.freeBytes > 0);

  const b = runCli(['build', path.join(dir, 'B'), path.join(dir, 'a.wav'), '--markers', '1,2', '--dry-run']);
  assert.equal(b.status, 0, b.stderr);
  assert.match(b.stdout, /^Session +.*B: 8 channels, 8000 Hz, 0:04 \(32,000 frames\), name "B", markers 0:01, 0:02$/m);
  assert.match(b.stdout, /^ {2}1-2 +.*a\.wav +24-bit, stereo, 0:04$/m);
  assert.match(b.stdout, /^Writes +SE_LOG\.BIN, 00000001\.WAV: 1\.08 MB$/m);
  assert.equal(fs.existsSync(path.join(dir, 'B')), false);
  // A dry run that a real run would refuse shows the plan and exits 1, as the real run would.
  const taken = runCli(['build', folder, path.join(dir, 'a.wav'), '--dry-run']);
  assert.equal(taken.status, 1);
  assert.match(taken.stdout, /^Refused +.*REC already holds a session/m);
  assert.match(taken.stderr, /^mtsession: a real run would be refused: .*REC already holds a session; choose an empty folder \(dry run: nothing was written\)\n$/);
  const existing = runCli(['extract', folder, '--channels', '1', '--out', dir, '--dry-run']);
  assert.match(existing.stdout, /^OK /m);
  fs.writeFileSync(path.join(dir, 'Channel-1.WAV'), 'old');
  const shown = runCli(['extract', folder, '--channels', '1', '--out', dir, '--dry-run']);
  assert.match(shown.stdout, /^ {2}1 +Channel-1\.WAV +\S+ KB +exists$/m);
  assert.match(shown.stdout, /^Refused +.*Channel-1\.WAV already exists \(--overwrite replaces the files this command writes\)$/m);
  assert.equal(shown.status, 1);
  const planned = await mts.extract({ session: folder, out: dir, channels: 1, dryRun: true });
  assert.match(planned.refusal, /Channel-1\.WAV already exists \(overwrite: true replaces/, 'the library names its own option');
  assert.equal(fs.readFileSync(path.join(dir, 'Channel-1.WAV'), 'utf8'), 'old');
  // A dangling symlink takes a name as a file does: the dry run refuses it as a run would.
  const noLinks = windowsLacks('symbolic links (none that wine can make)');
  if (noLinks) {
    t.diagnostic(`the dangling symlink case is left out: ${noLinks}`);
    return;
  }
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(dir, 'Channel-2.WAV'));
  const linked = await mts.extract({ session: folder, out: dir, channels: 2, dryRun: true });
  assert.deepEqual(linked.existing, [path.join(dir, 'Channel-2.WAV')]);
  await assert.rejects(mts.extract({ session: folder, out: dir, channels: 2 }), { code: 'ERR_MTS_EXISTS' });
});

test('a job larger than the free space is refused before anything is written', async (t) => {
  const dir = tmpDir(t);
  const folder = await session(dir);
  // A file system of its own, unmounted before the folder is removed.
  const small = tmpfsMount(t, 'mts-small-', 'size=256k');
  if (!small) return t.skip('cannot mount a small tmpfs here');
  const x = runCli(['extract', folder, '--out', path.join(small, 'mix')]);
  assert.equal(x.status, 1);
  assert.match(x.stderr.trimEnd(), /^mtsession: not enough free space: the job writes \S+ KB, the file system of .*mts-small-\w+ has 26\d\.\d KB free; nothing was written$/);
  await assert.rejects(mts.buildSession({ folder: path.join(small, 'S'), tracks: [path.join(dir, 'a.wav')] }), { code: 'ERR_MTS_NO_SPACE' });
  await assert.rejects(mts.extract({ session: folder, out: path.join(small, 'mix') }), { code: 'ERR_MTS_NO_SPACE' });
  // Refused again for the same reason: the first refusal left no claim on the names behind.
  await assert.rejects(mts.extract({ session: folder, out: path.join(small, 'mix') }), { code: 'ERR_MTS_NO_SPACE' });
  await assert.rejects(mts.buildSession({ folder: path.join(small, 'S'), tracks: [path.join(dir, 'a.wav')] }), { code: 'ERR_MTS_NO_SPACE' });
  assert.deepEqual(fs.readdirSync(small), []);
  const dry = runCli(['extract', folder, '--out', path.join(small, 'mix'), '--dry-run']);
  assert.equal(dry.status, 1);
  assert.match(dry.stdout, /^Refused +not enough free space: the job writes/m);
  const fits = runCli(['extract', folder, '--channels', '1', '--to', '1', '--out', path.join(small, 'one')]);
  assert.equal(fits.status, 0, fits.stderr);
});

test('--overwrite is all or nothing: a failure at any replacement leaves every old file, and one run at a time replaces', async (t) => {
  const { setBeforeChangeForTesting } = require('../lib/files/publish');
  const dir = tmpDir(t);
  const folder = await session(dir);
  const out = path.join(dir, 'mix');
  await mts.extract({ session: folder, out, channels: '1-2', to: 1 });
  const snapshot = () => fs.readdirSync(out).filter((e) => !e.startsWith('.')).map((e) => `${e}:${fs.readFileSync(path.join(out, e)).toString('hex')}`);
  const before = snapshot();
  for (let k = 0; ; k++) {
    let n = 0;
    let renames = 0;
    setBeforeChangeForTesting((what, file) => {
      if (what === 'rename' && !file.endsWith('.new') && n++ === k) throw Object.assign(new Error(`EIO: i/o error, rename '${file}'`), { code: 'EIO', path: file });
      if (what === 'rename') renames++;
    });
    t.after(() => setBeforeChangeForTesting());
    let failed = true;
    try {
      await mts.extract({ session: folder, out, channels: '1-2', from: 1, to: 3, overwrite: true });
      failed = false;
    } catch (err) {
      assert.equal(err.code, 'ERR_MTS_IO');
      assert.match(err.message, /^cannot replace .*Channel-\d\.WAV: EIO/);
    } finally {
      setBeforeChangeForTesting();
    }
    if (!failed) {
      assert.ok(k >= 2, `both files were replaced after ${k} failures (${renames} renames)`);
      break;
    }
    assert.deepEqual(snapshot(), before, `a failure at replacement ${k} leaves the old files`);
    assert.deepEqual(fs.readdirSync(out).filter((e) => e.startsWith('.')), [], 'and nothing of the run');
  }
  assert.notDeepEqual(snapshot(), before);

  // While one run holds the folder's overwrite lock, another is refused; a lock left by a killed run is reported until clean removes it.
  const { lockForOverwrite } = require('../lib/files/overwrite');
  const release = lockForOverwrite(out);
  await assert.rejects(mts.extract({ session: folder, out, channels: '1-2', overwrite: true }), { code: 'ERR_MTS_EXISTS', message: /another run \(process \d+\) is replacing files in/ });
  release();
  fs.writeFileSync(path.join(out, '.mts-overwrite.lock'), JSON.stringify({ pid: 2 ** 22 + 1, host: require('node:os').hostname(), started: null }));
  const refused = runCli(['extract', folder, '--channels', '1-2', '--out', out, '--overwrite']);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /lock of an --overwrite run that was interrupted .*run mtsession clean \S*mix before running this again/);
  const cleaned = runCli(['clean', out]);
  assert.equal(cleaned.status, 0, cleaned.stderr);
  assert.match(cleaned.stdout, /^Removed:\n {2}.*\.mts-overwrite\.lock$/m);
  assert.equal(runCli(['extract', folder, '--channels', '1-2', '--out', out, '--overwrite']).status, 0);
  assert.match(runCli(['clean', out]).stdout, /nothing to clean/);
});
