// Opens the files that the package reads (tracks, session logs, session
// files) only when they are regular files. A FIFO would block the open or the
// read forever, a device such as /dev/zero never ends, and a folder or socket
// cannot be read at all, so each is refused by name before any byte is read.
// Also the one opener of a file that a call made and changes in place.
'use strict';
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const { MtsError, ioError } = require('../common/errors');

/** What a non-regular file is, in words for a message. */
function kindOf(st) {
  if (st.isDirectory()) return 'a folder';
  if (st.isFIFO()) return 'a FIFO (named pipe)';
  if (st.isCharacterDevice()) return 'a character device';
  if (st.isBlockDevice()) return 'a block device';
  if (st.isSocket()) return 'a socket';
  return 'not a file';
}

function notRegular(what, file, st) {
  return new MtsError('ERR_MTS_IO', `${what} ${file}: not a regular file (${kindOf(st)})`, { path: file });
}

/**
 * Opens `file` for reading when it is a regular file. The path is checked
 * with stat() before the open, and the open itself is non-blocking, so that a
 * FIFO put in place between the two cannot hang the call; the open file is
 * checked again, since only its own fstat() says what was opened.
 * @param {string} file
 * @param {string} what e.g. "cannot read track", for messages
 * @param {string} [openWhat] the words for a file that cannot be opened, e.g. "cannot open track"
 * @returns {Promise<{ fh: import('node:fs/promises').FileHandle, size: number }>}
 */
async function openRegularFile(file, what, openWhat = what) {
  let st;
  try {
    st = await fsp.stat(file);
  } catch (err) {
    throw ioError(err, openWhat, file);
  }
  if (!st.isFile()) throw notRegular(what, file, st);
  let fh;
  try {
    fh = await fsp.open(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch (err) {
    throw ioError(err, openWhat, file);
  }
  try {
    const opened = await fh.stat();
    if (!opened.isFile()) throw notRegular(what, file, opened);
    return { fh, size: opened.size };
  } catch (err) {
    await fh.close();
    if (err instanceof MtsError) throw err;
    throw ioError(err, what, file);
  }
}

/**
 * Reads at most `maxBytes` from the start of a regular file.
 * @returns {Promise<{ bytes: Buffer, size: number }>} the bytes read and the file's whole length
 */
async function readRegularFileHead(file, maxBytes, what) {
  const { fh, size } = await openRegularFile(file, what);
  try {
    const buf = Buffer.alloc(Math.min(size, maxBytes));
    let done = 0;
    while (done < buf.length) {
      const { bytesRead } = await fh.read(buf, done, buf.length - done, done);
      if (bytesRead === 0) break;
      done += bytesRead;
    }
    return { bytes: buf.subarray(0, done), size };
  } catch (err) {
    throw ioError(err, what, file);
  } finally {
    await fh.close();
  }
}

/**
 * Opens a file the call itself made (a staged channel file) to change it in
 * place: read and write, where it is ('r+'); `what` (e.g. "cannot trim
 * channel file") starts the message of an ERR_MTS_IO if it cannot be opened.
 * @param {string} file
 * @param {string} what
 * @returns {number} the descriptor
 */
function openForUpdate(file, what) {
  try {
    return fs.openSync(file, 'r+');
  } catch (err) {
    throw ioError(err, what, file);
  }
}

module.exports = { openForUpdate, openRegularFile, readRegularFileHead };
