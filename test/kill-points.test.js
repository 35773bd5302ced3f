// Every command that writes, interrupted at every call that changes the file
// system: for each command the change points are counted once under the
// fault shim (test/fault/fs_fault_shim.c), then the command is run again for
// every point k, killed (SIGKILL) just before call k, just after it, with
// call k failing with EIO and with ENOSPC, and the kills again on a file
// system without hard links. After each case the folder must hold exactly
// what it held before the command or exactly what a clean run writes:
// after `mtsession clean` for a kill, without it for a failure; for repair
// and its undo, after running either of them again. And a disk that fails
// for good mid-way: the failing command names the staging folder it could
// not remove, and the command that removes it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { tmpDir, writeWav, testSample } = require('./helpers/fixtures');
const { shimOrSkip, shimEnv, runCli, readCallLog } = require('./helpers/fault-shim');
const { folderState, sameState, withoutEntries, stateDiff } = require('./helpers/folder-state');
const { KNOWN_FAILING } = require('./fault/known-failing');
const { cleanCommand } = require('../lib/files/clean-command');

const RATE = 8000;
const FRAMES = 12000; // 1.5 s
const ENGINE = ['--threads', '1']; // one worker: the calls come in the same order in every run

/** Staging folders and the overwrite lock: what `clean` tidies, never a final name. */
const isLeftover = (rel) => rel.split('/')[0].startsWith('.mts-unfinished-') || rel === '.mts-overwrite.lock';

/**
 * The fixtures every case starts from, made once with the CLI: two mono
 * stems, an 8-channel session with two markers, an earlier extraction of
 * another window, the session cut off (last file short by a partial frame,
 * the log spoilt), and the same repaired.
 */
async function makeFixtures(dir) {
  const fx = path.join(dir, 'fixtures');
  fs.mkdirSync(fx);
  const stems = [0, 1].map((t) => {
    const file = path.join(fx, `stem${t}.wav`);
    writeWav(file, { channels: 1, bits: t === 0 ? 24 : 16, rate: RATE, frames: FRAMES, sampleFn: (c, f) => testSample(t, c, f, t === 0 ? 24 : 16) });
    return file;
  });
  const session = path.join(fx, 'S');
  const ok = async (args) => {
    const r = await runCli(args);
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
  };
  await ok(['build', session, ...stems, '--channels', '8', '--markers', '0:00,0:01', ...ENGINE]);
  const oldTracks = path.join(fx, 'old-tracks');
  await ok(['extract', session, '--out', oldTracks, '--from', '1', ...ENGINE, '--progress', 'none']);
  const cutOff = path.join(fx, 'cut-off', 'S');
  fs.cpSync(session, cutOff, { recursive: true });
  const last = path.join(cutOff, '00000001.WAV');
  fs.truncateSync(last, fs.statSync(last).size - 1000);
  const log = path.join(cutOff, 'SE_LOG.BIN');
  const bytes = fs.readFileSync(log);
  bytes.write('spoilt!!', 16, 'latin1');
  fs.writeFileSync(log, bytes);
  const repaired = path.join(fx, 'repaired', 'S');
  fs.cpSync(cutOff, repaired, { recursive: true });
  await ok(['repair', repaired]);
  return { stems, session, oldTracks, cutOff, repaired };
}

/**
 * The commands. `watched` is the folder whose whole content is compared;
 * `prepare` puts the starting state into a case's folder. Publishing
 * commands are checked with `clean`; repair and undo by running them again
 * (`again` ends in the new state, `back` in the old one).
 */
function commands(fx) {
  const extractArgs = (c, ...more) => ['extract', fx.session, '--out', path.join(c, 'out'), ...more, ...ENGINE, '--progress', 'none'];
  const out = (c) => path.join(c, 'out');
  const sessionCopy = (from) => (c) => fs.cpSync(from, path.join(c, 'S'), { recursive: true });
  const s = (c) => path.join(c, 'S');
  return [
    { id: 'build', kind: 'publish', session: true, watched: s, prepare: () => {}, args: (c) => ['build', s(c), ...fx.stems, '--channels', '8', '--markers', '0:00,0:01', ...ENGINE] },
    { id: 'extract', kind: 'publish', watched: out, prepare: () => {}, args: (c) => extractArgs(c) },
    // Three of the eight files of the earlier extraction are replaced: the first, a middle and the last move; the rest must stay.
    { id: 'extract --overwrite', kind: 'publish', watched: out, prepare: (c) => fs.cpSync(fx.oldTracks, out(c), { recursive: true }), args: (c) => extractArgs(c, '--overwrite', '--channels', '2-4') },
    // Two regions of two channels: a region's files in a folder of their own, published together.
    { id: 'extract --by-markers', kind: 'publish', watched: out, prepare: () => {}, args: (c) => extractArgs(c, '--by-markers', '--channels', '1-2') },
    {
      id: 'repair', kind: 'repair', watched: s, prepare: sessionCopy(fx.cutOff), args: (c) => ['repair', s(c)],
      again: (c) => ['repair', s(c)], back: (c) => ['repair', s(c), '--undo'],
    },
    {
      id: 'repair --undo', kind: 'repair', watched: s, prepare: sessionCopy(fx.repaired), args: (c) => ['repair', s(c), '--undo'],
      again: (c) => ['repair', s(c), '--undo'], back: (c) => ['repair', s(c)],
    },
  ];
}

