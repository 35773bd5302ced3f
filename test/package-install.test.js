// The package as a user gets it. The loader's order (local build, then the
// prebuilt add-on for this platform) is checked on folders made here, always.
// With MTS_TEST_PACKAGE=1 (.ci/run sets it) the project is packed with
// `npm pack` (which makes the prebuilt add-ons) and the tarball installed into
// new folders with cmake, make and the compilers out of reach: the install
// must compile nothing, with and without install scripts, the CLI and the
// library must work there, and where no prebuilt add-on fits, the build from
// source must be quiet, or say in one line what to install.
'use strict';
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root, tmpDir } = require('./helpers/fixtures.js');
const { locateAddon } = require('../lib/engine/native.js');
const { ADDON_EXPORTS, TARGETS, glibcFloor } = require('../scripts/prebuild.js');
const { MAC_TARGETS, MIN_MACOS, inspectMachO } = require('../scripts/prebuild-macos.js');

const pkg = require('../package.json');
const hostTarget = `${process.platform}-${process.arch}`;

describe('add-on loader', () => {
  /** A package folder holding the given add-on files, e.g. 'build/Release/extract.node'. */
  function folderWith(t, files) {
    const base = tmpDir(t, 'mts-loader-');
    for (const f of files) {
      fs.mkdirSync(path.dirname(path.join(base, f)), { recursive: true });
      fs.writeFileSync(path.join(base, f), '');
    }
    return base;
  }
  const local = 'build/Release/extract.node';
  const prebuilt = 'prebuilds/linux-x64/extract.node';
  const cases = [
    { name: 'a local build comes first', files: [local, prebuilt], expected: local },
    { name: 'the prebuilt add-on when nothing was built here', files: [prebuilt], expected: prebuilt },
    { name: 'a local build alone', files: [local], expected: local },
    { name: 'another CPU\'s prebuilt add-on is never taken', files: ['prebuilds/linux-arm64/extract.node'], expected: local },
    { name: 'another add-on\'s file is never taken', files: ['prebuilds/linux-x64/buildsession.node'], expected: local },
    { name: 'with neither, the local path, for the error to name', files: [], expected: local },
    { name: 'the Windows prebuilt add-on on Windows', platform: 'win32', files: ['prebuilds/linux-x64/extract.node', 'prebuilds/win32-x64/extract.node'], expected: 'prebuilds/win32-x64/extract.node' },
    { name: 'a Windows add-on is never taken on Linux', files: ['prebuilds/win32-x64/extract.node'], expected: local },
  ];
  for (const c of cases) {
    test(c.name, (t) => {
      const base = folderWith(t, c.files);
      assert.equal(locateAddon('extract', { base, platform: c.platform || 'linux', arch: 'x64' }), path.join(base, c.expected));
    });
  }
});

/** This process's environment without what `npm test` adds for its own scripts. */
function cleanEnv(extra = {}) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (!/^npm_|^INIT_CWD$/i.test(k)) env[k] = v;
  }
  return { ...env, ...extra };
}

/** A run that must succeed; its output is shown when it does not. */
function ok(cmd, args, options) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: cleanEnv(), ...options });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')} failed (${r.error || r.status}):\n${r.stdout}\n${r.stderr}`);
  return r;
}

/** The tools a user without a compiler has: Node.js, npm and the basic commands, as links in one folder. */
const USER_TOOLS = ['node', 'npm', 'npx', 'sh', 'bash', 'env', 'cat', 'ls', 'mkdir', 'rm', 'cp', 'mv', 'ln', 'chmod', 'uname', 'tar', 'gzip', 'sed', 'grep', 'dirname', 'basename'];
const BUILD_TOOLS = ['cmake', 'make', 'g++', 'c++', 'cc', 'gcc', 'clang++'];

function which(name, pathVar = process.env.PATH) {
  for (const dir of pathVar.split(path.delimiter).filter(Boolean)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not here: the next folder on the path
    }
  }
  return null;
}

