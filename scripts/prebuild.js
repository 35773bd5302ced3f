#!/usr/bin/env node
// Builds the prebuilt add-ons that ship in the package (run by `npm pack`
// through the prepack script): prebuilds/<platform>-<arch>/<name>.node for
// this machine's CPU, for every other Linux CPU whose cross compiler is
// installed, and for macOS when zig is there (scripts/prebuild-macos.js,
// which also checks those files). Each Linux one is linked with libstdc++
// and libgcc inside, so that it needs nothing but glibc, and is checked
// before it may ship: its exports are the
// Node-API entry points only, it needs no C++ runtime library, and its glibc
// floor is printed for the README. With mingw-w64 installed, also
// prebuilds/win32-x64: linked -static against an import library of node.exe,
// and checked to import nothing but Windows' own DLLs and node.exe.
//
//   node scripts/prebuild.js                              this CPU, and others it can cross-build
//   node scripts/prebuild.js --targets linux-x64,win32-x64,darwin-arm64  exactly these, or fail
//   node scripts/prebuild.js --clean                      remove prebuilds/ (after npm pack), so that
//                                                         a clone never loads add-ons of older source
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { BuildError, cmakeBuild, checkTools, napiIncludeDir, onPath, run, root } = require('./build.js');
const { MAC_TARGETS, prebuildMac, zigPath } = require('./prebuild-macos.js');

/**
 * The targets we can prebuild for: CMake's system and processor names and
 * the GNU tool prefix. Windows takes mingw-w64's compiler with POSIX threads
 * (the engine's workers are pthreads; -static links them in).
 */
const TARGETS = {
  'linux-x64': { system: 'Linux', processor: 'x86_64', toolPrefix: 'x86_64-linux-gnu-', crossPackage: 'g++-x86-64-linux-gnu' },
  'linux-arm64': { system: 'Linux', processor: 'aarch64', toolPrefix: 'aarch64-linux-gnu-', crossPackage: 'g++-aarch64-linux-gnu' },
  'win32-x64': { system: 'Windows', processor: 'AMD64', toolPrefix: 'x86_64-w64-mingw32-', compiler: 'x86_64-w64-mingw32-g++-posix', crossPackage: 'g++-mingw-w64-x86-64' },
};

/**
 * The DLLs a Windows add-on may import at load time: the system's kernel and
 * C runtime. A C++ runtime or thread library DLL (libstdc++-6,
 * libgcc_s_seh-1, libwinpthread-1) would not be there, and node.exe is
 * imported late, bound to whichever executable hosts the add-on
 * (src/native/common/node_host_win32.cpp): a load-time import of node.exe
 * would fail in Electron.
 */
const WINDOWS_IMPORTS = ['KERNEL32.dll', 'msvcrt.dll'];

/** Every add-on file and the symbols it must export, no more and no fewer. */
const ADDON_EXPORTS = {
  buildsession: ['napi_register_module_v1', 'node_api_module_get_api_version_v1'],
  buildsession_noversion: ['napi_register_module_v1'],
  extract: ['napi_register_module_v1', 'node_api_module_get_api_version_v1'],
  extract_noversion: ['napi_register_module_v1'],
};

const hostTarget = `${process.platform}-${process.arch}`;

/** The binutils tool for a target: the prefixed one when installed, else the plain one. */
function binutil(target, tool) {
  const prefixed = TARGETS[target].toolPrefix + tool;
  return target !== hostTarget && onPath(prefixed) ? prefixed : tool;
}

function crossCompiler(target) {
  return TARGETS[target].compiler || `${TARGETS[target].toolPrefix}g++`;
}

function canBuild(target) {
  if (MAC_TARGETS[target]) return zigPath() !== null;
  return target === hostTarget || onPath(crossCompiler(target));
}

/** What a target needs that is missing, for the messages. */
function missingFor(target) {
  if (MAC_TARGETS[target]) return 'no zig (set MTS_ZIG; node scripts/ci-fetch.js zig fetches the pinned one)';
  return `no ${crossCompiler(target)} (apt-get install ${TARGETS[target].crossPackage})`;
}

