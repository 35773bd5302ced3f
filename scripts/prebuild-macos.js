// The macOS prebuilt add-ons, cross-built on Linux with zig (pinned in
// .ci/pins.json; `zig c++ -target <cpu>-macos.11.0` brings the macOS headers,
// libc++ and libSystem's stubs, so no SDK is needed), and the static checks
// each file must pass before it may ship, as nothing macOS can run here:
// a Mach-O file of the target's CPU that the dynamic loader opens (a dylib or
// a bundle), linking no library but libSystem, whose only symbols left to the
// host are napi_*, that exports the entry points and none of our own code,
// that states its minimum macOS version, and, for arm64, whose ad-hoc code
// signature matches every page of the file (arm64 macOS runs no unsigned code).
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { BuildError, cmakeBuild, napiIncludeDir, onPath, run, root } = require('./build.js');

/** The oldest macOS the add-ons are built for: the oldest that Node.js 20 runs on. */
const MIN_MACOS = '11.0';

/** The macOS CPUs: zig's target, CMake's processor name and Mach-O's CPU type. */
const MAC_TARGETS = {
  'darwin-arm64': { zigTarget: `aarch64-macos.${MIN_MACOS}`, processor: 'arm64', cpuType: 0x0100000c, cpuName: 'arm64' },
  'darwin-x64': { zigTarget: `x86_64-macos.${MIN_MACOS}`, processor: 'x86_64', cpuType: 0x01000007, cpuName: 'x86_64' },
};

/** zig: $MTS_ZIG when set, else zig on PATH; null when there is none. */
function zigPath() {
  if (process.env.MTS_ZIG) return process.env.MTS_ZIG;
  return onPath('zig') ? 'zig' : null;
}

/** CMake wants an install_name_tool for Darwin, used only by `make install`, which no build here runs: one that says so. */
function installNameTool(dir) {
  const file = path.join(dir, 'install_name_tool');
  fs.writeFileSync(file, '#!/bin/sh\necho "install_name_tool is not used by these builds" >&2\nexit 1\n', { mode: 0o755 });
  return file;
}

/**
 * CMake options of a cross build for `target`: small wrappers put zig's
 * compiler, archiver and indexer where CMake expects single programs. The
 * compiler's turns CMake's -bundle for a module into -shared, which zig's
 * Mach-O linker takes: the add-ons are dylibs, which dlopen loads alike.
 */
function zigToolchain(target) {
  const zig = zigPath();
  if (!zig) throw new BuildError(`${target} needs zig (set MTS_ZIG to it, e.g. from: node scripts/ci-fetch.js zig)`);
  const zigAbs = zig.includes('/') ? path.resolve(zig) : zig;
  const dir = path.join(root, 'build', `zig-${target}`);
  fs.mkdirSync(dir, { recursive: true });
  const cache = path.join(root, 'build', 'zig-cache');
  const bundleToShared = 'for a do shift; [ "$a" = -bundle ] && a=-shared; set -- "$@" "$a"; done\n';
  const wrapper = (name, command, prelude = '') => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, `#!/bin/sh\n${prelude}ZIG_GLOBAL_CACHE_DIR='${cache}' ZIG_LOCAL_CACHE_DIR='${cache}' exec '${zigAbs}' ${command} "$@"\n`, { mode: 0o755 });
    return file;
  };
  return {
    CMAKE_SYSTEM_NAME: 'Darwin',
    CMAKE_SYSTEM_PROCESSOR: MAC_TARGETS[target].processor,
    CMAKE_CXX_COMPILER: wrapper('c++', `c++ -target ${MAC_TARGETS[target].zigTarget}`, bundleToShared),
    // GoogleTest's project also compiles C.
    CMAKE_C_COMPILER: wrapper('cc', `cc -target ${MAC_TARGETS[target].zigTarget}`),
    CMAKE_AR: wrapper('ar', 'ar'),
    CMAKE_RANLIB: wrapper('ranlib', 'ranlib'),
    CMAKE_INSTALL_NAME_TOOL: installNameTool(dir),
  };
}

const MH_MAGIC_64 = 0xfeedfacf;
const FILE_TYPES = { 2: 'executable', 6: 'dylib', 8: 'bundle' };
const LC_LOAD_DYLIB = 0xc;
const LC_LOAD_WEAK_DYLIB = 0x80000018;
const LC_REEXPORT_DYLIB = 0x8000001f;
const LC_CODE_SIGNATURE = 0x1d;
const LC_BUILD_VERSION = 0x32;
const LC_VERSION_MIN_MACOSX = 0x24;

/** "11.0" from a Mach-O version word (xxxx.yy.zz). */
function versionText(word) {
  return `${word >>> 16}.${(word >>> 8) & 0xff}`;
}

