// A call touches only what it created: builds and extractions write inside a
// staging folder of their own, publish without replacing anything, and on a
// refusal, a failure or a race with another call remove only their own files.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const mts = require('..');
const { setLinkForTesting } = require('../lib/files/publish');
const { channelFileBytes } = require('../lib/formats/channel-file');
const { tmpDir, killed, windowsLacks, writeWav } = require('./helpers/fixtures.js');
const { BIN, runCli } = require('./helpers/package-fixtures.js');

const RATE = 48000;
/** Lengths here are multiples of 8 s: whole 1,024-frame blocks of an 8-channel session at 48 kHz. */

/** A mono 24-bit stem of `seconds`. */
function stem(dir, seconds, name = 'stem.wav') {
  const file = path.join(dir, name);
  writeWav(file, { channels: 1, bits: 24, rate: RATE, frames: RATE * seconds, sampleFn: (c, f) => (f % 5000) * 256 });
  return file;
}

/** Runs the CLI without waiting for it; resolves with its exit status and stderr. */
function cli(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [BIN, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

/** Makes link() fail as on a file system without hard links (FAT, exFAT) for the rest of test `t`. */
function withoutHardLinks(t) {
  setLinkForTesting(() => {
    throw Object.assign(new Error('operation not permitted'), { code: 'EPERM' });
  });
  t.after(() => setLinkForTesting());
}

/** Calls `inject` once, at the call's first progress report: the call has checked its names and started the engine. */
function onStart(inject) {
  let done = false;
  return () => {
    if (!done) inject();
    done = true;
  };
}

test('of two builds into one folder started together, one wins and the other removes nothing of it', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 32);
  for (let round = 1; round <= 4; round++) {
    const folder = path.join(dir, `S${round}`);
    const runs = await Promise.all([1, 2].map(() => cli(['build', folder, track, '--channels', '8'])));
    const codes = runs.map((r) => r.code).sort();
    assert.deepEqual(codes, [0, 1], `round ${round}: ${runs.map((r) => r.stderr).join(' | ')}`);
    assert.match(runs.find((r) => r.code === 1).stderr, /^mtsession: .* already holds a session .*\n$/);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN'], `round ${round}`);
    const info = await mts.readSessionLog(folder);
    assert.deepEqual([info.state, info.recovered, info.problems, info.frames], ['finished', false, [], RATE * 32], `round ${round}`);
  }
});

test('of two extractions into one --out started together, one wins and the other removes nothing of it', async (t) => {
  const dir = tmpDir(t);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [stem(dir, 32)], channels: 8 });
  const wanted = Array.from({ length: 8 }, (_, i) => `Channel-${i + 1}.WAV`).sort();
  for (let round = 1; round <= 3; round++) {
    const out = path.join(dir, `out${round}`);
    const runs = await Promise.all([1, 2].map(() => cli(['extract', built.folder, '--out', out])));
    assert.deepEqual(runs.map((r) => r.code).sort(), [0, 1], `round ${round}: ${runs.map((r) => r.stderr).join(' | ')}`);
    assert.match(runs.find((r) => r.code === 1).stderr, /^mtsession: .*Channel-\d\.WAV already exists; nothing was written/);
    assert.deepEqual(fs.readdirSync(out).sort(), wanted, `round ${round}`);
    for (const name of wanted) assert.equal(fs.statSync(path.join(out, name)).size, channelFileBytes(RATE * 32), `round ${round}: ${name}`);
  }
});

