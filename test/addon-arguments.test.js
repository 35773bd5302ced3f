// The raw add-ons' argument intake: an argument that cannot be read (a
// wrong type, undefined), a path that holds a NUL byte and an empty output
// folder each refuse the call before it opens or creates a single file —
// not in the output folder, not in the working folder, not at the root.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { native } = require('../lib/engine/native.js');
const { tmpDir, writeWav, testSample } = require('./helpers/fixtures.js');

const BUILD_NAMES = ['sample_rate', 'out_files_folder', 's_log_word', 's_channels', 'n_files', 'n_markers', 's_name',
  'markers', 'files', 'threads', 'total_samples', 'in_files', 'in_files_start', 'in_files_ch', 'in_files_width'];
const BUILD_TEXTS = new Set([1, 6, 7, 8, 11, 12, 13, 14]);
const EXTRACT_NAMES = ['sample_rate', 'session_ch', 'threads', 'session_files', 'out_files', 'mono_stereo', 'time_limit',
  'selected_ch'];
const EXTRACT_TEXTS = new Set([3, 4, 6, 7]);

/** Every entry under `dir`, recursively, as relative paths. */
function listing(dir) {
  return fs.readdirSync(dir, { recursive: true }).map(String).sort();
}

/**
 * Runs `call` with a fresh, empty working folder and returns what it threw;
 * asserts that neither that folder nor any of `folders` changed, and that
 * no session log appeared at the root.
 */
function refusedWithNothingCreated(t, call, folders, label) {
  const cwd = tmpDir(t, 'mts-cwd-');
  const before = folders.map(listing);
  const rootLogBefore = fs.existsSync('/SE_LOG.BIN');
  const home = process.cwd();
  let thrown;
  process.chdir(cwd);
  try {
    call();
  } catch (err) {
    thrown = err;
  } finally {
    process.chdir(home);
  }
  assert.ok(thrown, `${label}: refused`);
  assert.deepEqual(listing(cwd), [], `${label}: nothing in the working folder`);
  folders.forEach((f, i) => assert.deepEqual(listing(f), before[i], `${label}: nothing new in ${f}`));
  if (!rootLogBefore) assert.equal(fs.existsSync('/SE_LOG.BIN'), false, `${label}: no /SE_LOG.BIN`);
  return thrown;
}

/** A stem and a built session in `dir`, and valid arguments for both add-ons. */
function fixtures(t) {
  const dir = tmpDir(t);
  const stem = writeWav(path.join(dir, 'stem.wav'), { channels: 1, bits: 16, frames: 1000, sampleFn: (c, f) => testSample(0, c, f, 16) });
  const buildArgs = (folder) => [48000, folder, 7, 8, 1, 0, 'take', '[]', '[]', 2, 1000, JSON.stringify([stem.path]),
    '[44]', '[1]', '[2]'];
  const session = path.join(dir, 'session');
  fs.mkdirSync(session);
  native.buildSession(...buildArgs(session));
  const sessionFile = path.join(session, '00000001.WAV');
  const extractArgs = (out) => [48000, 8, 2, JSON.stringify([sessionFile]), JSON.stringify([out + path.sep]), 0, '[0,1]',
    '[1,0,1]'];
  return { dir, stem, session, sessionFile, buildArgs, extractArgs };
}

/** The cases every argument gets: a value of the wrong type, and undefined. */
function unreadableCases(names, texts) {
  return names.flatMap((name, position) => [
    { label: `${name} of the wrong type`, position, value: texts.has(position) ? 17 : String(position + 1), name },
    { label: `${name} undefined`, position, value: undefined, name },
  ]);
}

