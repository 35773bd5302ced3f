// The node:test files of the suite, for scripts/test.js and scripts/coverage.js.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./build.js');

/**
 * Every *.test.js file under test/, sorted. Listed here rather than passed as
 * the folder: `node --test test` runs a folder on Node.js 20 only (22 and
 * later take it for a file name), and globs work from 21 on only.
 */
function testFiles(dir = path.join(root, 'test')) {
  return fs.readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? testFiles(path.join(dir, e.name)) : e.name.endsWith('.test.js') ? [path.join(dir, e.name)] : []))
    .sort();
}

module.exports = { testFiles };