test('a symlink named like an output, dangling or not, refuses the call and survives it', { skip: windowsLacks('symbolic links (none that wine can make)') }, async (t) => {
  const dir = tmpDir(t);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [stem(dir, 2)], channels: 8 });
  const kept = path.join(dir, 'kept.txt');
  fs.writeFileSync(kept, 'kept');
  const cases = [
    { link: 'Channel-2.WAV', target: path.join(dir, 'nowhere'), options: {} },
    { link: '02 Snare.wav', target: path.join(dir, 'nowhere'), options: { names: ['Kick', 'Snare'] } },
    { link: 'Channel-1.WAV', target: kept, options: {} },
  ];
  for (const c of cases) {
    const out = path.join(dir, `out-${c.link}`);
    fs.mkdirSync(out);
    fs.symlinkSync(c.target, path.join(out, c.link));
    await assert.rejects(mts.extract({ session: built.folder, out, channels: '1-2', ...c.options }), { code: 'ERR_MTS_EXISTS', message: /already exists/ }, c.link);
    assert.deepEqual(fs.readdirSync(out), [c.link], c.link);
    assert.equal(fs.readlinkSync(path.join(out, c.link)), c.target, c.link);
  }
  assert.equal(fs.readFileSync(kept, 'utf8'), 'kept');

  const folder = path.join(dir, 'B');
  fs.mkdirSync(folder);
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(folder, 'SE_LOG.BIN'));
  await assert.rejects(mts.buildSession({ folder, tracks: [stem(dir, 1, 'b.wav')] }), { code: 'ERR_MTS_EXISTS' });
  assert.deepEqual(fs.readdirSync(folder), ['SE_LOG.BIN']);
});

for (const links of ['with hard links', 'without hard links']) {
  test(`a file that appears at a final name while the call runs is never replaced (${links})`, async (t) => {
    if (links === 'without hard links') withoutHardLinks(t);
    const dir = tmpDir(t);
    const track = stem(dir, 8);
    const folder = path.join(dir, 'S');
    const late = path.join(folder, '00000001.WAV');
    await assert.rejects(
      mts.buildSession({ folder, tracks: [track], channels: 8, onProgress: onStart(() => fs.writeFileSync(late, 'mine')) }),
      { code: 'ERR_MTS_EXISTS', message: /already holds a session/ },
    );
    assert.deepEqual(fs.readdirSync(folder), ['00000001.WAV'], 'the log that was moved first is taken back');
    assert.equal(fs.readFileSync(late, 'utf8'), 'mine');

    const built = await mts.buildSession({ folder: path.join(dir, 'T'), tracks: [track], channels: 8 });
    const out = path.join(dir, 'out');
    const kick = path.join(out, '01 Kick.wav');
    await assert.rejects(
      mts.extract({ session: built.folder, out, channels: '1-3', names: ['Kick', 'Snare', 'Hat'], onProgress: onStart(() => fs.writeFileSync(kick, 'mine')) }),
      { code: 'ERR_MTS_EXISTS', message: /01 Kick\.wav already exists/ },
    );
    assert.deepEqual(fs.readdirSync(out), ['01 Kick.wav']);
    assert.equal(fs.readFileSync(kick, 'utf8'), 'mine');

    // Nothing in the way: the same calls publish all their files.
    const result = await mts.extract({ session: built.folder, out: path.join(dir, 'free'), channels: '1-3', names: ['Kick', 'Snare', 'Hat'] });
    assert.deepEqual(fs.readdirSync(path.join(dir, 'free')).sort(), ['01 Kick.wav', '02 Snare.wav', '03 Hat.wav']);
    for (const f of result.files) assert.equal(fs.statSync(f.path).size, channelFileBytes(8 * RATE));
    assert.deepEqual(fs.readdirSync(built.folder).sort(), ['00000001.WAV', 'SE_LOG.BIN'], 'a finished build leaves no mark');
  });
}

