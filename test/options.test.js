// Options of the wrong type, for every public function: a Symbol, a BigInt,
// an object without a prototype, a Proxy whose traps throw, an object that
// cannot be turned into text, or a getter that throws where the option is.
// Each is refused with ERR_MTS_INVALID_ARG naming the option, before
// anything is written; decodeSessionLog says "not a log" instead of throwing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { tmpDir, writeWav } = require('./helpers/fixtures.js');
const { option, optionText } = require('../lib/common/errors');

const fails = () => {
  throw new Error('the getter fails');
};
/** A Proxy of `target` on which every operation throws. */
function hostile(target) {
  const handler = {};
  for (const trap of ['get', 'set', 'has', 'ownKeys', 'getOwnPropertyDescriptor', 'getPrototypeOf', 'defineProperty', 'deleteProperty', 'apply']) handler[trap] = fails;
  return new Proxy(target, handler);
}
function revoked() {
  const { proxy, revoke } = Proxy.revocable([], {});
  revoke();
  return proxy;
}

/** Values of no option's type. Each is made anew for each call. */
const BAD_VALUES = {
  'a Symbol': () => Symbol('bad'),
  'a BigInt': () => 12n,
  'an object without a prototype': () => Object.create(null),
  'a Proxy whose traps throw': () => hostile({}),
  'a Proxy of a list whose traps throw': () => hostile([]),
  'a revoked Proxy': revoked,
  'an object that cannot be made text': () => ({ toString: fails, valueOf: fails, [Symbol.toPrimitive]: fails }),
};

test('wrong-typed options are refused with ERR_MTS_INVALID_ARG naming the option, and nothing is written', async (t) => {
  const dir = tmpDir(t);
  const wav = writeWav(path.join(dir, 'kick.wav'), { channels: 1, bits: 16, rate: 8000, frames: 16000, sampleFn: (c, f) => f % 100 }).path;
  const session = path.join(dir, 'REC001');
  await mts.buildSession({ folder: session, tracks: [wav] });
  const result = await mts.extract({ session, out: path.join(dir, 'tracks'), channels: 1 });
  const info = await mts.readSessionLog(session);
  const never = path.join(dir, 'never');
  const listing = () => [dir, session, path.join(dir, 'tracks')].map((d) => fs.readdirSync(d).sort().join(','));
  const before = listing();

  /** [function, its options, the options a call needs, a call with options] */
  const withOptions = [
    ['buildSession', ['folder', 'tracks', 'channels', 'name', 'markers', 'threads', 'logWord', 'dryRun', 'onProgress', 'signal'],
      { folder: never, tracks: [wav] }, (o) => mts.buildSession(o)],
    ['extract', ['session', 'out', 'channels', 'from', 'to', 'names', 'byMarkers', 'regionNames', 'project', 'threads', 'overwrite', 'dryRun', 'onProgress', 'signal'],
      { session, out: never }, (o) => mts.extract(o)],
    ['scanLevels', ['from', 'to', 'silenceDb', 'threads', 'onProgress', 'signal'], {}, (o) => mts.scanLevels(session, o)],
    ['writeProjects', ['overwrite', 'dryRun', 'date'], {}, (o) => mts.writeProjects(result, 'labels', o)],
    ['repairSession', ['dryRun'], {}, (o) => mts.repairSession(session, o)],
    ['undoRepair', ['dryRun'], {}, (o) => mts.undoRepair(session, o)],
    ['readTrackSheet', ['fileName'], {}, (o) => mts.readTrackSheet('Kick\nSnare\n', o)],
  ];
  /** [function, the argument's name, a call with the value as that argument] */
  const arguments_ = [
    ['readSessionLog', 'folder', (v) => mts.readSessionLog(v)],
    ['verifySession', 'folder', (v) => mts.verifySession(v)],
    ['repairSession', 'folder', (v) => mts.repairSession(v)],
    ['undoRepair', 'folder', (v) => mts.undoRepair(v)],
    ['cleanFolder', 'folder', (v) => mts.cleanFolder(v)],
    ['probeWav', 'path', (v) => mts.probeWav(v)],
    ['scanLevels', 'session', (v) => mts.scanLevels(v)],
    ['extract', 'session', (v) => mts.extract({ session: v, out: never })],
    ['writeProjects', 'extractResult', (v) => mts.writeProjects(v, 'labels')],
    ['writeProjects', 'formats', (v) => mts.writeProjects(result, v)],
    ['readTrackSheet', 'text', (v) => mts.readTrackSheet(v)],
    ['parseTime', 'from', (v) => mts.parseTime(v, 'from')],
    ['parseTime', 'what', (v) => mts.parseTime(30, v)],
    ['parseChannels', 'channels', (v) => mts.parseChannels(v, 8)],
    ['parseChannels', 'channelCount', (v) => mts.parseChannels('1-2', v)],
    ['buildSession', 'options', (v) => mts.buildSession(v), ['a Symbol', 'a BigInt']],
    ['extract', 'options', (v) => mts.extract(v), ['a Symbol', 'a BigInt']],
  ];

  const cases = [];
  for (const [fn, options, base, call] of withOptions) {
    for (const option of options) {
      for (const [what, make] of Object.entries(BAD_VALUES)) cases.push({ name: `${fn} ${option}: ${what}`, option, run: () => call({ ...base, [option]: make() }) });
      cases.push({ name: `${fn} ${option}: a getter that throws`, option, run: () => call(Object.defineProperty({ ...base }, option, { get: fails, enumerable: true })) });
    }
  }
  for (const [fn, name, call, only] of arguments_) {
    for (const [what, make] of Object.entries(BAD_VALUES)) {
      if (!only || only.includes(what)) cases.push({ name: `${fn} ${name}: ${what}`, option: name, run: () => call(make()) });
    }
  }
  for (const c of cases) {
    let err = null;
    try {
      await c.run();
    } catch (e) {
      err = e;
    }
    assert.ok(err instanceof mts.MtsError, `${c.name}: an MtsError, not ${err && err.name}: ${err && err.message}`);
    assert.equal(err.code, 'ERR_MTS_INVALID_ARG', `${c.name}: ${err.message}`);
    assert.match(err.message, new RegExp(`(^|\\W)${c.option}(\\W|$)`), `${c.name}: the message names ${c.option}`);
  }
  assert.equal(fs.existsSync(never), false, 'nothing was created');
  assert.deepEqual(listing(), before, 'no file was added or removed');
  // A session that readSessionLog returned is still taken, as a copy.
  assert.equal((await mts.scanLevels(info)).channels.length, info.channels);
});

