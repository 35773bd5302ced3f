// A staged file is made durable once: a job's flush phase writes out its
// staged files, and publishing then fsyncs only those the flush does not
// cover (not flushed, or changed since), besides the folders and the journal.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, writeWav, testSample } = require('./helpers/fixtures');
const { shimOrSkip, shimEnv, runCli, readCallLog } = require('./helpers/fault-shim');
const { createStage } = require('../lib/files/staging');
const { publishStage } = require('../lib/files/publish');
const { flushFiles, needsFlush } = require('../lib/files/flush');

/** Runs `fn` with fs.fsyncSync counting its calls per inode; resolves with the counts. */
function countFsyncs(fn) {
  const original = fs.fsyncSync;
  /** @type {Map<bigint, number>} */
  const counts = new Map();
  fs.fsyncSync = (fd) => {
    const ino = fs.fstatSync(fd, { bigint: true }).ino;
    counts.set(ino, (counts.get(ino) || 0) + 1);
    return original(fd);
  };
  try {
    fn();
  } finally {
    fs.fsyncSync = original;
  }
  return counts;
}

const inode = (p) => fs.statSync(p, { bigint: true }).ino;

test('publishing fsyncs a staged file only where the flush does not cover it', async (t) => {
  // Each row: how the file stands when it is published, and whether publishing must fsync it.
  const rows = [
    { name: 'kept.wav', flushed: true, after: () => {}, fsyncs: 0 },
    { name: 'grown.wav', flushed: true, after: (p) => fs.appendFileSync(p, ' and more'), fsyncs: 1 },
    { name: 'replaced.wav', flushed: true, after: (p) => { fs.rmSync(p); fs.writeFileSync(p, 'other bytes'); }, fsyncs: 1 },
    { name: 'cut.wav', flushed: true, after: (p) => fs.truncateSync(p, 2), fsyncs: 1 },
    { name: 'unflushed.rpp', flushed: false, after: () => {}, fsyncs: 1 },
  ];
  for (const withFlushed of [true, false]) {
    const folder = tmpDir(t);
    const stage = createStage(folder);
    const moves = rows.map((r) => {
      const from = path.join(stage, r.name);
      fs.writeFileSync(from, `bytes of ${r.name}`);
      return { from, to: path.join(folder, r.name) };
    });
    const flushed = await flushFiles(moves.filter((m, i) => rows[i].flushed).map((m) => m.from));
    rows.forEach((r, i) => r.after(moves[i].from));
    const staged = moves.map((m) => inode(m.from));
    const stageFolder = inode(stage);
    const wanted = moves.map((m) => fs.readFileSync(m.from, 'utf8'));
    const counts = countFsyncs(() => publishStage(stage, moves, withFlushed ? { flushed } : {}));
    rows.forEach((r, i) => {
      assert.equal(counts.get(staged[i]) || 0, withFlushed ? r.fsyncs : 1, `${r.name}, ${withFlushed ? 'with' : 'without'} what the flush covers`);
      assert.equal(fs.readFileSync(moves[i].to, 'utf8'), wanted[i], `${r.name} is published`);
    });
    // The staging folder (after the files, and after the journal's rename), and the journal itself;
    // Windows cannot open a folder to fsync it (publishing takes that as done), so there only the journal.
    const others = [...counts.keys()].filter((ino) => ino !== stageFolder && !staged.includes(ino));
    if (process.platform === 'win32') {
      assert.ok(others.length >= 1, 'the journal is fsynced');
      continue;
    }
    assert.ok((counts.get(stageFolder) || 0) >= 2, 'the staging folder is fsynced');
    assert.ok(others.includes(inode(folder)), 'the destination folder is fsynced');
    assert.ok(others.length >= 2, 'the journal is fsynced');
  }
});

test('a job on a device writes out each staged file once (fsync or fdatasync, counted under the fault shim)', async (t) => {
  const dir = tmpDir(t, 'mts-flush-once-');
  if (!needsFlush(dir)) {
    t.skip(`${dir} is in memory: a job there takes no flush phase`);
    return;
  }
  const so = shimOrSkip(t, dir);
  if (!so) return;
  const stems = [0, 1].map((i) => {
    const file = path.join(dir, `stem${i}.wav`);
    writeWav(file, { channels: 1, bits: 24, rate: 8000, frames: 12000, sampleFn: (c, f) => testSample(i, c, f, 24) });
    return file;
  });
  const root = path.join(dir, 'work');
  fs.mkdirSync(root);
  const session = path.join(root, 'S');
  const jobs = [
    { name: 'build', args: ['build', session, ...stems, '--channels', '8', '--markers', '0:00,0:01'], staged: 2 },
    { name: 'extract --by-markers with labels', args: ['extract', session, '--out', path.join(root, 'T'), '--by-markers', '--channels', '1-2', '--project', 'labels', '--progress', 'none'], staged: 6 },
  ];
  for (const job of jobs) {
    const log = path.join(dir, `${job.name.split(' ')[0]}.calls`);
    const r = await runCli([...job.args, '--threads', '1'], { env: shimEnv(so, { root, mode: 'count', log }) });
    assert.equal(r.status, 0, `${job.name}: ${r.stderr}`);
    const syncs = readCallLog(log, root).filter((c) => c.op === 'fsync' || c.op === 'fdatasync');
    /** @type {Map<string, string[]>} */
    const perFile = new Map();
    // A folder's path is the start of another's (the staging folder is gone by now, so it cannot be asked).
    const isFolder = (p) => syncs.some((c) => c.paths[0].startsWith(p + path.sep));
    for (const c of syncs) {
      const p = c.paths[0];
      if (!/\.mts-unfinished-[0-9a-z]+[\\/]/.test(p) || path.basename(p).startsWith('.journal') || isFolder(p)) continue;
      perFile.set(p, [...(perFile.get(p) || []), c.op]);
    }
    assert.equal(perFile.size, job.staged, `${job.name}: every staged file is written out (${[...perFile.keys()].join(', ')})`);
    for (const [p, ops] of perFile) assert.deepEqual(ops, ['fdatasync'], `${job.name}: ${p} is written out once, by the flush phase`);
    assert.ok(syncs.some((c) => c.op === 'fsync' && /\.journal\.new$/.test(c.paths[0])), `${job.name}: the journal is fsynced`);
  }
});