/** A PATH on which only USER_TOOLS are found. */
function pathWithoutCompilers(dir) {
  fs.mkdirSync(dir);
  const nodeBin = path.dirname(process.execPath);
  for (const tool of USER_TOOLS) {
    const found = tool === 'node' ? process.execPath : which(tool, `${nodeBin}${path.delimiter}${process.env.PATH}`);
    if (found) fs.symlinkSync(fs.realpathSync(found), path.join(dir, tool));
  }
  for (const tool of BUILD_TOOLS) assert.equal(which(tool, dir), null, `${tool} is still on the test PATH`);
  return dir;
}

/** Files (relative, sorted) under a folder. */
function listFiles(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? listFiles(full, base) : [path.relative(base, full)];
  }).sort();
}

/** A new project folder `dir` with the tarball installed by `npm install <flags>`; returns `dir`. */
function installInto(dir, tarball, flags, env) {
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'user-app', version: '1.0.0', private: true }));
  ok('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', ...flags, tarball], { cwd: dir, env });
  return dir;
}

/** All files under a folder with their bytes, to compare two runs. */
/**
 * A copy of a file's bytes with the bext chunk's OriginationDate and
 * OriginationTime blanked (10 + 8 bytes after Description 256, Originator 32
 * and OriginatorReference 32), where the file has one.
 */
function withoutRecordingDate(bytes) {
  const copy = Buffer.from(bytes);
  if (copy.length < 12 || copy.toString('latin1', 0, 4) !== 'RIFF') return copy;
  for (let at = 12; at + 8 <= copy.length;) {
    const size = copy.readUInt32LE(at + 4);
    if (copy.toString('latin1', at, at + 4) === 'bext' && at + 8 + 338 <= copy.length) copy.fill(0, at + 8 + 320, at + 8 + 338);
    at += 8 + size + (size % 2);
  }
  return copy;
}

function contents(dir) {
  return Object.fromEntries(listFiles(dir).map((f) => [f, fs.readFileSync(path.join(dir, f))]));
}

const packageTest = process.env.MTS_TEST_PACKAGE === '1';