test('a call that fails after making folders removes them again when empty', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 1);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track] });
  setLinkForTesting(() => {
    throw Object.assign(new Error('input/output error'), { code: 'EIO' });
  });
  t.after(() => setLinkForTesting());
  await assert.rejects(mts.buildSession({ folder: path.join(dir, 'a', 'b', 'S'), tracks: [track] }), { code: 'ERR_MTS_IO', message: /cannot move a session file/ });
  assert.equal(fs.existsSync(path.join(dir, 'a')), false);
  fs.mkdirSync(path.join(dir, 'c'));
  await assert.rejects(mts.extract({ session: built.folder, out: path.join(dir, 'c', 'x', 'y'), byMarkers: false }), { code: 'ERR_MTS_IO', message: /cannot move channel file/ });
  assert.deepEqual(fs.readdirSync(path.join(dir, 'c')), [], 'a folder that existed stays; the ones the call made are gone');
});

test('a build killed outright is reported by info as an unfinished build, not as a recording cut off by power loss', async (t) => {
  const dir = tmpDir(t);
  // A killed build as it is left on disk: its files, complete or not, in its staging folder.
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [stem(dir, 3)], channels: 8, name: 'Killed' });
  const killed = path.join(dir, 'K');
  const stage = path.join(killed, '.mts-unfinished-0abc12');
  fs.mkdirSync(stage, { recursive: true });
  for (const name of ['SE_LOG.BIN', '00000001.WAV']) fs.copyFileSync(path.join(built.folder, name), path.join(stage, name));
  fs.truncateSync(path.join(stage, '00000001.WAV'), 32768 + 5 * 32768);

  for (const where of [killed, stage]) {
    const info = await mts.readSessionLog(where);
    assert.equal(info.state, 'unfinished-build', where);
    assert.equal(info.problems[0].code, 'build-unfinished', where);
    assert.match(info.problems[0].message, /^an unfinished build: .*\.mts-unfinished-0abc12 holds a build that did not finish/);
    const shown = runCli(['info', where]);
    assert.equal(shown.status, 0, shown.stderr);
    assert.match(shown.stdout, /^Source +an unfinished build \(interrupted, or still running\): not a complete session$/m);
    assert.doesNotMatch(shown.stdout, /recovered from the session files/);
  }
  // A staging folder beside a finished session does not hide it.
  fs.mkdirSync(path.join(built.folder, '.mts-unfinished-0abc13'));
  fs.copyFileSync(path.join(built.folder, 'SE_LOG.BIN'), path.join(built.folder, '.mts-unfinished-0abc13', 'SE_LOG.BIN'));
  assert.equal((await mts.readSessionLog(built.folder)).state, 'finished');
  // A build that has written nothing readable yet is refused in the same words.
  const early = path.join(dir, 'E', '.mts-unfinished-0abc14');
  fs.mkdirSync(early, { recursive: true });
  fs.writeFileSync(path.join(early, '00000001.WAV'), '');
  await assert.rejects(mts.readSessionLog(path.join(dir, 'E')), { code: 'ERR_MTS_NOT_SESSION', message: /an unfinished build/ });
});

test('SIGKILL during a build leaves a folder that info reports as an unfinished build', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 120);
  const folder = path.join(dir, 'S');
  const child = spawn(process.execPath, [BIN, 'build', folder, track, '--channels', '32'], { stdio: 'ignore' });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let done = null;
  ended.then((r) => { done = r; });
  const writing = () => fs.existsSync(folder) && fs.readdirSync(folder, { recursive: true }).some((e) => path.basename(e) !== '.owner' && fs.statSync(path.join(folder, e)).isFile());
  while (!done && !writing()) await new Promise((r) => setTimeout(r, 5));
  if (done) {
    t.skip('the build ended before it could be killed');
    return;
  }
  child.kill('SIGKILL');
  const r = await ended;
  if (r.code === 0) {
    t.skip('the build finished before the signal came');
    return;
  }
  const shown = runCli(['info', folder]);
  assert.match(shown.stdout + shown.stderr, /an unfinished build/);
  assert.doesNotMatch(shown.stdout + shown.stderr, /recovered from the session files/);
});

