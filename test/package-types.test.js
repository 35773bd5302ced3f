// The type declarations against a TypeScript caller: test/types/api.ts uses
// every documented name of index.d.ts, and marks the uses that the
// declarations must refuse (such as a log's channel count read without a
// check that the bytes were a log); tsc --strict fails on either kind of
// drift. Skipped where the TypeScript compiler is not installed.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, spawnNodeSync } = require('./helpers/fixtures.js');

let tsc = null;
try {
  tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
} catch {
  // not installed (npm ci installs it with the dev dependencies)
}

test('index.d.ts declares what the library returns, under tsc --strict', { skip: !tsc && 'typescript is not installed' }, () => {
  const r = spawnNodeSync([tsc, '--strict', '--noEmit', '-p', path.join(root, 'test', 'types')], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});
