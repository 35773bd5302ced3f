// Removes a file the package made, where it may be gone already (a lock, a
// journal, a placeholder, an unfinished file). fs.rmSync with `force` does
// the same, but from Node.js 24 on it reports a failed removal with no error
// code (an EIO as code '' and "Unknown error"), and the messages that say
// why a file could not be removed are built from the code.
'use strict';
const fs = require('node:fs');

/** Removes `file` if it is there; throws the system's error, with its code, when it cannot. */
function removeFileIfThere(file) {
  try {
    fs.unlinkSync(file);
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
}

module.exports = { removeFileIfThere };