/** "2.35" > "2.4": glibc versions compared part by part. */
function compareVersions(a, b) {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

/** The newest GLIBC_x.y symbol version an ELF file requires (objdump -T). */
function glibcFloor(file, objdump = 'objdump') {
  const versions = run(objdump, ['-T', file], { quiet: true }).match(/GLIBC_[0-9.]+/g) || [];
  return versions.map((v) => v.slice('GLIBC_'.length)).sort(compareVersions).pop() || null;
}

/** The names a PE file exports and the DLLs it imports, from objdump -p. */
function peTables(dump) {
  const imports = [...dump.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((m) => m[1]);
  const table = dump.split(/^\[Ordinal\/Name Pointer\] Table.*$/m)[1] || '';
  const exported = [...table.split(/\n\s*\n/)[0].matchAll(/^\s*\[\s*\d+\] (\S+)$/gm)].map((m) => m[1]);
  return { exported, imports };
}

/** Checks one Windows add-on: its exports, that it imports only WINDOWS_IMPORTS, and node.exe late. */
function inspectWindows(target, file, expectedExports) {
  const { exported, imports } = peTables(run(binutil(target, 'objdump'), ['-p', file], { quiet: true }));
  if (exported.sort().join(',') !== [...expectedExports].sort().join(',')) {
    throw new BuildError(`${path.relative(root, file)} exports ${exported.join(', ')}; only ${expectedExports.join(', ')} may be exported`);
  }
  const foreign = imports.filter((dll) => !WINDOWS_IMPORTS.some((ok) => ok.toLowerCase() === dll.toLowerCase()));
  if (foreign.length > 0) throw new BuildError(`${path.relative(root, file)} imports ${foreign.join(', ')}; it may import only ${WINDOWS_IMPORTS.join(', ')}`);
  // The delay-import table names its DLL; objdump -p does not list it.
  if (!fs.readFileSync(file).includes('node.exe\0')) throw new BuildError(`${path.relative(root, file)} does not import node.exe late`);
  return { bytes: fs.statSync(file).size, glibc: null, needed: [...imports, 'node.exe (delay-loaded)'] };
}

/** Checks one built add-on; returns its size and glibc floor. */
function inspect(target, file, expectedExports) {
  if (TARGETS[target].system === 'Windows') return inspectWindows(target, file, expectedExports);
  const nm = run(binutil(target, 'nm'), ['-D', '--defined-only', file], { quiet: true });
  const exported = nm.split('\n').map((l) => l.trim().split(/\s+/).pop()).filter(Boolean).sort();
  if (exported.join(',') !== [...expectedExports].sort().join(',')) {
    throw new BuildError(`${path.relative(root, file)} exports ${exported.join(', ')}; only ${expectedExports.join(', ')} may be exported`);
  }
  const needed = [...run(binutil(target, 'objdump'), ['-p', file], { quiet: true }).matchAll(/NEEDED\s+(\S+)/g)].map((m) => m[1]);
  const runtime = needed.filter((lib) => /libstdc\+\+|libgcc_s/.test(lib));
  if (runtime.length > 0) throw new BuildError(`${path.relative(root, file)} needs ${runtime.join(', ')}; it must link them statically`);
  return { bytes: fs.statSync(file).size, glibc: glibcFloor(file, binutil(target, 'objdump')), needed };
}

function prebuild(target) {
  if (MAC_TARGETS[target]) return prebuildMac(target, ADDON_EXPORTS);
  const outDir = path.join(root, 'prebuilds', target);
  const options = {
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
    MTS_PREBUILD: 'ON',
    MTS_ADDON_OUTPUT_DIR: outDir,
  };
  if (TARGETS[target].system === 'Windows') options.NODE_API_DEF_FILE = require('node-api-headers').def_paths.node_api_def;
  if (target !== hostTarget) {
    Object.assign(options, {
      CMAKE_SYSTEM_NAME: TARGETS[target].system,
      CMAKE_SYSTEM_PROCESSOR: TARGETS[target].processor,
      CMAKE_CXX_COMPILER: crossCompiler(target),
    });
  }
  cmakeBuild(`prebuild-${target}`, options, { quiet: true });
  return Object.entries(ADDON_EXPORTS).map(([name, exportsList]) => {
    const file = path.join(outDir, `${name}.node`);
    if (!fs.existsSync(file)) throw new BuildError(`the build made no ${path.relative(root, file)}`);
    return { target, name, ...inspect(target, file, exportsList) };
  });
}

function allTargets() {
  return [...Object.keys(TARGETS), ...Object.keys(MAC_TARGETS)];
}

function parseTargets(argv) {
  const i = argv.indexOf('--targets');
  if (i < 0) return null;
  const list = (argv[i + 1] || '').split(',').filter(Boolean);
  for (const t of list) {
    if (!TARGETS[t] && !MAC_TARGETS[t]) throw new BuildError(`unknown target ${t}; known: ${allTargets().join(', ')}`);
  }
  return list;
}

function main() {
  if (process.argv.includes('--clean')) {
    fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
    return;
  }
  if (!TARGETS[hostTarget] || TARGETS[hostTarget].system !== 'Linux') throw new BuildError(`prebuilds are made on Linux x64 or arm64, not on ${hostTarget}`);
  checkTools();
  const wanted = parseTargets(process.argv.slice(2));
  const targets = wanted || allTargets().filter(canBuild);
  for (const t of wanted || []) {
    if (!canBuild(t)) throw new BuildError(`${t} cannot be built here: ${missingFor(t)}`);
  }
  // Whatever an earlier run left must not ship beside this source's add-ons.
  fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
  const rows = targets.flatMap(prebuild);
  for (const r of rows) {
    const floor = r.minMacos ? `  macOS ${r.minMacos}  ${r.fileType}${r.signed ? ', signed ad hoc' : ''}` : r.glibc ? `  glibc ${r.glibc}` : '';
    console.log(`prebuilds/${r.target}/${r.name}.node  ${(r.bytes / 1024).toFixed(0)} KiB${floor}  needs ${r.needed.join(' ')}`);
  }
  for (const t of wanted ? [] : allTargets().filter((x) => !targets.includes(x))) {
    console.log(`${t} skipped: ${missingFor(t)}; it builds from source on install`);
  }
}

module.exports = { glibcFloor, compareVersions, peTables, ADDON_EXPORTS, TARGETS, WINDOWS_IMPORTS };

if (require.main === module) {
  try {
    main();
  } catch (err) {
    console.error(`mtsession prebuild: ${err.message}`);
    process.exit(1);
  }
}