/** The fault modes: every point in each; the last two on a file system without hard links. */
const MODES = [
  { label: 'kill-before', mode: 'kill-before' },
  { label: 'kill-after', mode: 'kill-after' },
  { label: 'EIO', mode: 'errno', errno: 'EIO' },
  { label: 'ENOSPC', mode: 'errno', errno: 'ENOSPC' },
  { label: 'no-links kill-before', mode: 'kill-before', noLinks: true },
  { label: 'no-links kill-after', mode: 'kill-after', noLinks: true },
];

/**
 * The test's folder: on a tmpfs where there is one (/dev/shm), so that the
 * commands' thousands of fsyncs cost nothing; the faults are the shim's.
 */
function caseFolder(t) {
  const shm = '/dev/shm';
  try {
    if (fs.statfsSync(shm).type === TMPFS_MAGIC) {
      const dir = fs.mkdtempSync(path.join(shm, 'mts-kill-'));
      t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
      return dir;
    }
  } catch {
    // no /dev/shm here
  }
  return tmpDir(t, 'mts-kill-');
}

const TMPFS_MAGIC = 0x01021994;

/** Runs `jobs` (functions returning promises), at most `width` at once; resolves with their results in order. */
async function pool(jobs, width) {
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const i = next++;
      results[i] = await jobs[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, worker));
  return results;
}

/** What a command's output says, in one line. */
const said = (r) => `${r.signal ? `killed (${r.signal})` : `exit ${r.status}`}: ${(r.stderr || r.stdout).trim().split('\n')[0] || '(nothing)'}`;

/**
 * Counts a command's change points (with and without hard links) and
 * records the states before and after a clean run; checks that the shim
 * changes nothing in a run it does not fault.
 */
async function survey(sc, so, casesDir) {
  const plain = path.join(casesDir, `${slug(sc.id)}-plain`);
  fs.mkdirSync(plain);
  sc.prepare(plain);
  const before = folderState(sc.watched(plain));
  const r = await runCli(sc.args(plain), { cwd: plain });
  assert.equal(r.status, 0, `${sc.id}, a clean run: ${r.stderr}`);
  const after = folderState(sc.watched(plain));
  const counts = {};
  for (const noLinks of [false, true]) {
    const c = path.join(casesDir, `${slug(sc.id)}-count${noLinks ? '-nolinks' : ''}`);
    fs.mkdirSync(c);
    sc.prepare(c);
    const log = path.join(casesDir, `${slug(sc.id)}${noLinks ? '-nolinks' : ''}.calls`);
    const run = await runCli(sc.args(c), { cwd: c, env: shimEnv(so, { root: c, mode: 'count', log, noLinks }) });
    assert.equal(run.status, 0, `${sc.id}, counted${noLinks ? ' without hard links' : ''}: ${run.stderr}`);
    assert.ok(sameState(folderState(sc.watched(c)), after), `${sc.id}, counted${noLinks ? ' without hard links' : ''}: ${stateDiff(folderState(sc.watched(c)), after)}`);
    counts[noLinks ? 'noLinks' : 'links'] = readCallLog(log, c);
    fs.rmSync(c, { recursive: true, force: true });
  }
  fs.rmSync(plain, { recursive: true, force: true });
  assert.ok(counts.links.length > 0, `${sc.id}: no change point was counted`);
  return { before, after, calls: counts.links, noLinkCalls: counts.noLinks };
}

function slug(id) {
  return id.replace(/[^a-z0-9]+/gi, '-');
}

/**
 * One case: runs the command with fault `m` at call `k` and checks what is
 * left. Resolves with the problems found (none: the case holds).
 */
