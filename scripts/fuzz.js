#!/usr/bin/env node
// Builds the libFuzzer harnesses under fuzz/ with clang (ASan + UBSan) and
// runs each for a while, starting from its seed corpus in fuzz/corpus/<name>.
// Inputs the fuzzer finds go to build/fuzz/corpus/<name>, so the seeds stay
// as committed; a crash leaves its input in build/fuzz/artifacts/.
//
//   node scripts/fuzz.js              every harness, 20 s each
//   node scripts/fuzz.js 60           every harness, 60 s each
//   node scripts/fuzz.js 60 list_readers extract_request   only those
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildJobs, run, root } = require('./build.js');

const DEFAULT_SECONDS = 20;
const HARNESSES = [
  'list_readers', 'build_request', 'extract_request', 'data_end', 'build_session', 'extract_session',
];
const binDir = path.join(root, 'build', 'fuzz');

/** The first clang++ on PATH; libFuzzer ships with clang's runtime. */
function findClang() {
  for (const name of ['clang++', 'clang++-14']) {
    const r = spawnSync(name, ['--version'], { stdio: 'ignore' });
    if (!r.error && r.status === 0) return name;
  }
  throw new Error('clang++ was not found; the fuzz harnesses need clang with its libFuzzer runtime');
}

function parseArgs(args) {
  let seconds = DEFAULT_SECONDS;
  const names = [];
  for (const arg of args) {
    if (/^\d+$/.test(arg)) seconds = Number(arg);
    else if (HARNESSES.includes(arg)) names.push(arg);
    else throw new Error(`unknown argument ${arg}; give seconds and harness names (${HARNESSES.join(', ')})`);
  }
  if (seconds < 1) throw new Error('seconds must be at least 1');
  return { seconds, names: names.length > 0 ? names : HARNESSES };
}

/** Runs one harness; returns true when it found nothing. */
function fuzzOne(name, seconds) {
  const work = path.join(binDir, 'corpus', name);
  const artifacts = path.join(binDir, 'artifacts');
  const logFile = path.join(binDir, 'logs', `${name}.log`);
  for (const dir of [work, artifacts, path.dirname(logFile)]) fs.mkdirSync(dir, { recursive: true });
  const seeds = path.join(root, 'fuzz', 'corpus', name);
  const args = [
    `-max_total_time=${seconds}`,
    '-timeout=10',
    '-rss_limit_mb=2048',
    '-print_final_stats=1',
    `-artifact_prefix=${artifacts}${path.sep}${name}-`,
    work,
    seeds,
  ];
  const log = fs.openSync(logFile, 'w');
  const r = spawnSync(path.join(binDir, `fuzz_${name}`), args, {
    cwd: root,
    stdio: ['ignore', log, log],
    env: { ...process.env, UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1' },
  });
  fs.closeSync(log);
  if (r.error) throw new Error(`fuzz_${name} could not be started: ${r.error.message}`);
  const text = fs.readFileSync(logFile, 'utf8');
  const runs = /stat::number_of_executed_units:\s*(\d+)/.exec(text);
  if (r.status === 0) {
    console.log(`fuzz ${name}: ${runs ? runs[1] : '?'} runs in ${seconds} s, nothing found`);
    return true;
  }
  const tail = text.split('\n').slice(-60).join('\n');
  console.error(`fuzz ${name}: FAILED (exit ${r.status}); log ${path.relative(root, logFile)}\n${tail}`);
  return false;
}

function main() {
  const { seconds, names } = parseArgs(process.argv.slice(2));
  run('cmake', [
    '-S', path.join(root, 'fuzz'), '-B', binDir,
    `-DCMAKE_CXX_COMPILER=${findClang()}`, '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
  ]);
  run('cmake', ['--build', binDir, '--parallel', buildJobs()]);
  const failed = names.filter((name) => !fuzzOne(name, seconds));
  if (failed.length > 0) throw new Error(`${failed.join(', ')} found a fault`);
}

try {
  main();
} catch (err) {
  console.error(`mtsession fuzz: ${err.message}`);
  process.exit(1);
}
