#!/usr/bin/env node
// Test coverage, as information: no gate, no threshold. The node:test suites
// run with Node.js's own coverage, and the lines, branches and functions of
// lib/ they reach are printed file by file; the native GoogleTest suite runs
// built with gcc's --coverage in a tree of its own (build/coverage), and gcov
// gives the lines of each engine source (src/native/**/*.cpp) it reaches.
// Works in a clone only, as `npm test` does.
//
//   node scripts/coverage.js            both
//   node scripts/coverage.js --js       the library's only
//   node scripts/coverage.js --native   the engine's only
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildAddons, checkTools, cmakeBuild, onPath, run, root } = require('./build.js');
const { testFiles } = require('./test-files.js');

const REPORTER = path.join(__dirname, 'coverage-reporter.js');

/** A percentage of `covered` in `total`, one decimal. */
function percent(covered, total) {
  return total === 0 ? '-' : `${((100 * covered) / total).toFixed(1)}%`;
}

/** Prints rows of [name, ...cells] as a table, the first row its header. */
function printTable(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(r.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  '));
}

/** The node:test suites with coverage; prints lib/'s figures. */
function libraryCoverage() {
  buildAddons({ quiet: true });
  const out = path.join(root, 'build', 'coverage-lib.json');
  fs.mkdirSync(path.dirname(out), { recursive: true });
  run(process.execPath, [
    '--test', '--experimental-test-coverage',
    '--test-reporter=dot', '--test-reporter-destination=stderr',
    `--test-reporter=${REPORTER}`, `--test-reporter-destination=${out}`,
    ...testFiles(),
  ]);
  const libDir = path.join(root, 'lib') + path.sep;
  const files = JSON.parse(fs.readFileSync(out, 'utf8')).filter((f) => f.path.startsWith(libDir));
  const sum = (key) => files.reduce((n, f) => n + f[key], 0);
  const rows = [['lib/', 'lines', 'branches', 'functions']];
  for (const f of files.sort((a, b) => a.path.localeCompare(b.path))) {
    rows.push([path.relative(libDir, f.path), percent(f.coveredLineCount, f.totalLineCount),
      percent(f.coveredBranchCount, f.totalBranchCount), percent(f.coveredFunctionCount, f.totalFunctionCount)]);
  }
  rows.push([`all ${files.length} files`, percent(sum('coveredLineCount'), sum('totalLineCount')),
    percent(sum('coveredBranchCount'), sum('totalBranchCount')), percent(sum('coveredFunctionCount'), sum('totalFunctionCount'))]);
  console.log('\nThe library (node:test, Node.js coverage):');
  printTable(rows);
}

/** The native suite built with --coverage; prints each engine source's lines that it reaches. */
function nativeCoverage() {
  checkTools();
  if (!onPath('gcov')) {
    console.log('\nThe engine: gcov is not on PATH (it comes with gcc); no native coverage');
    return;
  }
  const dir = cmakeBuild('coverage', {
    CMAKE_BUILD_TYPE: 'Debug',
    CMAKE_CXX_FLAGS: '--coverage',
    CMAKE_EXE_LINKER_FLAGS: '--coverage',
    MTS_BUILD_ADDONS: 'OFF',
    MTS_BUILD_TESTS: 'ON',
  }, { quiet: true });
  // Counts of an earlier run would add up with this one's.
  for (const f of gcdaFiles(dir)) fs.rmSync(f);
  run('ctest', ['--test-dir', dir, '--output-on-failure'], { quiet: true });
  const native = path.join(root, 'src', 'native') + path.sep;
  const lines = new Map();
  for (const gcda of gcdaFiles(dir)) {
    // gcov's summary of one object file: "File '<source>'" then "Lines executed:P% of N" for each file it holds.
    const r = spawnSync('gcov', ['-n', '-o', path.dirname(gcda), gcda], { cwd: dir, encoding: 'utf8' });
    let source = null;
    for (const line of r.stdout.split('\n')) {
      const file = /^File '(.*)'$/.exec(line);
      if (file) source = path.resolve(dir, file[1]);
      const executed = /^Lines executed:([\d.]+)% of (\d+)$/.exec(line);
      if (executed && source && source.startsWith(native) && source.endsWith('.cpp')) {
        const total = Number(executed[2]);
        lines.set(source, { covered: Math.round((Number(executed[1]) * total) / 100), total });
        source = null;
      }
    }
  }
  const rows = [['src/native/', 'lines']];
  for (const [file, l] of [...lines].sort(([a], [b]) => a.localeCompare(b))) rows.push([path.relative(native, file), percent(l.covered, l.total)]);
  const covered = [...lines.values()].reduce((n, l) => n + l.covered, 0);
  const total = [...lines.values()].reduce((n, l) => n + l.total, 0);
  rows.push([`all ${lines.size} sources (the Node-API entries are not in the suite)`, percent(covered, total)]);
  console.log('\nThe engine (the GoogleTest suite, gcov):');
  printTable(rows);
}

/** Every .gcda file below `dir`. */
function gcdaFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.endsWith('.gcda'))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

try {
  const only = process.argv.includes('--js') ? 'js' : process.argv.includes('--native') ? 'native' : null;
  if (only !== 'native') libraryCoverage();
  if (only !== 'js') nativeCoverage();
} catch (err) {
  console.error(`mtsession coverage: ${err.message}`);
  process.exit(1);
}
