#!/usr/bin/env node
// Configures and builds the native add-ons from source with CMake, offline.
// The Node-API headers come from the pinned node-api-headers package.
//
//   node scripts/build.js              add-ons into build/Release, tool output shown
//   node scripts/build.js --quiet      tool output only when a step fails
//   node scripts/build.js --strict     add-ons and GoogleTest suite with warnings as
//                                      errors (build/strict) only
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

/** What a from-source build needs, and where to get it on this system. */
const INSTALL_HINT = process.platform === 'darwin'
  ? 'on macOS: xcode-select --install for clang and make, and cmake from cmake.org or brew install cmake'
  : 'on Debian or Ubuntu: apt-get install cmake make g++';

class BuildError extends Error {}

/**
 * Runs one tool. Quiet runs keep its output and show it only when it fails,
 * so that a working install prints nothing.
 */
function run(cmd, args, { quiet = false, cwd = root } = {}) {
  const r = spawnSync(cmd, args, { cwd, stdio: quiet ? ['ignore', 'pipe', 'pipe'] : 'inherit', encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (r.error && r.error.code === 'ENOENT') throw new BuildError(`${cmd} is not installed (${INSTALL_HINT})`);
  if (r.error) throw new BuildError(`${cmd} could not be started: ${r.error.message}`);
  if (r.status !== 0) {
    if (quiet) process.stderr.write(`${r.stdout}${r.stderr}`);
    throw new BuildError(`${cmd} ${args.join(' ')} failed with exit code ${r.status}`);
  }
  return r.stdout;
}

/** Whether `name` (or an absolute path) is an executable on PATH. */
function onPath(name) {
  const dirs = path.isAbsolute(name) ? [''] : (process.env.PATH || '').split(path.delimiter).filter(Boolean);
  return dirs.some((dir) => {
    try {
      fs.accessSync(path.join(dir, name), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

/**
 * The tools missing for a build from source, checked before CMake starts, so
 * that the user reads what to install rather than CMake's own errors.
 * The compiler is $CXX when set, else any of the names CMake tries first.
 */
function missingTools() {
  const missing = [];
  if (!onPath('cmake')) missing.push('cmake');
  const buildTool = /ninja/i.test(process.env.CMAKE_GENERATOR || '') ? 'ninja' : 'make';
  if (!onPath(buildTool)) missing.push(buildTool);
  const cxx = process.env.CXX ? [process.env.CXX.split(' ')[0]] : ['c++', 'g++', 'clang++'];
  if (!cxx.some(onPath)) missing.push(process.env.CXX ? `${process.env.CXX} (from $CXX)` : process.platform === 'darwin' ? 'clang++' : 'g++');
  return missing;
}

function checkTools() {
  const missing = missingTools();
  if (missing.length > 0) {
    throw new BuildError(`building the native add-ons needs cmake, make and a C++17 compiler; missing: ${missing.join(', ')} (${INSTALL_HINT})`);
  }
}

/** Build jobs: CMake's own variable when set, else every core of this machine. */
function buildJobs() {
  return process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.availableParallelism());
}

function napiIncludeDir() {
  return require('node-api-headers').include_dir;
}

/** Configures and builds one CMake tree under build/; returns its binary folder. */
function cmakeBuild(buildDir, options, { quiet = false } = {}) {
  const binDir = path.join(root, 'build', buildDir);
  const defs = Object.entries(options).map(([k, v]) => `-D${k}=${v}`);
  run('cmake', ['-S', root, '-B', binDir, ...defs], { quiet });
  run('cmake', ['--build', binDir, '--parallel', buildJobs()], { quiet });
  return binDir;
}

/** The add-ons for this machine into build/Release; returns the CMake tree. */
function buildAddons({ quiet = false } = {}) {
  checkTools();
  return cmakeBuild('cmake', {
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
    // Windows add-ons link against node.exe's Node-API functions by their def file.
    ...(process.platform === 'win32' ? { NODE_API_DEF_FILE: require('node-api-headers').def_paths.node_api_def } : {}),
  }, { quiet });
}

/** Add-ons and tests in their release flags, failing on any warning. */
function buildStrict() {
  checkTools();
  return cmakeBuild('strict', {
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
    MTS_BUILD_TESTS: 'ON',
    MTS_WERROR: 'ON',
  });
}

module.exports = { BuildError, buildAddons, buildJobs, checkTools, cmakeBuild, napiIncludeDir, onPath, run, root };

if (require.main === module) {
  try {
    if (process.argv.includes('--strict')) buildStrict();
    else buildAddons({ quiet: process.argv.includes('--quiet') });
  } catch (err) {
    console.error(`mtsession build: ${err.message}`);
    process.exit(1);
  }
}
