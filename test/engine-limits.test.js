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
    { js: 'PATH_BUFFER_BYTES', value: limits.PATH_BUFFER_BYTES, engine: 'kPathBufferBytes' },
    { js: 'LIST_BUFFER_BYTES', value: limits.LIST_BUFFER_BYTES, engine: 'kPathListTextBytes' },
    { js: 'MAX_THREADS', value: limits.MAX_THREADS, engine: 'kMaxWorkers' },
    { js: 'MIN_SAMPLE_RATE', value: MIN_SAMPLE_RATE, engine: 'kMinSampleRate' },
    { js: 'MAX_SAMPLE_RATE', value: MAX_SAMPLE_RATE, engine: 'kMaxSampleRate' },
    { js: 'MAX_FILES', value: MAX_FILES, engine: 'kMaxSessionFiles' },
  ];
  for (const c of cases) assert.equal(c.value, engineConstant(text, c.engine), `${c.js} and ${c.engine}`);
  // The builder's folder limit: its path buffer less "/00000001.WAV" and the terminating zero.
  assert.equal(limits.MAX_FOLDER_BYTES, 114);
});