async function runCase(sc, s, m, call, so, casesDir) {
  const c = path.join(casesDir, `${slug(sc.id)}-${slug(m.label)}-${call.k}`);
  fs.mkdirSync(c);
  sc.prepare(c);
  const w = sc.watched(c);
  const env = shimEnv(so, { root: c, mode: m.mode, at: call.k, errno: m.errno, noLinks: m.noLinks });
  const r = await runCli(sc.args(c), { cwd: c, env });
  const problems = [];
  const mixed = { seen: false };
  const isBefore = (st) => sameState(st, s.before) || (s.before === null && sameState(st, {}));
  const isAfter = (st) => sameState(st, s.after);
  const describe = (st) => `old: ${stateDiff(st, s.before === null && st !== null ? {} : s.before)}; new: ${stateDiff(st, s.after)}`;
  try {
    if (m.mode !== 'errno') {
      if (r.signal !== 'SIGKILL') problems.push(`not killed at call ${call.k}: ${said(r)}`);
      else if (sc.kind === 'publish') await checkKilledPublish(sc, c, w, { before: s.before, after: s.after, isBefore, isAfter, describe }, problems, mixed);
      else await checkKilledRepair(sc, c, s, problems);
    } else {
      checkFailed(s, call, c, w, r, { isBefore, isAfter, describe }, problems);
      if (problems.length === 0 && r.status === 0 && !isAfter(folderState(w))) {
        // The command the warning names removes the leftovers: clean, or (after an undo) the undo run again.
        const tidy = s.leftoverHint === 'mtsession clean' ? ['clean', w] : ['repair', w, '--undo'];
        const cl = await runCli(tidy);
        if (cl.status !== 0) problems.push(`${tidy[0]} after a run that warned: ${said(cl)}`);
        if (!isAfter(folderState(w))) problems.push(`after ${tidy.join(' ')}: ${describe(folderState(w))}`);
      }
    }
  } finally {
    fs.rmSync(c, { recursive: true, force: true });
  }
  return { problems, said: said(r), mixed: mixed.seen };
}

/**
 * A killed build or extraction: while the final names are in neither state,
 * the command's rerun must refuse and name `mtsession clean` (and info and
 * verify must call a session unfinished); after clean the folder holds
 * exactly the old or the new set.
 */
async function checkKilledPublish(sc, c, w, { before, after, isBefore, isAfter, describe }, problems, mixed) {
  const left = folderState(w);
  // The final names' files (a folder made for them is not one of them, and is checked after clean).
  const files = (st) => withoutEntries(st || {}, (rel) => isLeftover(rel) || st[rel] === 'dir');
  const finals = files(left);
  if (!sameState(finals, files(before)) && !sameState(finals, files(after))) {
    mixed.seen = true;
    if (sc.session) {
      const info = await runCli(['info', w, '--json']);
      let state = null;
      try {
        state = JSON.parse(info.stdout).state;
      } catch {
        // reported below
      }
      if (state !== 'unfinished-build') problems.push(`info on the mixed folder: state ${state}, not "unfinished-build" (${said(info)})`);
      const verify = await runCli(['verify', w]);
      if (verify.status === 0 || !/unfinished/.test(verify.stdout + verify.stderr)) problems.push(`verify on the mixed folder does not report it unfinished: ${said(verify)}`);
    }
    const rerun = await runCli(sc.args(c), { cwd: c });
    if (rerun.status === 0 || !(rerun.stdout + rerun.stderr).includes('mtsession clean')) problems.push(`a rerun on the mixed folder does not refuse naming "mtsession clean": ${said(rerun)}`);
    if (!sameState(folderState(w), left)) problems.push(`the rerun changed the mixed folder: ${stateDiff(folderState(w), left)}`);
  }
  if (left !== null) {
    const cl = await runCli(['clean', w]);
    if (cl.status !== 0) problems.push(`clean: ${said(cl)}`);
  }
  const end = folderState(w);
  if (!isBefore(end) && !isAfter(end)) problems.push(`after clean, neither the old nor the new set: ${describe(end)}`);
}

/** A killed repair or undo: running it again gives the new state, running the other gives the old one. */
async function checkKilledRepair(sc, c, s, problems) {
  for (const [which, target, want] of [['again', 'rerun', s.after], ['back', 'reverse', s.before]]) {
    const copy = path.join(c, target);
    fs.mkdirSync(copy);
    fs.cpSync(sc.watched(c), sc.watched(copy), { recursive: true });
    const args = sc[which](copy);
    const r = await runCli(args, { cwd: copy });
    const end = folderState(sc.watched(copy));
    const command = [args[0], ...args.slice(2)].join(' ');
    if (!sameState(end, want)) problems.push(`${command} after the kill (${said(r)}) leaves ${stateDiff(end, want)}`);
  }
}

