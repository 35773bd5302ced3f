// Publishing is all or nothing: a failure at any change leaves every final
// name as it was; a kill at any change leaves either the old set, or a
// journal that `cleanFolder` completes; a failure after the set is complete
// is only a warning. Each case of the table is one change point of one kind
// of publish (new names or replacing, with or without hard links).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tmpDir, killed } = require('./helpers/fixtures');
const { FILES, prepare, stageAndPublish, contents } = require('./helpers/publish-fixture');
const { setBeforeChangeForTesting } = require('../lib/files/publish');
const { cleanFolder, checkLeftovers } = require('../lib/files/clean');

const KINDS = [
  { name: 'new names', options: { replace: false, noHardLinks: false } },
  { name: 'new names without hard links', options: { replace: false, noHardLinks: true } },
  { name: 'replacing', options: { replace: true, noHardLinks: false } },
  { name: 'replacing without hard links', options: { replace: true, noHardLinks: true } },
];

const FIXTURE = path.join(__dirname, 'helpers', 'publish-fixture.js');

/** The changes one publish of `kind` makes, counted on a run of its own. */
function changePoints(t, kind) {
  const folder = tmpDir(t);
  prepare(folder, kind.options);
  let n = 0;
  setBeforeChangeForTesting(() => { n++; });
  try {
    stageAndPublish(folder, kind.options);
  } finally {
    setBeforeChangeForTesting();
  }
  return n;
}

/** The final names only: what a user sees, leftovers aside. */
function finalNames(folder) {
  return Object.fromEntries(Object.entries(contents(folder)).filter(([k]) => !k.startsWith('.mts-')));
}

function oldSet(folder, kind) {
  const f = tmpDir(null);
  prepare(f, kind.options);
  const set = contents(f);
  fs.rmSync(f, { recursive: true });
  return set;
}

const NEW_SET = { ...FILES };

for (const kind of KINDS) {
  test(`publishing ${kind.name}: a failure at any change leaves the old set, one after it a warning`, (t) => {
    const points = changePoints(t, kind);
    assert.ok(points >= 5, `${points} change points`);
    for (let k = 0; k < points; k++) {
      const folder = tmpDir(t);
      prepare(folder, kind.options);
      const before = contents(folder);
      let n = 0;
      setBeforeChangeForTesting((what, file) => {
        if (n++ === k) throw Object.assign(new Error(`EIO: i/o error, ${what} '${file}'`), { code: 'EIO', path: file });
      });
      let warnings = null;
      let failure = null;
      try {
        warnings = stageAndPublish(folder, kind.options);
      } catch (err) {
        failure = err;
      } finally {
        setBeforeChangeForTesting();
      }
      if (failure) {
        assert.equal(failure.code, 'EIO', `point ${k}`);
        assert.ok(failure.target || failure.path, `point ${k}: the error names a file`);
        assert.deepEqual(finalNames(folder), before, `point ${k}: every final name as it was`);
        assert.ok(!Object.keys(contents(folder)).some((e) => e.endsWith('/.journal')), `point ${k}: no journal left, only the staging folder that the caller removes`);
      } else {
        assert.deepEqual(finalNames(folder), NEW_SET, `point ${k}: the set is complete`);
        assert.equal(warnings.length, 1, `point ${k}: the leftover is a warning`);
        assert.match(warnings[0], /every file is complete, but .* could not be removed .*mtsession clean/);
      }
    }
  });

  test(`publishing ${kind.name}: a kill at any change leaves the old set or a journal that clean completes`, (t) => {
    const points = changePoints(t, kind);
    const outcomes = { old: 0, finished: 0, complete: 0 };
    for (let k = 0; k <= points; k++) {
      const folder = tmpDir(t);
      prepare(folder, kind.options);
      const before = oldSet(folder, kind);
      const run = spawnSync(process.execPath, [FIXTURE, JSON.stringify({ folder, options: kind.options, killAt: k })]);
      if (k < points) assert.ok(killed(run), `point ${k}: ${run.stderr}`);
      else assert.equal(run.status, 0, String(run.stderr));
      const seen = finalNames(folder);
      let interrupted = false;
      try {
        checkLeftovers(folder);
      } catch (err) {
        assert.equal(err.code, 'ERR_MTS_UNFINISHED');
        assert.match(err.message, /mtsession clean/);
        interrupted = true;
      }
      if (!interrupted) {
        assert.ok([JSON.stringify(before), JSON.stringify(NEW_SET)].includes(JSON.stringify(seen)), `point ${k}: old or new, never a mix: ${JSON.stringify(seen)}`);
      }
      const cleaned = cleanFolder(folder);
      const after = contents(folder);
      assert.deepEqual(Object.keys(after).filter((e) => e.startsWith('.mts-')), [], `point ${k}: nothing left behind`);
      if (interrupted) {
        assert.deepEqual(after, NEW_SET, `point ${k}: clean completes the publish`);
        assert.equal(cleaned.finished.length, 3);
        outcomes.finished++;
      } else if (JSON.stringify(after) === JSON.stringify(before)) {
        outcomes.old++;
      } else {
        assert.deepEqual(after, NEW_SET, `point ${k}`);
        outcomes.complete++;
      }
    }
    assert.ok(outcomes.old > 0 && outcomes.finished > 0 && outcomes.complete > 0, JSON.stringify(outcomes));
  });
}

test('clean takes an interrupted publish back when a final name was taken meanwhile, and leaves running calls alone', (t) => {
  const kind = KINDS[0];
  const folder = tmpDir(t);
  prepare(folder, kind.options);
  // Killed after the journal and the first link.
  const run = spawnSync(process.execPath, [FIXTURE, JSON.stringify({ folder, options: kind.options, killAt: 3 })]);
  assert.ok(killed(run), String(run.stderr));
  assert.equal(fs.readFileSync(path.join(folder, 'a.wav'), 'utf8'), 'new a');
  fs.writeFileSync(path.join(folder, 'R/c.wav'), 'someone else');
  const cleaned = cleanFolder(folder);
  assert.equal(cleaned.takenBack.length, 3);
  assert.deepEqual(contents(folder), { 'R/c.wav': 'someone else' });

  // A staging folder of this (running) process is left alone.
  const live = require('../lib/files/staging').createStage(folder);
  assert.deepEqual(cleanFolder(folder).running, [live]);
  assert.ok(fs.existsSync(live));
});