/** The header and load commands of a thin 64-bit Mach-O file. */
function readMachO(buf) {
  if (buf.length < 32 || buf.readUInt32LE(0) !== MH_MAGIC_64) throw new Error('not a 64-bit little-endian Mach-O file');
  const header = { cpuType: buf.readUInt32LE(4), fileType: buf.readUInt32LE(12), commandCount: buf.readUInt32LE(16) };
  const dylibs = [];
  let minMacos = null;
  let signature = null;
  let at = 32;
  for (let k = 0; k < header.commandCount; k++) {
    const cmd = buf.readUInt32LE(at);
    const size = buf.readUInt32LE(at + 4);
    if ([LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB].includes(cmd)) {
      const nameAt = at + buf.readUInt32LE(at + 8);
      dylibs.push(buf.toString('latin1', nameAt, buf.indexOf(0, nameAt)));
    } else if (cmd === LC_BUILD_VERSION || cmd === LC_VERSION_MIN_MACOSX) {
      minMacos = versionText(buf.readUInt32LE(at + (cmd === LC_BUILD_VERSION ? 12 : 8)));
    } else if (cmd === LC_CODE_SIGNATURE) {
      signature = { offset: buf.readUInt32LE(at + 8), size: buf.readUInt32LE(at + 12) };
    }
    at += size;
  }
  return { ...header, dylibs, minMacos, signature };
}

const CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
const CSMAGIC_CODEDIRECTORY = 0xfade0c02;
const CS_ADHOC = 0x2;
const HASH_ALGORITHMS = { 1: 'sha1', 2: 'sha256' };

/**
 * Checks a code signature: an embedded signature whose code directory is
 * ad hoc (no certificate) and whose page hashes are those of the file's
 * pages up to its code limit. Returns a reason when it is not such a
 * signature, else null.
 */
function adHocSignatureProblem(buf, signature) {
  if (!signature) return 'it has no code signature (LC_CODE_SIGNATURE)';
  const sig = buf.subarray(signature.offset, signature.offset + signature.size);
  if (sig.length < 12 || sig.readUInt32BE(0) !== CSMAGIC_EMBEDDED_SIGNATURE) return 'its code signature is not an embedded signature';
  const blobCount = sig.readUInt32BE(8);
  for (let k = 0; k < blobCount; k++) {
    const cd = sig.subarray(sig.readUInt32BE(12 + 8 * k + 4));
    if (cd.readUInt32BE(0) !== CSMAGIC_CODEDIRECTORY) continue;
    const flags = cd.readUInt32BE(12);
    const hashOffset = cd.readUInt32BE(16);
    const codeSlots = cd.readUInt32BE(28);
    const codeLimit = cd.readUInt32BE(32);
    const hashSize = cd[36];
    const algorithm = HASH_ALGORITHMS[cd[37]];
    const pageBytes = 2 ** cd[39];
    if ((flags & CS_ADHOC) === 0) return 'its code signature is not ad hoc';
    if (!algorithm) return `its code directory uses hash type ${cd[37]}`;
    if (codeLimit !== signature.offset) return `its signature covers ${codeLimit} bytes, the code ends at ${signature.offset}`;
    if (codeSlots !== Math.ceil(codeLimit / pageBytes)) return `its code directory has ${codeSlots} page hashes for ${codeLimit} bytes`;
    for (let page = 0; page < codeSlots; page++) {
      const bytes = buf.subarray(page * pageBytes, Math.min((page + 1) * pageBytes, codeLimit));
      const want = cd.subarray(hashOffset + page * hashSize, hashOffset + (page + 1) * hashSize);
      if (!crypto.createHash(algorithm).update(bytes).digest().equals(want)) return `page ${page} does not match its hash in the signature`;
    }
    return null;
  }
  return 'its code signature has no code directory';
}

/** llvm-nm under its Debian name or its plain one. */
function llvmNm() {
  const nm = ['llvm-nm-14', 'llvm-nm'].find(onPath);
  if (!nm) throw new BuildError('checking Mach-O symbols needs llvm-nm (apt-get install llvm-14)');
  return nm;
}

/**
 * The symbols of a Mach-O file, from llvm-nm -m: those it leaves to the host
 * process (undefined and looked up when loaded, not bound to a library) and
 * those it exports.
 */
function machOSymbols(file) {
  const lines = run(llvmNm(), ['-m', file], { quiet: true }).split('\n');
  const name = (l) => l.trim().split(/\s+/).find((w) => w.startsWith('_'));
  const fromHost = lines.filter((l) => /\(undefined\)/.test(l) && /dynamically looked up/.test(l)).map(name);
  const exported = lines.filter((l) => /\) external /.test(l) && !/\(undefined\)|private external/.test(l)).map(name);
  return { fromHost, exported };
}

/**
 * Checks one built macOS add-on as described at the top; returns its size,
 * minimum macOS version, libraries and whether it is signed. `expectedExports`
 * are the entry points (C names, without Mach-O's leading underscore).
 */
