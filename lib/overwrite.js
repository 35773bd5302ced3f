// extract({ overwrite }): the new channel files are written in the call's
// staging folder beside the old ones, and moved over them only when every
// one of them is complete, so a failed or cancelled run leaves the old files
// as they were. Nothing but the files of the names this call writes is
// replaced, and only a regular file is (never a folder or a symlink).
'use strict';
const fs = require('node:fs');
const { ioError } = require('./errors');

/**
 * Moves each finished file to its final name, replacing a regular file there.
 * @param {{ from: string, to: string }[]} moves
 */
function replaceInto(moves) {
  // Every name is checked before the first is replaced, so that a name that
  // cannot be replaced leaves all the old files as they were.
  for (const m of moves) {
    let st;
    try {
      st = fs.lstatSync(m.to, { throwIfNoEntry: false });
    } catch (err) {
      throw ioError(err, 'cannot replace', m.to);
    }
    // Only a file is replaced: never a folder, and never through a symlink.
    if (st && !st.isFile()) {
      throw ioError(Object.assign(new Error('not a regular file; it is left as it is'), { code: 'ENOTFILE' }), 'cannot replace', m.to);
    }
  }
  for (const m of moves) {
    try {
      fs.renameSync(m.from, m.to);
    } catch (err) {
      throw ioError(err, 'cannot replace', m.to);
    }
  }
}

module.exports = { replaceInto };