test('a build killed while it puts its files in place is an unfinished build to info, extract and a rebuild, until clean finishes it', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 2);
  const folder = path.join(dir, 'S');
  // Killed right after the log got its final name (the first link), as a power cut could stop it.
  const script = `
    const { setBeforeChangeForTesting } = require(${JSON.stringify(path.resolve(__dirname, '..', 'lib', 'files', 'publish.js'))});
    let links = 0;
    setBeforeChangeForTesting((what) => { if (what === 'link' && links++ === 1) process.kill(process.pid, 'SIGKILL'); });
    require(${JSON.stringify(path.resolve(__dirname, '..'))}).buildSession({ folder: ${JSON.stringify(folder)}, tracks: [${JSON.stringify(track)}], channels: 8 });`;
  const ended = await new Promise((resolve) => spawn(process.execPath, ['-e', script], { stdio: 'ignore' }).on('exit', (status, signal) => resolve({ status, signal })));
  assert.ok(killed(ended), JSON.stringify(ended));
  assert.ok(fs.existsSync(path.join(folder, 'SE_LOG.BIN')), 'the log is in place, the audio is not');

  const info = await mts.readSessionLog(folder);
  assert.equal(info.state, 'unfinished-build');
  assert.match(info.problems[0].message, /an unfinished build: .* mtsession clean \S*S finishes or removes it/);
  await assert.rejects(mts.extract({ session: folder, out: path.join(dir, 'out') }), { code: 'ERR_MTS_UNFINISHED' });
  const rebuild = runCli(['build', folder, track]);
  assert.equal(rebuild.status, 1);
  assert.match(rebuild.stderr, /interrupted while it put them in place .*run mtsession clean \S*S to finish it/);

  const cleaned = runCli(['clean', folder]);
  assert.equal(cleaned.status, 0, cleaned.stderr);
  assert.match(cleaned.stdout, /^Finished putting in place: 2 files$/m);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
  const whole = await mts.readSessionLog(folder);
  assert.equal(whole.state, 'finished');
  assert.deepEqual(whole.problems, []);
});

test('the unfinished files of a killed run are named by the next build, extract and their dry runs, and clean removes only them', async (t) => {
  const dir = tmpDir(t);
  const track = stem(dir, 1);
  const built = await mts.buildSession({ folder: path.join(dir, 'S'), tracks: [track] });
  const out = path.join(dir, 'out');
  const folder = path.join(dir, 'T');
  for (const f of [out, folder]) {
    // As a killed run leaves it: a staging folder whose owner is gone, with part of a file.
    const stage = path.join(f, '.mts-unfinished-zz0001');
    fs.mkdirSync(stage, { recursive: true });
    fs.writeFileSync(path.join(stage, '.owner'), JSON.stringify({ pid: 2 ** 22 + 1, host: require('node:os').hostname(), started: null }));
    fs.writeFileSync(path.join(stage, 'Channel-1.WAV'), 'part');
  }
  fs.writeFileSync(path.join(out, 'mine.txt'), 'keep');
  const said = /\.mts-unfinished-zz0001 holds the unfinished files of a run that was interrupted; mtsession clean \S+ removes it/;
  for (const args of [['extract', built.folder, '--out', out, '--dry-run'], ['extract', built.folder, '--out', out], ['build', folder, track, '--dry-run'], ['build', folder, track]]) {
    const r = runCli(args);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, said, args.join(' '));
  }
  const cleaned = runCli(['clean', out]);
  assert.equal(cleaned.status, 0, cleaned.stderr);
  assert.match(cleaned.stdout, /^Removed:\n {2}.*\.mts-unfinished-zz0001$/m);
  assert.deepEqual(fs.readdirSync(out).sort(), ['Channel-1.WAV', 'Channel-2.WAV', 'Channel-3.WAV', 'Channel-4.WAV', 'Channel-5.WAV', 'Channel-6.WAV', 'Channel-7.WAV', 'Channel-8.WAV', 'mine.txt']);
});
