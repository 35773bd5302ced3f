#!/usr/bin/env node
// CI: what can be done for macOS without a Mac. With the zig pinned in
// .ci/pins.json ($MTS_ZIG, else fetched), builds the prebuilt add-ons for
// darwin-arm64 and darwin-x64 with their static checks, runs the tests of
// those checks against them, compiles and links the native test suite for
// both CPUs, and removes prebuilds/ again. Nothing of it runs macOS code.
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { fetchPinned, pinOf } = require('./ci-fetch.js');
const { MAC_TARGETS, buildMacTests } = require('./prebuild-macos.js');

const root = path.resolve(__dirname, '..');

function step(cmd, args, env) {
  const r = spawnSync(cmd, args, { cwd: root, env, stdio: 'inherit' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed`);
}

function main() {
  const env = { ...process.env, MTS_ZIG: process.env.MTS_ZIG || path.join(fetchPinned(pinOf('zig')), 'zig') };
  process.env.MTS_ZIG = env.MTS_ZIG;
  const targets = Object.keys(MAC_TARGETS);
  try {
    step(process.execPath, ['scripts/prebuild.js', '--targets', targets.join(',')], env);
    step(process.execPath, ['--test', 'test/macho-check.test.js'], env);
  } finally {
    step(process.execPath, ['scripts/prebuild.js', '--clean'], env);
  }
  for (const target of targets) {
    const built = buildMacTests(target);
    console.log(`${path.relative(root, built.file)}: Mach-O ${MAC_TARGETS[target].cpuName} executable, macOS ${built.minMacos}, links ${built.dylibs.join(' ')} (compiled and linked, not run)`);
  }
}

try {
  main();
} catch (err) {
  console.error(`mtsession ci-macos: ${err.message}`);
  process.exit(1);
}
