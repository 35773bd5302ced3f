// The limits that the JavaScript layer checks before it calls the engine
// (lib/engine/engine-limits.js) against the engine's own constants: both come from
// src/shared/engine-facts.json, from which the build writes the engine's
// header, so each limit the library lets through is checked here to be the
// fact the engine is built with, under the name the engine gives it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const limits = require('../lib/engine/engine-limits');
const { MAX_SAMPLE_RATE, MIN_SAMPLE_RATE, MAX_FILES, WORD_BYTES, BLOCK_BYTES, FULL_FILE_DATA_BYTES, LOG_BYTES } = require('../lib/formats/geometry');
const { NAME_BYTES } = require('../lib/formats/session-layout');
const { MAX_TRACKS, MAX_MARKERS } = require('../lib/jobs/build');
const facts = require('../src/shared/engine-facts.json');

/** The value of the engine's constant `kName`, written in the facts file as `name`. */
function engineConstant(name) {
  const key = name.charAt(1).toLowerCase() + name.slice(2);
  const fact = facts.numbers[key];
  assert.ok(fact && Number.isSafeInteger(fact.value), `${name} is a number in src/shared/engine-facts.json (as ${key})`);
  return fact.value;
}

test('the limits the library checks are the engine\'s', () => {
  const cases = [
    { js: 'MAX_PATH_BYTES_BY_PLATFORM.linux', value: limits.MAX_PATH_BYTES_BY_PLATFORM.linux, engine: 'kLinuxMaxPathBytes' },
    { js: 'MAX_PATH_BYTES_BY_PLATFORM.darwin', value: limits.MAX_PATH_BYTES_BY_PLATFORM.darwin, engine: 'kMacMaxPathBytes' },
    { js: 'MAX_THREADS', value: limits.MAX_THREADS, engine: 'kMaxWorkers' },
    { js: 'MIN_SAMPLE_RATE', value: MIN_SAMPLE_RATE, engine: 'kMinSampleRate' },
    { js: 'MAX_SAMPLE_RATE', value: MAX_SAMPLE_RATE, engine: 'kMaxSampleRate' },
    { js: 'MAX_FILES', value: MAX_FILES, engine: 'kMaxSessionFiles' },
    { js: 'MAX_TRACKS', value: MAX_TRACKS, engine: 'kMaxInputs' },
    { js: 'MAX_MARKERS', value: MAX_MARKERS, engine: 'kMaxMarkers' },
    { js: 'WORD_BYTES', value: WORD_BYTES, engine: 'kWordBytes' },
    { js: 'BLOCK_BYTES', value: BLOCK_BYTES, engine: 'kBlockBytes' },
    { js: 'FULL_FILE_DATA_BYTES', value: FULL_FILE_DATA_BYTES, engine: 'kFullFileDataBytes' },
    { js: 'LOG_BYTES', value: LOG_BYTES, engine: 'kSessionLogBytes' },
    { js: 'NAME_BYTES', value: NAME_BYTES, engine: 'kSessionNameBytes' },
  ];
  for (const c of cases) assert.equal(c.value, engineConstant(c.engine), `${c.js} and ${c.engine}`);
  // Windows' bound: 32,767 UTF-16 units of at most 3 bytes (the engine's header asserts the same product).
  assert.equal(engineConstant('kWindowsMaxPathBytes'), 32767 * 3);
  assert.equal(limits.MAX_PATH_BYTES_BY_PLATFORM.win32, 32767 * 3);
  // The builder's folder limit: the system's longest path less "/00000001.WAV".
  if (process.platform === 'linux') {
    assert.equal(limits.MAX_PATH_BYTES, 4095);
    assert.equal(limits.MAX_FOLDER_BYTES, 4082);
  }
  assert.equal(limits.MAX_FOLDER_BYTES, limits.MAX_PATH_BYTES - 13);
});