describe('packed and installed package', { skip: !packageTest && 'set MTS_TEST_PACKAGE=1 to pack and install the package (as .ci/run does)' }, () => {
  let work;
  let tarball;
  let shipped;
  let userPath;
  let userEnv;
  let app;
  let appPkg;

  before(() => {
    work = tmpDir(null, 'mts-package-');
    ok('npm', ['pack', '--pack-destination', work], { cwd: root });
    tarball = path.join(work, `${pkg.name}-${pkg.version}.tgz`);
    shipped = ok('tar', ['-tzf', tarball]).stdout.split('\n').filter((l) => l && !l.endsWith('/'))
      .map((l) => l.replace(/^package\//, '')).sort();
    userPath = pathWithoutCompilers(path.join(work, 'bin'));
    userEnv = cleanEnv({ PATH: userPath });
    app = installInto(path.join(work, 'app'), tarball, [], userEnv);
    appPkg = path.join(app, 'node_modules', pkg.name);
  });

  test('the tarball holds the licence and every prebuilt add-on, and no tests, benchmarks or maintainer scripts', (t) => {
    t.diagnostic(`tarball ${fs.statSync(tarball).size} bytes, ${shipped.length} files`);
    assert.equal(fs.existsSync(path.join(root, 'prebuilds')), false, 'npm pack leaves prebuilds/ in the clone');
    assert.ok(shipped.includes('LICENSE'));
    for (const name of Object.keys(ADDON_EXPORTS)) assert.ok(shipped.includes(`prebuilds/linux-x64/${name}.node`), name);
    // The Windows ones wherever mingw-w64 is installed (as in CI).
    if (which(TARGETS['win32-x64'].compiler)) {
      for (const name of Object.keys(ADDON_EXPORTS)) assert.ok(shipped.includes(`prebuilds/win32-x64/${name}.node`), name);
    }
    // Of scripts/, only what the install step runs.
    for (const f of shipped) assert.doesNotMatch(f, /^(test|bench|build|\.ci)\/|^scripts\/(?!build\.js$|install\.js$)|\.tgz$/);
  });

  test('every relative require in a shipped script finds a shipped file', () => {
    for (const f of shipped.filter((x) => /\.(c?js)$/.test(x))) {
      const text = fs.readFileSync(path.join(appPkg, f), 'utf8');
      for (const [, specifier] of text.matchAll(/require\('(\.{1,2}\/[^']+)'\)/g)) {
        const target = path.join(path.dirname(f), specifier);
        const found = [target, `${target}.js`, `${target}.json`, path.join(target, 'index.js')].some((c) => shipped.includes(c));
        assert.ok(found, `${f} requires ${specifier}, which the package leaves out`);
      }
    }
  });

  test('the install compiles nothing and leaves nothing beside the shipped files', () => {
    assert.deepEqual(listFiles(appPkg), shipped);
  });

  test('npx mtsession demo runs with the prebuilt add-ons, in a Worker', () => {
    const out = path.join(work, 'demo-x64');
    ok('npx', ['--no-install', 'mtsession', 'demo', '--dir', out], { cwd: app, env: userEnv });
    assert.ok(fs.existsSync(path.join(out, 'session', 'SE_LOG.BIN')));
    assert.ok(fs.readdirSync(path.join(out, 'tracks')).length > 0);
  });

  test('require and import find the library, its raw add-ons and its types', () => {
    const script = `
      const assert = require('node:assert/strict');
      const mts = require('${pkg.name}');
      for (const fn of ['buildSession', 'extract', 'readSessionLog', 'probeWav']) assert.equal(typeof mts[fn], 'function', fn);
      assert.equal(typeof mts.native.buildSession, 'function');
      assert.equal(typeof mts.native.extract, 'function');
      import('${pkg.name}').then((esm) => {
        assert.equal(esm.extract, mts.extract);
        assert.equal(esm.buildSession, mts.buildSession);
        assert.equal(esm.default, mts);
      });`;
    ok('node', ['-e', script], { cwd: app, env: userEnv });
    ok('node', ['--input-type=module', '-e', `import { extract, native } from '${pkg.name}'; if (typeof extract !== 'function' || typeof native.extract !== 'function') process.exit(1);`], { cwd: app, env: userEnv });
    const types = pkg.exports['.'].types;
    assert.ok(fs.existsSync(path.join(appPkg, types)), types);
    assert.equal(types, `./${pkg.types}`);
  });

  test('the installed package loads a local build before its prebuilt add-on', (t) => {
    const probe = `const { addonPath } = require(${JSON.stringify(path.join(appPkg, 'lib', 'engine', 'native.js'))}); console.log(addonPath('extract'), addonPath('buildSession'));`;
    const prebuilt = ok('node', ['-e', probe], { env: userEnv }).stdout.trim().split(' ');
    assert.deepEqual(prebuilt, ['extract', 'buildsession'].map((n) => path.join(appPkg, 'prebuilds', hostTarget, `${n}.node`)));
    const release = path.join(appPkg, 'build', 'Release');
    t.after(() => fs.rmSync(path.join(appPkg, 'build'), { recursive: true, force: true }));
    fs.mkdirSync(release, { recursive: true });
    for (const n of ['extract', 'buildsession']) fs.copyFileSync(path.join(appPkg, 'prebuilds', hostTarget, `${n}.node`), path.join(release, `${n}.node`));
    const local = ok('node', ['-e', probe], { env: userEnv }).stdout.trim().split(' ');
    assert.deepEqual(local, ['extract', 'buildsession'].map((n) => path.join(release, `${n}.node`)));
  });

  test('an install with --ignore-scripts runs every command', () => {
    const bare = installInto(path.join(work, 'app-ignore-scripts'), tarball, ['--ignore-scripts'], userEnv);
    const out = path.join(work, 'demo-ignore-scripts');
    ok('npx', ['--no-install', 'mtsession', 'demo', '--dir', out], { cwd: bare, env: userEnv });
    assert.ok(fs.existsSync(path.join(out, 'session', 'SE_LOG.BIN')));
  });

  test('the README states the glibc the prebuilt add-ons need', (t) => {
    if (!which('objdump')) return t.skip('objdump (binutils) is not installed');
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const stated = readme.match(/glibc (\d+\.\d+) or later/);
    assert.ok(stated, 'the README names no glibc version');
    for (const f of shipped.filter((x) => x.startsWith('prebuilds/linux-'))) {
      assert.equal(glibcFloor(path.join(appPkg, f)), stated[1], f);
    }
  });

  test('the macOS add-ons ship when zig is there, pass their checks, and the README states the macOS they need', (t) => {
    const mac = shipped.filter((x) => x.startsWith('prebuilds/darwin-'));
    if (!process.env.MTS_ZIG) {
      assert.deepEqual(mac, [], 'no zig, no macOS add-ons');
      return t.skip('MTS_ZIG is not set: the tarball holds no macOS add-ons (scripts/ci-fetch.js zig fetches the pinned zig)');
    }
    const expected = Object.keys(MAC_TARGETS).flatMap((target) => Object.keys(ADDON_EXPORTS).map((name) => `prebuilds/${target}/${name}.node`)).sort();
    assert.deepEqual(mac, expected);
    const stated = fs.readFileSync(path.join(root, 'README.md'), 'utf8').match(/macOS (\d+\.\d+) or later/);
    assert.ok(stated, 'the README names no macOS version');
    assert.equal(stated[1], MIN_MACOS);
    for (const f of mac) {
      const [, target, name] = f.split('/');
      const r = inspectMachO(target, path.join(appPkg, f), ADDON_EXPORTS[name.replace(/\.node$/, '')]);
      assert.equal(r.minMacos, stated[1], f);
      t.diagnostic(`${f} ${r.bytes} bytes`);
    }
  });

  // Where no prebuilt add-on fits, the install builds from source. Two ways
  // that happens: none ships for this CPU, or the one that ships does not load
  // here (another C library, an older glibc); an ELF file that is not one
  // stands for the second.
  const unfit = [
    { name: 'none for this CPU', problem: /no prebuilt add-on for linux-\w+/, unfit: (dir) => fs.rmSync(dir, { recursive: true }),
      loadError: /build\/Release\/buildsession\.node is not built and no prebuilt one ships for linux-\w+; run "npm run build"/ },
    { name: 'one that does not load here', problem: /the prebuilt prebuilds\/linux-\w+\/buildsession\.node does not load here \(.*\)/,
      unfit: (dir) => fs.writeFileSync(path.join(dir, 'buildsession.node'), '\x7fELF but not an add-on'),
      loadError: /prebuilds\/linux-\w+\/buildsession\.node cannot be loaded: .*; "npm rebuild mtsession" builds it from source$/ },
  ];
  for (const c of unfit) {
    describe(`with a prebuilt add-on that does not fit: ${c.name}`, () => {
      let dir;
      before(() => {
        dir = installInto(path.join(work, `app-unfit-${unfit.indexOf(c)}`), tarball, ['--ignore-scripts'], userEnv);
        c.unfit(path.join(dir, 'node_modules', pkg.name, 'prebuilds', hostTarget));
      });
      const install = (env) => spawnSync('node', [path.join(dir, 'node_modules', pkg.name, 'scripts', 'install.js')], { encoding: 'utf8', env });

      test('before any build, the library says how to get the add-on', () => {
        const script = `try { require('${pkg.name}').native.buildSession; } catch (err) { console.log(err.code); console.log(err.message); }`;
        const [code, message] = ok('node', ['-e', script], { cwd: dir, env: userEnv }).stdout.trim().split('\n');
        assert.equal(code, 'ERR_MTS_NATIVE_MISSING');
        assert.match(message, c.loadError);
      });

      test('a missing compiler is one line that says why a build is needed and what to install, and nothing is left behind', () => {
        const r = install(userEnv);
        assert.equal(r.status, 1);
        assert.equal(r.stdout, '');
        assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
        assert.match(r.stderr, /^mtsession install: /);
        assert.match(r.stderr, c.problem);
        assert.match(r.stderr, /so it is built from source: .*missing: cmake, make, g\+\+.*apt-get install cmake make g\+\+/);
        assert.equal(fs.existsSync(path.join(dir, 'node_modules', pkg.name, 'build')), false);
      });

      test('a build that fails shows the tools\' output, then why, and leaves nothing behind', (t) => {
        if (!which('cmake') || !which('make')) return t.skip('cmake and make are not installed');
        const r = install(cleanEnv({ CXX: '/bin/false' }));
        assert.equal(r.status, 1);
        assert.match(r.stdout + r.stderr, /CXX compiler: \/bin\/false - broken/);
        assert.match(r.stderr.trim().split('\n').pop(), /^mtsession install: .*so it is built from source: cmake .* failed with exit code 1$/);
        assert.equal(fs.existsSync(path.join(dir, 'node_modules', pkg.name, 'build')), false);
      });

      test('the build from source is quiet and leaves only the add-ons, which then run', (t) => {
        if (!which('cmake') || !which('make')) return t.skip('cmake and make are not installed');
        const r = install(cleanEnv());
        assert.equal(r.status, 0, r.stderr);
        assert.equal(r.stdout + r.stderr, '');
        const built = path.join(dir, 'node_modules', pkg.name, 'build');
        assert.deepEqual(listFiles(built), Object.keys(ADDON_EXPORTS).map((n) => `Release/${n}.node`).sort());
        const out = path.join(work, `demo-unfit-${unfit.indexOf(c)}`);
        ok('npx', ['--no-install', 'mtsession', 'demo', '--dir', out], { cwd: dir, env: userEnv });
        assert.ok(fs.existsSync(path.join(out, 'session', 'SE_LOG.BIN')));
      });
    });
  }

  test('the linux-arm64 add-ons write the same session and tracks under an arm64 Node.js', (t) => {
    const sysroot = process.env.MTS_ARM64_ROOT;
    if (!shipped.includes('prebuilds/linux-arm64/extract.node')) return t.skip('no linux-arm64 prebuilds (g++-aarch64-linux-gnu is not installed)');
    if (!sysroot || !which('qemu-aarch64')) return t.skip('needs qemu-user and MTS_ARM64_ROOT from scripts/arm64-node.sh');
    const out = path.join(work, 'demo-arm64');
    const node = path.join(sysroot, 'usr', 'bin', 'node');
    ok(which('qemu-aarch64'), ['-L', sysroot, node, path.join(appPkg, 'bin', 'mtsession.js'), 'demo', '--dir', out], { cwd: app, env: userEnv });
    const x64 = path.join(work, 'demo-x64-again');
    ok('npx', ['--no-install', 'mtsession', 'demo', '--dir', x64], { cwd: app, env: userEnv });
    // The demo names its folders in its output only, so the trees compare as they
    // are, but for the tracks' recording date: the time each demo's session was made.
    const arm = contents(out);
    const ref = contents(x64);
    assert.deepEqual(Object.keys(arm), Object.keys(ref));
    for (const f of Object.keys(ref)) assert.ok(withoutRecordingDate(arm[f]).equals(withoutRecordingDate(ref[f])), `${f} differs between arm64 and x64`);
  });
});