/**
 * A call that failed: a failing command names a file and leaves exactly
 * the old or the new set, with nothing else; a command that succeeds
 * leaves the new set, and may only do so when the failure came after the
 * set was complete (leftovers then with a warning that names the command that removes them).
 */
function checkFailed(s, call, c, w, r, { isBefore, isAfter, describe }, problems) {
  const end = folderState(w);
  if (r.signal) {
    problems.push(`ended by ${r.signal}`);
    return;
  }
  if (r.status === 0) {
    if (call.k < s.completeAt) problems.push(`exit 0 although call ${call.k} (${call.op}) failed before the set was complete`);
    if (!isAfter(withoutEntries(end, s.isLeftover))) problems.push(`exit 0 but not the new set: ${describe(end)}`);
    else if (!isAfter(end) && !(r.stdout + r.stderr).includes(s.leftoverHint)) problems.push(`exit 0 with leftovers and no warning naming "${s.leftoverHint}": ${stateDiff(end, s.after)}`);
    return;
  }
  const message = r.stderr;
  if (/unexpected error/.test(message)) problems.push(`an unexpected error: ${said(r)}`);
  else if (!namesFile(message, c, call)) problems.push(`the message names no file: ${said(r)}`);
  if (!isBefore(end) && !isAfter(end)) problems.push(`${said(r)}; neither the old nor the new set: ${describe(end)}`);
}

/**
 * Whether a message names a file: by a path under the case's folder, or by a
 * path relative to it (the engine gives the shorter) that ends in the name
 * of the file the failed call was on. A bare word is no name ("out" is in
 * "input/output").
 */
function namesFile(message, c, call) {
  if (message.includes(c)) return true;
  return call.paths.some((p) => {
    const name = path.basename(p).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return new RegExp(`(^|[\\s'"(])[^\\s'"]*/${name}(?![\\w.-])`).test(message);
  });
}

test('kill points: every writing command, killed or failed at every file-system change point, leaves the old or the new set', { timeout: 20 * 60 * 1000 }, async (t) => {
  const dir = caseFolder(t);
  const so = shimOrSkip(t, dir);
  if (!so) return;
  const fx = await makeFixtures(dir);
  const sessionState = folderState(fx.session);
  const casesDir = path.join(dir, 'cases');
  fs.mkdirSync(casesDir);
  const started = process.hrtime.bigint();
  // MTS_KILL_COMMANDS=build,repair runs only those commands' rows (while working on one).
  const only = process.env.MTS_KILL_COMMANDS ? process.env.MTS_KILL_COMMANDS.split(',') : null;
  const scs = commands(fx).filter((sc) => !only || only.includes(sc.id));
  const surveys = await Promise.all(scs.map((sc) => survey(sc, so, casesDir)));
  const table = [];
  scs.forEach((sc, i) => {
    const s = surveys[i];
    // The set is complete when its journal goes (an undo's: its backup); what fails after that is a leftover and a warning.
    const undo = sc.id === 'repair --undo';
    const journalGone = s.calls.find((cl) => cl.op === 'unlink' && cl.signature.includes(undo ? '/mtsession-repair-backup.json' : '/.journal'));
    s.completeAt = journalGone ? journalGone.k : Infinity;
    s.isLeftover = undo ? (rel) => isLeftover(rel) || rel === 'mtsession-repair-backup.json' : isLeftover;
    s.leftoverHint = undo ? 'mtsession repair --undo' : 'mtsession clean';
    for (const m of MODES) {
      for (const call of m.noLinks ? s.noLinkCalls : s.calls) table.push({ sc, s, m, call });
    }
  });
  // Twice as many cases as cores: a case waits for its children as much as it computes.
  const results = await pool(table.map((row) => () => runCase(row.sc, row.s, row.m, row.call, so, casesDir)), 2 * os.availableParallelism());
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.ok(sameState(folderState(fx.session), sessionState), 'the session that extract reads is as it was');

  const points = scs.map((sc, i) => `${sc.id} ${surveys[i].calls.length} (${surveys[i].noLinkCalls.length} without hard links)`).join(', ');
  const failing = table.map((row, i) => ({ ...row, ...results[i], key: `${row.sc.id} | ${row.m.label} | ${row.call.signature}` })).filter((x) => x.problems.length > 0);
  const mixedCount = results.filter((x) => x.mixed).length;
  t.diagnostic(`change points: ${points}; ${table.length} cases (${mixedCount} killed between old and new set) in ${seconds.toFixed(1)} s on ${os.availableParallelism()} cores; ${failing.length} failing`);
  if (process.env.MTS_KILL_REPORT) {
    fs.writeFileSync(process.env.MTS_KILL_REPORT, JSON.stringify(failing.map((f) => ({ key: f.key, k: f.call.k, said: f.said, problems: f.problems })), null, 1));
  }
  const failingKeys = new Set(failing.map((f) => f.key));
  const ran = new Set(scs.map((sc) => sc.id));
  const passingNow = Object.keys(KNOWN_FAILING).filter((key) => ran.has(key.split(' | ')[0]) && !failingKeys.has(key));
  if (passingNow.length) t.diagnostic(`${passingNow.length} known failures hold now (remove them from test/fault/known-failing.js): ${passingNow.join('; ')}`);
  for (const sc of scs) {
    for (const m of MODES) {
      const rows = table.filter((row) => row.sc === sc && row.m === m);
      const bad = failing.filter((f) => f.sc === sc && f.m === m);
      await t.test(`${sc.id}, ${m.label}: ${rows.length - bad.length} of ${rows.length} points hold`, () => {});
      for (const f of bad) {
        const observed = `k=${f.call.k}: ${f.problems.join(' | ')}`;
        const todo = KNOWN_FAILING[f.key];
        await t.test(`${f.key}`, { todo: todo ? `${todo} (observed: ${observed})` : undefined }, () => {
          assert.fail(observed);
        });
      }
    }
  }
});

