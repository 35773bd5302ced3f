// extract({ overwrite }): the new channel files are written in a folder of
// the call's own beside the old ones, and moved over them only when every
// one of them is complete, so a failed or cancelled run leaves the old files
// as they were. Nothing but the files of the names this call writes is
// replaced.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { ioError } = require('./errors');
const { removeIfEmpty } = require('./options');

/**
 * Moves each finished file to its final name, replacing what is there, and
 * removes the folders they were written in.
 * @param {{ enginePath: string, path: string }[]} files
 */
function replaceInto(files) {
  const folders = new Set();
  for (const f of files) {
    try {
      const st = fs.lstatSync(f.path, { throwIfNoEntry: false });
      // Only a file is replaced: never a folder, and never through a symlink.
      if (st && !st.isFile()) throw Object.assign(new Error('not a regular file; it is left as it is'), { code: 'ENOTFILE' });
      fs.renameSync(f.enginePath, f.path);
    } catch (err) {
      throw ioError(err, 'cannot replace', f.path);
    }
    folders.add(path.dirname(f.enginePath));
  }
  for (const d of folders) removeIfEmpty(d);
}

module.exports = { replaceInto };