test('buildSession refuses an argument it cannot read, a NUL in a path and an empty folder before any file', async (t) => {
  const f = fixtures(t);
  const out = () => fs.mkdtempSync(path.join(f.dir, 'out-'));
  await t.test('the valid call builds', () => {
    const folder = out();
    native.buildSession(...f.buildArgs(folder));
    assert.deepEqual(listing(folder), ['00000001.WAV', 'SE_LOG.BIN']);
  });
  for (const c of unreadableCases(BUILD_NAMES, BUILD_TEXTS)) {
    await t.test(c.label, (t2) => {
      const folder = out();
      const args = f.buildArgs(folder);
      args[c.position] = c.value;
      const err = refusedWithNothingCreated(t2, () => native.buildSession(...args), [f.dir], c.label);
      assert.equal(err.message, `Invalid number was passed as argument ${c.name}`);
      assert.equal(err.code, undefined);
    });
  }
  const stemNul = `${f.stem.path}\0`;
  const refusals = [
    { label: 'a NUL in out_files_folder', change: (a) => { a[1] = 'zz\0/session'; },
      message: 'out_files_folder holds a NUL byte, which no path can hold: zz\\0/session' },
    { label: 'a NUL in an in_files path', change: (a) => { a[11] = JSON.stringify([stemNul]); },
      message: `in_files path 1 holds a NUL byte, which no path can hold: ${f.stem.path}\\0` },
    { label: 'an empty out_files_folder', change: (a) => { a[1] = ''; },
      message: 'out_files_folder must name the folder to build the session in (got an empty text)' },
  ];
  for (const c of refusals) {
    await t.test(c.label, (t2) => {
      const args = f.buildArgs(out());
      c.change(args);
      const err = refusedWithNothingCreated(t2, () => native.buildSession(...args), [f.dir], c.label);
      assert.equal(err.message, c.message);
      assert.equal(err.code, 'ERR_MTS_LIMIT');
    });
  }
});

test('extract refuses an argument it cannot read, a NUL in a path and an empty output prefix before any file', async (t) => {
  const f = fixtures(t);
  const out = () => fs.mkdtempSync(path.join(f.dir, 'out-'));
  await t.test('the valid call extracts', () => {
    const folder = out();
    native.extract(...f.extractArgs(folder));
    assert.deepEqual(listing(folder), ['Channel-1.WAV', 'Channel-3.WAV']);
  });
  for (const c of unreadableCases(EXTRACT_NAMES, EXTRACT_TEXTS)) {
    await t.test(c.label, (t2) => {
      const args = f.extractArgs(out());
      args[c.position] = c.value;
      const err = refusedWithNothingCreated(t2, () => native.extract(...args), [f.dir], c.label);
      assert.equal(err.message, `Invalid number was passed as argument ${c.name}`);
      assert.equal(err.code, undefined);
    });
  }
  const noPrefix = 'out_files must give the output folder (ending in /) or prefix of the channel files as its first path';
  const refusals = [
    { label: 'a NUL in a session_files path', change: (a) => { a[3] = JSON.stringify([`${f.sessionFile}\0`]); },
      message: `session_files path 1 holds a NUL byte, which no path can hold: ${f.sessionFile}\\0` },
    { label: 'a NUL in the out_files path', change: (a) => { a[4] = JSON.stringify(['zz\0/x_']); },
      message: 'out_files path 1 holds a NUL byte, which no path can hold: zz\\0/x_' },
    { label: 'an empty out_files', change: (a) => { a[4] = ''; }, message: `${noPrefix} (got an empty text)` },
    { label: 'no out_files path', change: (a) => { a[4] = '[]'; }, message: `${noPrefix} (got [])` },
    { label: 'an empty out_files path', change: (a) => { a[4] = '[""]'; }, message: `${noPrefix} (got [""])` },
  ];
  for (const c of refusals) {
    await t.test(c.label, (t2) => {
      const args = f.extractArgs(out());
      c.change(args);
      const err = refusedWithNothingCreated(t2, () => native.extract(...args), [f.dir], c.label);
      assert.equal(err.message, c.message);
      assert.equal(err.code, 'ERR_MTS_LIMIT');
    });
  }
});

