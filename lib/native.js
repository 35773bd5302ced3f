// Loader of the two native add-ons. `native.buildSession` and `native.extract`
// are the engine's functions exactly as the add-ons export them, for callers
// who pass the list texts themselves; they load on first use, so the rest of
// the package (WAV probe, session reader) works before the add-ons are built.
'use strict';
const path = require('node:path');
const { MtsError } = require('./errors');

const root = path.resolve(__dirname, '..');

/** Add-on file name (without .node) of each native function. */
const ADDONS = { buildSession: 'buildsession', extract: 'extract' };

/** Absolute path of the add-on that exports `fn`. */
function addonPath(fn) {
  return path.join(root, 'build', 'Release', `${ADDONS[fn]}.node`);
}

/**
 * Loads an add-on, with a clear error when it has not been built.
 * @param {string} file absolute path of a .node file
 */
function loadAddon(file) {
  try {
    return require(file);
  } catch (err) {
    if (err && err.code === 'MODULE_NOT_FOUND') {
      throw new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${path.relative(root, file)} is not built; run "npm run build" in ${root}`, { cause: err });
    }
    throw new MtsError('ERR_MTS_NATIVE_MISSING', `the native add-on ${file} cannot be loaded: ${err.message}`, { cause: err });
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

module.exports = { native, addonPath, loadAddon };
