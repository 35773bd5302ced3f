// The limits that the JavaScript layer checks before it calls the engine
// (lib/engine-limits.js) against the engine's own constants, read from its
// headers: a path or list that the library lets through must fit the
// engine's buffers, and a thread count it accepts the engine's pool. The
// constants are looked up by name in every header, wherever they live.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./helpers/fixtures.js');
const limits = require('../lib/engine-limits');
const { MAX_SAMPLE_RATE, MIN_SAMPLE_RATE, MAX_FILES } = require('../lib/geometry');

/** The text of every C++ header of the engine. */
function headers() {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(h|hpp)$/.test(e.name)) out.push(fs.readFileSync(p, 'utf8'));
    }
  };
  walk(path.join(root, 'src', 'native'));
  return out.join('\n');
}

/** The value of `constexpr … name = <number>;` in the engine's headers. */
function engineConstant(text, name) {
  const m = new RegExp(`\\bconstexpr\\b[^=;]*\\b${name}\\s*=\\s*([\\d']+)(?:u|U|ULL|ull)?\\s*;`).exec(text);
  assert.ok(m, `${name} is defined as a number in a header under src/native`);
  return Number(m[1].replace(/'/g, ''));
}

test('the limits the library checks are the engine\'s', () => {
  const text = headers();
  const cases = [
    { js: 'MAX_PATH_BYTES_BY_PLATFORM.linux', value: limits.MAX_PATH_BYTES_BY_PLATFORM.linux, engine: 'kLinuxMaxPathBytes' },
    { js: 'MAX_PATH_BYTES_BY_PLATFORM.darwin', value: limits.MAX_PATH_BYTES_BY_PLATFORM.darwin, engine: 'kMacMaxPathBytes' },
    { js: 'MAX_THREADS', value: limits.MAX_THREADS, engine: 'kMaxWorkers' },
    { js: 'MIN_SAMPLE_RATE', value: MIN_SAMPLE_RATE, engine: 'kMinSampleRate' },
    { js: 'MAX_SAMPLE_RATE', value: MAX_SAMPLE_RATE, engine: 'kMaxSampleRate' },
    { js: 'MAX_FILES', value: MAX_FILES, engine: 'kMaxSessionFiles' },
  ];
  for (const c of cases) assert.equal(c.value, engineConstant(text, c.engine), `${c.js} and ${c.engine}`);
  // Windows' bound is written as a product in both: 32,767 UTF-16 units of at most 3 bytes.
  assert.match(text, /\bconstexpr\b[^=;]*\bkWindowsMaxPathBytes\s*=\s*32767 \* 3;/);
  assert.equal(limits.MAX_PATH_BYTES_BY_PLATFORM.win32, 32767 * 3);
  // The builder's folder limit: the system's longest path less "/00000001.WAV".
  if (process.platform === 'linux') {
    assert.equal(limits.MAX_PATH_BYTES, 4095);
    assert.equal(limits.MAX_FOLDER_BYTES, 4082);
  }
  assert.equal(limits.MAX_FOLDER_BYTES, limits.MAX_PATH_BYTES - 13);
});
