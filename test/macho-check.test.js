// The static checks of the macOS prebuilt add-ons (scripts/prebuild-macos.js),
// which stand in for running them: nothing macOS can run here. Each built
// file passes; copies with one fault each (a changed code byte, a signature
// that is not ad hoc or is gone, another CPU, another library, another
// minimum macOS, the wrong entry points) are refused, each for its reason.
// Needs the files from `node scripts/prebuild.js --targets darwin-arm64,darwin-x64`
// (zig; scripts/ci-macos.js makes them in CI) and llvm-nm.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, tmpDir } = require('./helpers/fixtures.js');
const { MAC_TARGETS, inspectMachO, readMachO } = require('../scripts/prebuild-macos.js');
const { ADDON_EXPORTS } = require('../scripts/prebuild.js');
const { onPath } = require('../scripts/build.js');

/** The macOS add-ons in prebuilds/, by target. */
function builtFiles() {
  return Object.keys(MAC_TARGETS).flatMap((target) => Object.keys(ADDON_EXPORTS).map((name) => ({ target, name, file: path.join(root, 'prebuilds', target, `${name}.node`) })))
    .filter((f) => fs.existsSync(f.file));
}

const files = builtFiles();
const skip = files.length === 0 ? 'no macOS add-ons in prebuilds/ (node scripts/prebuild.js --targets darwin-arm64,darwin-x64, with zig)'
  : !['llvm-nm-14', 'llvm-nm'].some(onPath) ? 'llvm-nm is not installed (apt-get install llvm-14)' : false;

test('every macOS add-on built passes the checks', { skip }, () => {
  for (const f of files) {
    const r = inspectMachO(f.target, f.file, ADDON_EXPORTS[f.name]);
    assert.deepEqual(r.needed, ['/usr/lib/libSystem.B.dylib'], f.file);
    assert.equal(r.minMacos, '11.0', f.file);
    assert.equal(r.signed, f.target === 'darwin-arm64', `${f.file}: zig signs arm64 output ad hoc, x86_64 output not at all`);
  }
});

/** Offset of the first load command `cmd` in a Mach-O file. */
function commandAt(buf, cmd) {
  let at = 32;
  for (let k = 0; k < buf.readUInt32LE(16); k++) {
    if (buf.readUInt32LE(at) === cmd) return at;
    at += buf.readUInt32LE(at + 4);
  }
  throw new Error(`no load command 0x${cmd.toString(16)}`);
}

/** Offset of the code directory in the file's signature. */
function codeDirectoryAt(buf) {
  const sig = buf.readUInt32LE(commandAt(buf, 0x1d) + 8);
  return sig + buf.readUInt32BE(sig + 12 + 4);
}

const FAULTS = [
  // arm64 signatures hash 16 KiB pages: byte 0x4000 is in page 1.
  { name: 'a byte of code changed after signing', target: 'darwin-arm64', change: (b) => { b[0x4000] ^= 0xff; }, error: /page 1 does not match its hash in the signature; arm64 macOS loads signed code only/ },
  { name: 'a signature that is not ad hoc', target: 'darwin-arm64', change: (b) => { const cd = codeDirectoryAt(b); b.writeUInt32BE(b.readUInt32BE(cd + 12) & ~0x2, cd + 12); }, error: /its code signature is not ad hoc/ },
  { name: 'no signature', target: 'darwin-arm64', change: (b) => { b.writeUInt32LE(0x2b, commandAt(b, 0x1d)); } /* LC_DYLIB_CODE_SIGN_DRS, of the same layout */, error: /it has no code signature/ },
  { name: 'an x86_64 file in the arm64 folder', target: 'darwin-arm64', change: (b) => { b.writeUInt32LE(0x01000007, 4); }, error: /is built for CPU type 0x1000007, not arm64/ },
  { name: 'an executable, not a library', target: 'darwin-x64', change: (b) => { b.writeUInt32LE(2, 12); }, error: /is a Mach-O executable, not a dylib or bundle/ },
  { name: 'another library than libSystem', target: 'darwin-x64', change: (b) => { const at = b.indexOf('/usr/lib/libSystem.B.dylib'); b.write('/usr/lib/libc++.1.dylib\0', at, 'latin1'); }, error: /links \/usr\/lib\/libc\+\+\.1\.dylib; it may link libSystem only/ },
  { name: 'another minimum macOS', target: 'darwin-x64', change: (b) => { b.writeUInt32LE(0x000d0000, commandAt(b, 0x32) + 12); }, error: /needs macOS 13\.0; it is built for 11\.0/ },
];

test('a fault in a macOS add-on is refused, each for its reason', { skip }, async (t) => {
  const dir = tmpDir(t);
  for (const fault of FAULTS) {
    await t.test(fault.name, (t2) => {
      const original = files.find((f) => f.target === fault.target && f.name === 'extract');
      if (!original) return t2.skip(`no ${fault.target} add-ons built`);
      const buf = fs.readFileSync(original.file);
      assert.doesNotThrow(() => readMachO(buf));
      fault.change(buf);
      const file = path.join(dir, `${fault.target}-${fault.name.replace(/\W+/g, '-')}.node`);
      fs.writeFileSync(file, buf);
      assert.throws(() => inspectMachO(fault.target, file, ADDON_EXPORTS.extract), { message: fault.error });
    });
  }
  await t.test('the entry points of the other variant', (t2) => {
    const noVersion = files.find((f) => f.name === 'extract_noversion');
    if (!noVersion) return t2.skip('no extract_noversion built');
    assert.throws(() => inspectMachO(noVersion.target, noVersion.file, ADDON_EXPORTS.extract),
      { message: /exports the entry points napi_register_module_v1; it must export exactly napi_register_module_v1, node_api_module_get_api_version_v1/ });
  });
});
