// Two `extract --overwrite` runs of different windows into one folder at
// once, made deterministic with the fault shim: a run stops at a counted
// call (its lock, its engine's first write, its first replacement) until
// the test lets it go on, or is killed there. Exactly one run wins, the
// other is refused with nothing changed, and the folder holds the winner's
// complete set.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, writeWav, testSample } = require('./helpers/fixtures');
const { shimOrSkip, shimEnv, runCli, startPaused, readCallLog } = require('./helpers/fault-shim');
const { folderState, sameState, stateDiff } = require('./helpers/folder-state');

const RATE = 8000;
const ENGINE = ['--threads', '1'];

/** The two runs: A the first second, B the rest; both replace the files of an earlier extraction. */
const WINDOWS = { A: ['--to', '1'], B: ['--from', '1'] };

/** Where a run pauses: the first counted call that `pick` accepts (calls as readCallLog gives them). */
const POINTS = {
  // taking the overwrite lock: the run has planned and checked, and holds nothing yet
  lock: (calls) => calls.find((c) => c.op === 'open' && c.signature.includes('/.mts-overwrite.lock')),
  // the engine's first write into the staging folder: the run holds the lock
  'engine write': (calls) => calls.find((c) => c.op === 'pwrite' && c.signature.includes('/.mts-unfinished-*/')),
  // the first change to a final name, after the journal: the run is replacing files
  'first replacement': (calls) => {
    const journal = calls.findIndex((c) => c.op === 'rename' && c.signature.endsWith('/.journal'));
    return calls.slice(journal + 1).find((c) => ['link', 'rename', 'open'].includes(c.op) && c.paths.some((p) => /\/out\/Channel-\d+\.WAV$/.test(p)));
  },
};

const CASES = [
  {
    name: 'B comes while A runs its engine: B is refused, A wins',
    steps: [['pause', 'A', 'engine write'], ['run', 'B'], ['resume', 'A']],
    refused: 'B',
    winner: 'A',
  },
  {
    name: 'B comes while A replaces the files: B is refused, A wins',
    steps: [['pause', 'A', 'first replacement'], ['run', 'B'], ['resume', 'A']],
    refused: 'B',
    winner: 'A',
  },
  {
    name: 'A planned first but takes the lock while B holds it: A is refused, B wins',
    steps: [['pause', 'A', 'lock'], ['pause', 'B', 'engine write'], ['resume', 'A'], ['resume', 'B']],
    refused: 'A',
    winner: 'B',
  },
  {
    name: 'A is killed while it replaces the files: B is refused until clean, which finishes A',
    steps: [['kill', 'A', 'first replacement'], ['run', 'B'], ['clean']],
    refused: 'B',
    refusal: /a run that was interrupted.*; run mtsession clean \S+ .*nothing was written/,
    winner: 'A',
  },
];

/** How a run is refused while another one holds the folder. */
const BUSY = /another run \(process \d+\) is replacing files in .*; nothing was written/;

test('two extract --overwrite runs into one folder at once: one wins whole, the other is refused', async (t) => {
  const dir = tmpDir(t, 'mts-race-');
  const so = shimOrSkip(t, dir);
  if (!so) return;
  const stems = [0, 1].map((n) => {
    const file = path.join(dir, `stem${n}.wav`);
    writeWav(file, { channels: 1, bits: 24, rate: RATE, frames: 12000, sampleFn: (c, f) => testSample(n, c, f, 24) });
    return file;
  });
  const session = path.join(dir, 'S');
  const ok = async (args, options) => {
    const r = await runCli(args, options);
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    return r;
  };
  await ok(['build', session, ...stems, '--channels', '8', ...ENGINE]);
  const extractArgs = (c, run) => ['extract', session, '--out', path.join(c, 'out'), '--overwrite', ...WINDOWS[run], ...ENGINE, '--progress', 'none'];
  // The earlier extraction every case starts from: the whole recording.
  const old = path.join(dir, 'old');
  await ok(['extract', session, '--out', path.join(old, 'out'), ...ENGINE, '--progress', 'none']);
  const prepare = (c) => fs.cpSync(old, c, { recursive: true });

  // What each run alone leaves, and its counted calls.
  const alone = {};
  for (const run of ['A', 'B']) {
    const c = path.join(dir, `alone-${run}`);
    prepare(c);
    const log = path.join(dir, `alone-${run}.calls`);
    await ok(extractArgs(c, run), { env: shimEnv(so, { root: c, mode: 'count', log }) });
    alone[run] = { state: folderState(path.join(c, 'out')), calls: readCallLog(log, c) };
  }
  assert.ok(!sameState(alone.A.state, alone.B.state), 'the two windows give different files');

  for (const [i, row] of CASES.entries()) {
    await t.test(row.name, async () => {
      const c = path.join(dir, `case-${i + 1}`);
      prepare(c);
      const out = path.join(c, 'out');
      const runs = {};
      let refusedWhile = null;
      for (const [step, run, point] of row.steps) {
        if (step === 'pause') {
          const call = POINTS[point](alone[run].calls);
          assert.ok(call, `${run} has a call for "${point}"`);
          runs[run] = startPaused(so, extractArgs(c, run), { root: c, at: call.k });
          await runs[run].paused;
        } else if (step === 'kill') {
          const call = POINTS[point](alone[run].calls);
          assert.ok(call, `${run} has a call for "${point}"`);
          runs[run] = { done: runCli(extractArgs(c, run), { env: shimEnv(so, { root: c, mode: 'kill-before', at: call.k }) }) };
          assert.equal((await runs[run].done).signal, 'SIGKILL', `${run} is killed at call ${call.k}`);
        } else if (step === 'clean') {
          const r = await runCli(['clean', out]);
          assert.equal(r.status, 0, `clean: ${r.stderr}`);
        } else if (step === 'run') {
          const before = folderState(out);
          runs[run] = { done: runCli(extractArgs(c, run)) };
          await runs[run].done;
          refusedWhile = { run, changed: stateDiff(folderState(out), before) };
        } else {
          const before = folderState(out);
          runs[run].resume();
          const r = await runs[run].done;
          if (run === row.refused) refusedWhile = { run, changed: stateDiff(folderState(out), before) };
          else assert.equal(r.status, 0, `${run} after it was let go on: ${r.stderr}`);
        }
      }
      const lost = await runs[row.refused].done;
      assert.notEqual(lost.status, 0, `${row.refused} is refused: ${lost.stdout}`);
      assert.match(lost.stderr, row.refusal || BUSY);
      assert.equal(refusedWhile && refusedWhile.changed, 'same', `${row.refused} changed nothing`);
      const won = await runs[row.winner].done;
      if (!row.steps.some(([step, run]) => step === 'kill' && run === row.winner)) assert.equal(won.status, 0, won.stderr);
      const end = folderState(out);
      assert.ok(sameState(end, alone[row.winner].state), `the folder holds ${row.winner}'s set: ${stateDiff(end, alone[row.winner].state)}`);
    });
  }
});
