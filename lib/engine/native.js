// Loader of the two native add-ons. `native.buildSession` and `native.extract`
// are the engine's functions exactly as the add-ons export them, for callers
// who pass the list texts themselves; they load on first use, so the rest of
// the package (WAV probe, session reader) works before the add-ons are built.
//
// An add-on is found in prebuildify's layout, first match wins:
//   build/Release/<name>.node                   built from source here (a clone, or an
//                                               install with no prebuilt for this machine)
//   prebuilds/<platform>-<arch>/<name>.node     shipped in the package
// node-gyp-build reads the same layout but loads one add-on per package folder;
// this package has two, so the few lines below do it. addonPath() is the one
// resolver: `native` here and the Worker in lib/engine/run-native.js both load its path.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError } = require('../common/errors');

const root = path.resolve(__dirname, '..', '..');

/** Add-on file name (without .node) of each native function. */
const ADDONS = { buildSession: 'buildsession', extract: 'extract' };

/** Folder of the prebuilt add-ons for one platform and CPU, e.g. prebuilds/linux-x64. */
function prebuildDir(base = root, platform = process.platform, arch = process.arch) {
  return path.join(base, 'prebuilds', `${platform}-${arch}`);
}

/**
 * Absolute path of add-on `name` (e.g. "extract_noversion"): the local build
 * when there is one, else the prebuilt one for this platform. With neither,
 * the local build's path, so that the error says what to build.
 */
function locateAddon(name, { base = root, platform = process.platform, arch = process.arch } = {}) {
  const local = path.join(base, 'build', 'Release', `${name}.node`);
  if (fs.existsSync(local)) return local;
  const prebuilt = path.join(prebuildDir(base, platform, arch), `${name}.node`);
  if (fs.existsSync(prebuilt)) return prebuilt;
  return local;
}

/** Absolute path of the add-on that exports `fn`. */
function addonPath(fn) {
  return locateAddon(ADDONS[fn]);
}

/**
 * Loads an add-on, with a clear error when it is missing or does not load here.
 * @param {string} file absolute path of a .node file
 */
function loadAddon(file) {
  try {
    return require(file);
  } catch (err) {
    if (err && err.code === 'MODULE_NOT_FOUND') {
      throw new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${path.relative(root, file)} is not built and no prebuilt one ships for ${process.platform}-${process.arch}; run "npm run build" in ${root}`, { cause: err });
    }
    // The install step builds from source when a prebuilt add-on does not load, so rerunning it mends this.
    const fix = file.startsWith(path.join(root, 'prebuilds')) ? '; "npm rebuild mtsession" builds it from source' : '';
    throw new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${file} cannot be loaded: ${err.message}${fix}`, { cause: err });
  }
}

/** The raw engine functions. */
const native = {
  /** @returns {(...args: any[]) => undefined} */
  get buildSession() {
    return loadAddon(addonPath('buildSession')).buildSession;
  },
  /** @returns {(...args: any[]) => undefined} */
  get extract() {
    return loadAddon(addonPath('extract')).extract;
  },
};

module.exports = { native, addonPath, locateAddon, prebuildDir, loadAddon, ADDONS };
