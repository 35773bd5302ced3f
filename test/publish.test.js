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
const { tmpDir, killed, writeWav, spawnNodeSync } = require('./helpers/fixtures');
const { FILES, prepare, stageAndPublish, contents } = require('./helpers/publish-fixture');
const { BIN } = require('./helpers/package-fixtures');
const { setBeforeChangeForTesting } = require('../lib/files/publish');
const { cleanFolder, checkLeftovers } = require('../lib/files/clean');
const { lockForOverwrite, LOCK_NAME } = require('../lib/files/overwrite');
const { cleanCommand } = require('../lib/files/clean-command');
const mts = require('..');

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
      const run = spawnNodeSync([FIXTURE, JSON.stringify({ folder, options: kind.options, killAt: k })]);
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
  const run = spawnNodeSync([FIXTURE, JSON.stringify({ folder, options: kind.options, killAt: 3 })]);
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

test('cleanCommand quotes a folder once, and only where the shells of its system need it', () => {
  const cases = [
    ['linux', '/rec/mix-1_2.take', 'mtsession clean /rec/mix-1_2.take'],
    ['linux', '/rec/a b', "mtsession clean '/rec/a b'"],
    ['darwin', "/rec/take's $HOME mix", "mtsession clean '/rec/take'\\''s $HOME mix'"],
    ['linux', '/rec/"mix"', `mtsession clean '/rec/"mix"'`],
    ['win32', 'C:\\rec\\mix-1_2.take', 'mtsession clean C:\\rec\\mix-1_2.take'],
    ['win32', 'C:\\Users\\me\\a b', 'mtsession clean "C:\\Users\\me\\a b"'],
    ['win32', "D:\\R&D\\take's", `mtsession clean "D:\\R&D\\take's"`],
  ];
  for (const [platform, folder, want] of cases) assert.equal(cleanCommand(folder, platform), want, `${platform}: ${folder}`);
});

/** A folder as one word of the system's shell, as cleanCommand writes it: bare, or in quotes ('\'' for a quote). */
const SHELL_WORD = process.platform === 'win32' ? String.raw`(?:"[^"]*"|[^\s"])+` : String.raw`(?:'[^']*'|\\'|[^\s'\\])+`;

/**
 * Runs the `mtsession clean` command that `message` gives, pasted into the
 * system's shell as a user would: the command as it stands, in no quotes of
 * the message's, and followed by a word (or the end), so that it ends plainly.
 */
function runPrintedClean(message) {
  assert.doesNotMatch(message, /["'`]mtsession clean/, 'the message puts the command in no quotes of its own');
  const given = new RegExp(`mtsession clean ${SHELL_WORD}(?= \\w|$)`).exec(message);
  assert.ok(given, `no clean command in: ${message}`);
  const command = `"${process.execPath}" "${BIN}"${given[0].slice('mtsession'.length)}`;
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  const r = spawnSync(command, { shell: true, encoding: 'utf8', env });
  assert.equal(r.status, 0, `${command}: ${r.stderr}`);
}

test('every message that names mtsession clean gives a command that works in a shell, for a folder named with a space, a quote and a $, and for a plain one', async (t) => {
  const dir = tmpDir(t);
  const named = (what, leaf = "take's $HOME mix") => {
    const folder = path.join(dir, what, leaf);
    fs.mkdirSync(folder, { recursive: true });
    return folder;
  };
  // As a killed run leaves them: a staging folder, and a lock, whose owner is gone.
  const dead = JSON.stringify({ pid: 2 ** 22 + 1, host: require('node:os').hostname(), started: null });
  const abandonedStage = (folder) => {
    const stage = path.join(folder, '.mts-unfinished-zz0001');
    fs.mkdirSync(stage);
    fs.writeFileSync(path.join(stage, '.owner'), dead);
    return stage;
  };
  const messageOf = (fn) => {
    try {
      fn();
    } catch (err) {
      return err.message;
    }
    assert.fail('no refusal');
  };

  const cases = [
    ['the warning about a staging folder left by a killed run', (folder) => checkLeftovers(folder)[0], (folder) => abandonedStage(folder)],
    ['the refusal of a stale overwrite lock', (folder) => messageOf(() => lockForOverwrite(folder)), (folder) => {
      fs.writeFileSync(path.join(folder, LOCK_NAME), dead);
      return path.join(folder, LOCK_NAME);
    }],
    ['the warning of a publish whose staging folder could not be removed', (folder) => {
      setBeforeChangeForTesting((what, file) => {
        if (what === 'remove') throw Object.assign(new Error(`EIO: i/o error, rmdir '${file}'`), { code: 'EIO' });
      });
      try {
        const warning = stageAndPublish(folder, KINDS[0].options)[0];
        // Once this run has ended, as clean leaves the folders of running calls alone.
        for (const stage of fs.readdirSync(folder).filter((n) => n.startsWith('.mts-unfinished-'))) fs.writeFileSync(path.join(folder, stage, '.owner'), dead);
        return warning;
      } finally {
        setBeforeChangeForTesting();
      }
    }, (folder) => {
      prepare(folder, KINDS[0].options);
      return null;
    }],
  ];
  for (const leaf of ["take's $HOME mix", 'mix']) {
    for (const [what, message, leave] of cases) {
      const folder = named(what.replace(/\W+/g, '-'), leaf);
      const left = leave(folder);
      const said = message(folder);
      runPrintedClean(said);
      assert.deepEqual(fs.readdirSync(folder).filter((n) => n.startsWith('.mts-')), [], `${what}: ${said}`);
      if (left) assert.equal(fs.existsSync(left), false, what);
    }
  }

  // A session folder whose build was killed before its files were put in place.
  const folder = named('unfinished-build');
  const track = path.join(dir, 'stem.wav');
  writeWav(track, { channels: 1, bits: 24, rate: 8000, frames: 8000, sampleFn: (c, f) => f });
  const built = await mts.buildSession({ folder: path.join(dir, 'built'), tracks: [track] });
  const stage = abandonedStage(folder);
  for (const name of fs.readdirSync(built.folder)) fs.renameSync(path.join(built.folder, name), path.join(stage, name));
  const info = await mts.readSessionLog(folder);
  assert.equal(info.state, 'unfinished-build');
  runPrintedClean(info.problems[0].message);
  assert.deepEqual(fs.readdirSync(folder), []);
});