test('a disk that fails for good mid-way: each publishing command names what it could not remove, with the reason, and the command it names removes it', { timeout: 5 * 60 * 1000 }, async (t) => {
  const dir = caseFolder(t);
  const so = shimOrSkip(t, dir);
  if (!so) return;
  const fx = await makeFixtures(dir);
  const inStage = (name) => `/.mts-unfinished-*/${name}`;
  // Where the disk fails, from then on: the staging folder's owner record
  // (just after the folder is made) and the engine's first output fail the
  // command; the journal's removal comes once every file is complete.
  const points = [
    { where: 'its owner record', isPoint: (cl) => cl.op === 'open' && cl.signature.endsWith(inStage('.owner')), fails: true },
    { where: 'the engine\'s first output', isPoint: (cl) => /write/.test(cl.op) && /\/\.mts-unfinished-\*\/.*\.WAV$/.test(cl.signature), fails: true },
    { where: 'the journal\'s removal', isPoint: (cl) => cl.op === 'unlink' && cl.signature.endsWith(inStage('.journal')), fails: false },
  ];
  for (const sc of commands(fx).filter((c) => c.kind === 'publish')) {
    const counted = path.join(dir, `${slug(sc.id)}-count`);
    fs.mkdirSync(counted);
    sc.prepare(counted);
    const log = path.join(dir, `${slug(sc.id)}.calls`);
    const run = await runCli(sc.args(counted), { cwd: counted, env: shimEnv(so, { root: counted, mode: 'count', log }) });
    assert.equal(run.status, 0, `${sc.id}, counted: ${run.stderr}`);
    const after = folderState(sc.watched(counted));
    const calls = readCallLog(log, counted);
    for (const { where, isPoint, fails } of points) {
      const what = `${sc.id}, failing from ${where} on`;
      const point = calls.find(isPoint);
      assert.ok(point, `${what}: no such call`);
      const c = path.join(dir, `${slug(sc.id)}-${slug(where)}`);
      fs.mkdirSync(c);
      sc.prepare(c);
      const w = sc.watched(c);
      const before = folderState(w);
      const r = await runCli(sc.args(c), { cwd: c, env: shimEnv(so, { root: c, mode: 'errno-from', errno: 'EIO', at: point.k }) });
      assert.equal(r.status, fails ? 1 : 0, `${what}: ${said(r)}`);
      const stage = fs.readdirSync(w).find((n) => n.startsWith('.mts-unfinished-'));
      assert.ok(stage, `${what}: the staging folder is left (${said(r)})`);
      const left = fails ? `; the folder for unfinished files ${path.join(w, stage)} could not be removed (EIO: i/o error, `
        : `every file is complete, but ${path.join(w, stage, '.journal')} could not be removed (EIO: i/o error, unlink`;
      assert.ok(r.stderr.includes(left), `${what}: ${r.stderr}`);
      assert.ok(r.stderr.includes(` ${cleanCommand(w)} removes it`), `${what}: ${r.stderr}`);
      const cleaned = await runCli(['clean', w]);
      assert.equal(cleaned.status, 0, `${what}, clean: ${said(cleaned)}`);
      const end = folderState(w);
      const want = fails ? before : after;
      assert.ok(sameState(end, want) || (want === null && sameState(end, {})), `${what}, after clean: ${stateDiff(end, want || {})}`);
    }
  }
});
