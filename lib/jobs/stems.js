// Stems given as a folder: every WAV file in it, in natural order ("2.wav"
// before "10.wav", as people number tracks), rather than the character
// order that a shell glob gives ("1.wav 10.wav 11.wav 2.wav").
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, ioError } = require('../common/errors');

/** Compares two names piece by piece: runs of digits as numbers, the rest as text without regard to case. */
function naturalCompare(a, b) {
  const pa = a.match(/\d+|\D+/g) || [];
  const pb = b.match(/\d+|\D+/g) || [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    const dx = /^\d/.test(x);
    const dy = /^\d/.test(y);
    if (dx && dy) {
      const nx = BigInt(x);
      const ny = BigInt(y);
      if (nx !== ny) return nx < ny ? -1 : 1;
      if (x.length !== y.length) return x.length - y.length;
    } else {
      const c = x.localeCompare(y, 'en', { sensitivity: 'base' });
      if (c !== 0) return c;
    }
  }
  if (pa.length !== pb.length) return pa.length - pb.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The WAV files of a folder (not its subfolders, not hidden files), in natural order.
 * @param {string} folder
 * @returns {string[]} paths
 */
function stemsInFolder(folder) {
  let entries;
  try {
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch (err) {
    throw ioError(err, 'cannot read stems folder', folder);
  }
  const names = entries
    .filter((e) => /\.(wav|wave|bwf)$/i.test(e.name) && !e.name.startsWith('.'))
    .filter((e) => e.isFile() || (e.isSymbolicLink() && isFile(path.join(folder, e.name))))
    .map((e) => e.name)
    .sort(naturalCompare);
  if (names.length === 0) throw new MtsError('ERR_MTS_TRACKS', `${folder}: no WAV files in the folder`, { path: folder });
  return names.map((n) => path.join(folder, n));
}

function isFile(p) {
  try {
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

/**
 * The tracks of `build`: a single folder stands for the WAV files in it.
 * @param {string[]} args
 */
function expandStems(args) {
  if (args.length === 1 && isDirectory(args[0])) return stemsInFolder(args[0]);
  const folder = args.find(isDirectory);
  if (folder !== undefined) throw new MtsError('ERR_MTS_INVALID_ARG', `${folder} is a folder; give either one folder of stems or WAV files, not both`);
  return args;
}

function isDirectory(p) {
  try {
    return fs.statSync(p).isDirectory();
  } catch {
    return false;
  }
}

module.exports = { naturalCompare, stemsInFolder, expandStems };
