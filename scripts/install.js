#!/usr/bin/env node
// The package's install step. An installed package uses its prebuilt add-ons
// when they load on this machine and compiles nothing; otherwise (another CPU,
// another C library, an older glibc) it builds from source, quietly, and
// leaves only the add-ons behind. A clone always builds from source, as its
// developers change the C++.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { buildAddons, root } = require('./build.js');
const { ADDONS, prebuildDir } = require('../lib/engine/native.js');

/** A clone has what the package leaves out: its git metadata or the tests. */
function isClone(base = root) {
  return fs.existsSync(path.join(base, '.git')) || fs.existsSync(path.join(base, 'test'));
}

/**
 * Why the prebuilt add-ons cannot be used here, or null when every one loads.
 * Loading is the only sure test: it checks CPU, C library and glibc version at once.
 */
function prebuiltProblem() {
  const dir = prebuildDir();
  for (const name of Object.values(ADDONS)) {
    const file = path.join(dir, `${name}.node`);
    if (!fs.existsSync(file)) return `no prebuilt add-on for ${process.platform}-${process.arch}`;
    try {
      require(file);
    } catch (err) {
      return `the prebuilt ${path.relative(root, file)} does not load here (${err.message.split('\n')[0]})`;
    }
  }
  return null;
}

function main() {
  if (isClone()) {
    buildAddons({ quiet: true });
    return;
  }
  const problem = prebuiltProblem();
  if (problem === null) return;
  const buildDir = path.join(root, 'build');
  const hadBuild = fs.existsSync(buildDir);
  try {
    buildAddons({ quiet: true });
  } catch (err) {
    // A failed build leaves no half-made folder behind.
    if (!hadBuild) fs.rmSync(buildDir, { recursive: true, force: true });
    err.message = `${problem}, so it is built from source: ${err.message}`;
    throw err;
  } finally {
    // The CMake tree is only needed to rebuild; an installed package keeps
    // nothing but build/Release.
    fs.rmSync(path.join(buildDir, 'cmake'), { recursive: true, force: true });
  }
}

try {
  main();
} catch (err) {
  console.error(`mtsession install: ${err.message}`);
  process.exit(1);
}