test("extract's levels table, levels-only flag and levels trim after the control block", async (t) => {
  const f = fixtures(t);
  const out = () => fs.mkdtempSync(path.join(f.dir, 'out-'));
  await t.test('the table gets the selected channels\' levels, with or without channel files', () => {
    const tables = [1, 0].map((only) => {
      const folder = out();
      const table = new Float64Array(4 * 8).fill(-1);
      native.extract(...f.extractArgs(folder), undefined, undefined, undefined, table, only);
      assert.deepEqual(listing(folder), only ? [] : ['Channel-1.WAV', 'Channel-3.WAV']);
      return [...table];
    });
    assert.deepEqual(tables[0], tables[1]);
    const [max, min, energy, clips] = tables[0];
    assert.ok(max > 0 && min < 0 && energy > 0 && clips === 0, `channel 1, the stem's: ${tables[0].slice(0, 4)}`);
    assert.deepEqual(tables[0].slice(4), new Array(28).fill(0), 'channel 3 is silent; the channels not selected are not measured');
  });
  const refusals = [
    { label: 'levels not a Float64Array', after: [new BigInt64Array(32)], message: 'levels must be a Float64Array of 4 values per session channel' },
    { label: 'levels too short', after: [new Float64Array(31)], message: 'levels must be a Float64Array of at least 32 values, 4 per session channel (got 31)' },
    { label: 'levels empty: a table, not none', after: [new Float64Array(0), 1], message: 'levels must be a Float64Array of 4 values per session channel' },
    { label: 'levels_only without levels', after: [undefined, 1], message: 'levels_only 1 measures levels, and needs the table to report them in (got none)', code: 'ERR_MTS_LIMIT' },
    { label: 'levels_only not 0 or 1', after: [new Float64Array(32), 2], message: /^levels_only must be/, code: 'ERR_MTS_LIMIT' },
    { label: 'levels_only not a number', after: [new Float64Array(32), '1'], message: 'Invalid number was passed as argument levels_only' },
    { label: 'levels_trim past the window', after: [new Float64Array(32), undefined, '[24000,24001]'], message: "levels_trim must be [lead,tail], the frames at the window's start and end that are not measured, 0 or more and together at most the window's 48000 frames (got [24000,24001])", code: 'ERR_MTS_LIMIT' },
    { label: 'levels_trim not a text', after: [new Float64Array(32), undefined, 5], message: 'Invalid number was passed as argument levels_trim' },
  ];
  for (const c of refusals) {
    await t.test(c.label, (t2) => {
      const args = [...f.extractArgs(out()), undefined, undefined, undefined, ...c.after];
      const err = refusedWithNothingCreated(t2, () => native.extract(...args), [f.dir], c.label);
      if (typeof c.message === 'string') assert.equal(err.message, c.message);
      else assert.match(err.message, c.message);
      assert.equal(err.code, c.code);
    });
  }
});

test("build's optional arguments after the control block: sample kinds, clip counts, start frames", async (t) => {
  const f = fixtures(t);
  const out = () => fs.mkdtempSync(path.join(f.dir, 'out-'));
  await t.test('given, the call builds and writes the clip counts', () => {
    const folder = out();
    const clipped = new BigUint64Array([7n]);
    native.buildSession(...f.buildArgs(folder), undefined, '[1]', clipped, '[10]');
    assert.deepEqual([...clipped], [0n]);
    assert.ok(fs.existsSync(path.join(folder, '00000001.WAV')));
  });
  const refusals = [
    { label: 'in_files_format not a text', after: [5], message: 'Invalid number was passed as argument in_files_format', code: undefined },
    { label: 'in_files_start_frame not a text', after: ['[1]', undefined, 5], message: 'Invalid number was passed as argument in_files_start_frame', code: undefined },
    { label: 'clipped not a BigUint64Array', after: ['[1]', new Float64Array(1)], message: 'clipped must be a BigUint64Array of at least 1 elements, one per input', code: undefined },
    { label: 'clipped too short', after: ['[1]', new BigUint64Array(0)], message: 'clipped must be a BigUint64Array of at least 1 elements, one per input', code: undefined },
    { label: 'a float input of 2 bytes', after: ['[3]'], message: 'in_files_width must be 4 or 8 bytes per sample for a float input (got 2 for input 1)', code: 'ERR_MTS_LIMIT' },
    { label: 'a start frame at the end', after: ['[1]', undefined, '[1000]'], message: 'in_files_start_frame must be below total_samples 1000 (got 1000 for input 1)', code: 'ERR_MTS_LIMIT' },
  ];
  for (const c of refusals) {
    await t.test(c.label, (t2) => {
      const args = [...f.buildArgs(out()), undefined, ...c.after];
      const err = refusedWithNothingCreated(t2, () => native.buildSession(...args), [f.dir], c.label);
      assert.equal(err.message, c.message);
      assert.equal(err.code, c.code);
    });
  }
});