function inspectMachO(target, file, expectedExports) {
  const where = path.relative(root, file);
  const buf = fs.readFileSync(file);
  let m;
  try {
    m = readMachO(buf);
  } catch (err) {
    throw new BuildError(`${where}: ${err.message}`);
  }
  const spec = MAC_TARGETS[target];
  if (m.cpuType !== spec.cpuType) throw new BuildError(`${where} is built for CPU type 0x${m.cpuType.toString(16)}, not ${spec.cpuName}`);
  if (!['dylib', 'bundle'].includes(FILE_TYPES[m.fileType])) throw new BuildError(`${where} is a Mach-O ${FILE_TYPES[m.fileType] || `type ${m.fileType}`}, not a dylib or bundle`);
  const others = m.dylibs.filter((lib) => lib !== '/usr/lib/libSystem.B.dylib');
  if (others.length > 0 || m.dylibs.length === 0) throw new BuildError(`${where} links ${m.dylibs.join(', ') || 'no library'}; it may link libSystem only`);
  if (m.minMacos !== MIN_MACOS) throw new BuildError(`${where} needs macOS ${m.minMacos}; it is built for ${MIN_MACOS}`);
  const { fromHost, exported } = machOSymbols(file);
  const notNapi = fromHost.filter((s) => !/^_napi_/.test(s));
  if (notNapi.length > 0) throw new BuildError(`${where} leaves ${notNapi.join(', ')} to the host; only napi_* functions come from Node.js`);
  const entryPoints = exported.filter((s) => /^_(napi|node_api)_/.test(s)).map((s) => s.slice(1)).sort();
  if (entryPoints.join(',') !== [...expectedExports].sort().join(',')) {
    throw new BuildError(`${where} exports the entry points ${entryPoints.join(', ')}; it must export exactly ${expectedExports.join(', ')}`);
  }
  // Ours is namespace mts (mangled "3mts"); what else is exported is the C++ runtime linked in.
  const ours = exported.filter((s) => /^__ZN?K?\d*3mts/.test(s) || /N3mts/.test(s));
  if (ours.length > 0) throw new BuildError(`${where} exports code of its own: ${ours.slice(0, 5).join(', ')}`);
  const signed = m.signature !== null;
  if (spec.cpuName === 'arm64') {
    const problem = adHocSignatureProblem(buf, m.signature);
    if (problem) throw new BuildError(`${where}: ${problem}; arm64 macOS loads signed code only`);
  }
  return { bytes: buf.length, needed: m.dylibs, minMacos: m.minMacos, signed, fileType: FILE_TYPES[m.fileType] };
}

/** The add-ons for one macOS target into prebuilds/<target>/, each checked. */
function prebuildMac(target, addonExports) {
  const outDir = path.join(root, 'prebuilds', target);
  cmakeBuild(`prebuild-${target}`, {
    ...zigToolchain(target),
    CMAKE_BUILD_TYPE: 'Release',
    NODE_API_INCLUDE_DIR: napiIncludeDir(),
    MTS_PREBUILD: 'ON',
    MTS_ADDON_OUTPUT_DIR: outDir,
  }, { quiet: true });
  return Object.entries(addonExports).map(([name, exportsList]) => {
    const file = path.join(outDir, `${name}.node`);
    if (!fs.existsSync(file)) throw new BuildError(`the build made no ${path.relative(root, file)}`);
    return { target, name, ...inspectMachO(target, file, exportsList) };
  });
}

/** The native test suite compiled and linked for one macOS target (it cannot run here); returns the binary. */
function buildMacTests(target, gtestSource = '/usr/src/googletest') {
  if (!fs.existsSync(path.join(gtestSource, 'CMakeLists.txt'))) throw new BuildError(`no GoogleTest sources in ${gtestSource} (apt-get install libgtest-dev)`);
  const dir = cmakeBuild(`native-tests-${target}`, {
    ...zigToolchain(target),
    CMAKE_BUILD_TYPE: 'Release',
    MTS_BUILD_ADDONS: 'OFF',
    MTS_BUILD_TESTS: 'ON',
    MTS_GTEST_SOURCE_DIR: gtestSource,
  }, { quiet: true });
  const file = path.join(dir, 'native_tests');
  const m = readMachO(fs.readFileSync(file));
  if (m.cpuType !== MAC_TARGETS[target].cpuType || FILE_TYPES[m.fileType] !== 'executable') {
    throw new BuildError(`${path.relative(root, file)} is not a Mach-O ${MAC_TARGETS[target].cpuName} executable`);
  }
  return { file, dylibs: m.dylibs, minMacos: m.minMacos };
}

module.exports = { MAC_TARGETS, MIN_MACOS, zigPath, prebuildMac, buildMacTests, inspectMachO, readMachO, adHocSignatureProblem };
