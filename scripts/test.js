#!/usr/bin/env node
// The whole test suite: builds the add-ons and the GoogleTest suite, runs the
// native unit tests through CTest, then the node:test suites under test/.
// Works in a clone only (the package ships neither test/ nor this script).
//
//   node scripts/test.js              everything
//   node scripts/test.js --sanitize   the native unit tests under ASan+UBSan only
'use strict';
const path = require('node:path');
const { buildAddons, checkTools, cmakeBuild, run, root } = require('./build.js');

/** The GoogleTest suite of the native cores (needs libgtest-dev); returns its CMake tree. */
function buildTests({ sanitize = false } = {}) {
  checkTools();
  return cmakeBuild(sanitize ? 'sanitize' : 'tests', {
    CMAKE_BUILD_TYPE: sanitize ? 'Debug' : 'Release',
    MTS_BUILD_ADDONS: 'OFF',
    MTS_BUILD_TESTS: 'ON',
    MTS_SANITIZE: sanitize ? 'ON' : 'OFF',
  });
}

function main() {
  const sanitize = process.argv.includes('--sanitize');
  if (sanitize) {
    const dir = buildTests({ sanitize: true });
    run('ctest', ['--test-dir', dir, '--output-on-failure']);
    return;
  }
  buildAddons();
  const dir = buildTests();
  run('ctest', ['--test-dir', dir, '--output-on-failure']);
  run(process.execPath, ['--test', path.join(root, 'test')]);
}

try {
  main();
} catch (err) {
  console.error(`mtsession tests: ${err.message}`);
  process.exit(1);
}
