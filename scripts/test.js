#!/usr/bin/env node
// The whole test suite: builds the add-ons and the GoogleTest suite, runs the
// native unit tests through CTest, then the node:test suites under test/.
// Works in a clone only (the package ships neither test/ nor this script).
//
//   node scripts/test.js              everything
//   node scripts/test.js --sanitize   the native unit tests under ASan+UBSan only
//   node scripts/test.js --tsan       the native unit tests under ThreadSanitizer only
'use strict';
const os = require('node:os');
const { buildAddons, checkTools, cmakeBuild, run } = require('./build.js');
const { testFiles } = require('./test-files.js');

/**
 * The GoogleTest suite of the native cores (needs libgtest-dev); returns its
 * CMake tree. ThreadSanitizer slows plain loops down a hundredfold at -O0, so
 * its tree is optimised (with debug info for the reports).
 */
function buildTests({ sanitize = false, tsan = false } = {}) {
  checkTools();
  return cmakeBuild(sanitize ? 'sanitize' : tsan ? 'tsan' : 'tests', {
    CMAKE_BUILD_TYPE: sanitize ? 'Debug' : tsan ? 'RelWithDebInfo' : 'Release',
    MTS_BUILD_ADDONS: 'OFF',
    MTS_BUILD_TESTS: 'ON',
    MTS_SANITIZE: sanitize ? 'ON' : 'OFF',
    MTS_TSAN: tsan ? 'ON' : 'OFF',
  });
}

function main() {
  const sanitize = process.argv.includes('--sanitize');
  const tsan = process.argv.includes('--tsan');
  if (sanitize || tsan) {
    // Each test is its own process with its own temporary folder, and the
    // sanitizers slow them down many times over: run several at once.
    const dir = buildTests({ sanitize, tsan });
    const jobs = String(Math.min(8, os.availableParallelism()));
    run('ctest', ['--test-dir', dir, '--output-on-failure', '--parallel', jobs]);
    return;
  }
  buildAddons();
  const dir = buildTests();
  run('ctest', ['--test-dir', dir, '--output-on-failure']);
  run(process.execPath, ['--test', ...testFiles()]);
}

try {
  main();
} catch (err) {
  console.error(`mtsession tests: ${err.message}`);
  process.exit(1);
}
