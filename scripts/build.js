#!/usr/bin/env node
// Configures and builds the native add-ons with CMake, offline.
// The Node-API headers come from the pinned node-api-headers package.
//
//   node scripts/build.js                 add-ons into build/Release
//   node scripts/build.js --tests         also the GoogleTest suite (build/tests)
//   node scripts/build.js --sanitize      GoogleTest suite with ASan+UBSan (build/sanitize)
//   node scripts/build.js --tsan          GoogleTest suite with ThreadSanitizer (build/tsan)
//   node scripts/build.js --strict        add-ons and GoogleTest suite with warnings as
//                                         errors (build/strict) only
'use strict';
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) throw new Error(`${cmd} could not be started: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed with exit code ${r.status}`);
}

function napiIncludeDir() {
  return require('node-api-headers').include_dir;
}

/** Configures and builds one CMake tree; returns its binary folder. */
function cmakeBuild(buildDir, options) {
  const binDir = path.join(root, 'build', buildDir);
  const defs = Object.entries(options).map(([k, v]) => `-D${k}=${v}`);
  run('cmake', ['-S', root, '-B', binDir, ...defs]);
  run('cmake', ['--build', binDir, '--parallel', '4']);
  return binDir;
}

function buildAddons() {
  return cmakeBuild('cmake', {
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
  });
}

// ThreadSanitizer slows plain loops down a hundredfold at -O0, so its tree
// is optimised (with debug info for the reports).
function buildTests({ sanitize = false, tsan = false } = {}) {
  return cmakeBuild(sanitize ? 'sanitize' : tsan ? 'tsan' : 'tests', {
    CMAKE_BUILD_TYPE: sanitize ? 'Debug' : tsan ? 'RelWithDebInfo' : 'Release',
    MTS_BUILD_ADDONS: 'OFF',
    MTS_BUILD_TESTS: 'ON',
    MTS_SANITIZE: sanitize ? 'ON' : 'OFF',
    MTS_TSAN: tsan ? 'ON' : 'OFF',
  });
}

/** Add-ons and tests in their release flags, failing on any warning. */
function buildStrict() {
  return cmakeBuild('strict', {
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
    MTS_BUILD_TESTS: 'ON',
    MTS_WERROR: 'ON',
  });
}

module.exports = { buildAddons, buildTests, buildStrict, run, root };

if (require.main === module) {
  const args = process.argv.slice(2);
  try {
    if (args.includes('--strict')) {
      buildStrict();
    } else {
      buildAddons();
      if (args.includes('--tests')) buildTests();
      if (args.includes('--sanitize')) buildTests({ sanitize: true });
      if (args.includes('--tsan')) buildTests({ tsan: true });
    }
  } catch (err) {
    console.error(`mtsession build: ${err.message}`);
    process.exit(1);
  }
}