test('decodeSessionLog never throws: anything but the bytes of a log is "not a log"', () => {
  const values = [undefined, null, 42, 'SE_LOG.BIN', Symbol('log'), 12n, Object.create(null), [1, 2, 3], hostile({}), hostile(Buffer.alloc(2048)), revoked(), Buffer.alloc(100)];
  for (const v of values) {
    const log = mts.decodeSessionLog(v);
    assert.equal(log.records, 0);
    assert.equal(log.errors.length, 1);
    assert.match(log.errors[0], /a session log (is a Buffer of 2048 bytes|has 2048)/);
  }
  // Bytes in any Uint8Array are read as a Buffer's.
  assert.deepEqual(mts.decodeSessionLog(new Uint8Array(2048)).errors, mts.decodeSessionLog(Buffer.alloc(2048)).errors);
});

test('sessionGeometry refuses wrong-typed arguments as out of range, never with an error of its own message', () => {
  for (const make of Object.values(BAD_VALUES)) {
    assert.throws(() => mts.sessionGeometry(make(), 1000), { name: 'RangeError', message: /^session channels must be 8, 16 or 32 \(got \w+\)$/ });
    assert.throws(() => mts.sessionGeometry(8, make()), { name: 'RangeError', message: /^frames must be a whole number ≥ 0 \(got \w+\)$/ });
  }
});

test('an error about an option says which option it is, and can name it as a command line does', () => {
  const cases = [
    [() => mts.parseChannels('3-1', 8), 'channels', /^channels: the range "3-1" is reversed/, /^--channels: the range "3-1" is reversed/],
    [() => mts.parseTime('1:75', 'from'), 'from', /^from: 75 is not a valid number of seconds/, /^--from: 75 is not a valid number/],
    [() => mts.parseTime(1.5, 'marker 2'), 'marker 2', /^marker 2 must be whole seconds/, /^marker 2 must be whole seconds/],
  ];
  for (const [call, option, message, named] of cases) {
    let err;
    try {
      call();
    } catch (thrown) {
      err = thrown;
    }
    assert.ok(err instanceof mts.MtsError, option);
    assert.equal(err.code, 'ERR_MTS_INVALID_ARG');
    assert.equal(err.option, option);
    assert.match(err.message, message);
    assert.match(err.namingOptions((name) => (name === 'marker 2' ? name : `--${name}`)), named);
  }
  // A value said with the option, and an error that names none.
  const exists = new mts.MtsError('ERR_MTS_EXISTS', optionText`x exists (${option('overwrite', true)} replaces it)`);
  assert.equal(exists.message, 'x exists (overwrite: true replaces it)');
  assert.equal(exists.option, 'overwrite');
  assert.equal(exists.namingOptions(() => '--overwrite'), 'x exists (--overwrite replaces it)');
  const plain = new mts.MtsError('ERR_MTS_IO', 'cannot read x');
  assert.equal(plain.option, undefined);
  assert.equal(plain.namingOptions(() => 'never'), 'cannot read x');
});
