// extract({ overwrite }) replaces files that exist. Its moves are all or
// nothing (lib/files/publish.js), but two such runs into one folder at once could
// still each replace the other's files. So a run that may replace files
// holds the folder's overwrite lock, a file created exclusively, from before
// its engine starts until its files are published or removed: a second run
// is refused while the first runs (the lock holds its owner record,
// lib/files/owner-record.js), and a lock left by a killed run is
// reported until `mtsession clean` removes it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, ioError } = require('../common/errors');
const { ownerText, readOwnerRecord, ownerAlive } = require('./owner-record');
const { cleanCommand, notRemovedText } = require('./clean-command');
const { removeFileIfThere } = require('./remove-file');

const LOCK_NAME = '.mts-overwrite.lock';

/**
 * Takes the overwrite lock of `folder`; returns release(), which returns a
 * warning when the lock could not be removed. Refuses, with nothing written,
 * while another run holds it, and when a killed run left it.
 * @param {string} folder
 * @returns {() => string|null}
 */
function lockForOverwrite(folder) {
  const lock = path.join(folder, LOCK_NAME);
  const record = ownerText();
  let fd;
  try {
    fd = fs.openSync(lock, 'wx');
  } catch (err) {
    if (err.code !== 'EEXIST') throw ioError(err, 'cannot write in output folder', folder);
    const holder = readOwnerRecord(lock);
    if (ownerAlive(holder)) {
      throw new MtsError('ERR_MTS_EXISTS', `another run (process ${holder.pid}) is replacing files in ${folder}; nothing was written (run this again when it has finished)`, { path: folder });
    }
    throw new MtsError('ERR_MTS_UNFINISHED', `${folder} holds the lock of an --overwrite run that was interrupted (${lock}); run ${cleanCommand(folder)} before running this again; nothing was written`, { path: folder });
  }
  try {
    fs.writeFileSync(fd, record);
  } catch (err) {
    // The lock is this call's own: it goes again.
    fs.closeSync(fd);
    removeFileIfThere(lock);
    throw ioError(err, 'cannot write', lock);
  }
  fs.closeSync(fd);
  return () => {
    try {
      if (fs.readFileSync(lock, 'utf8') === record) fs.unlinkSync(lock);
      return null;
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      return notRemovedText(`the lock ${lock}`, err, folder);
    }
  };
}

/** Whether `folder` holds an overwrite lock whose run is no longer running. */
function staleLock(folder) {
  const lock = path.join(folder, LOCK_NAME);
  let st;
  try {
    st = fs.lstatSync(lock);
  } catch {
    return null;
  }
  if (st.isFile() && ownerAlive(readOwnerRecord(lock))) return null;
  return lock;
}

module.exports = { LOCK_NAME, lockForOverwrite, staleLock };
