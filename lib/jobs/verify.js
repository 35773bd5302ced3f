// verifySession(): whether a session is sound, as the recorder needs it to
// play it back: a valid log that matches the files, every file present with
// the length the log gives, and every file's header block (both copies of
// its wave header) giving the session's channels and rate and the file's
// real data size. Reads the log and the header blocks only; writes nothing.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { readSession, markerPastEnd } = require('../formats/session-log');
const { headerCopies, WAVE_HEADER_BYTES, SECOND_HEADER_OFFSET, RIFF_SIZE_OFFSET } = require('../formats/session-file');
const { HEADER_BLOCK_BYTES, WORD_BYTES } = require('../formats/geometry');
const { BACKUP_NAME } = require('../formats/session-layout');
const { MtsError } = require('../common/errors');

/**
 * @typedef {object} Finding
 * @property {string} code a problem code of readSessionLog, or header-copy, header-size, riff-size, partial-frame, marker-past-end
 * @property {string} message
 * @property {string} [file]
 */

/**
 * Checks a session.
 * @param {string} folder
 * @returns {Promise<{ folder: string, sound: boolean, findings: Finding[], notes: string[], info: import('./session-log').SessionInfo|null }>}
 */
async function verifySession(folder) {
  const { headerBlocks, ...check } = await checkSession(folder);
  return check;
}

/**
 * verifySession(), with the header block of each session file as the
 * session was read from it (path → bytes), for repair to plan from.
 * @param {string} folder
 */
async function checkSession(folder) {
  const findings = [];
  const notes = [];
  const headerBlocks = new Map();
  let info;
  try {
    info = await readSession(folder, headerBlocks);
  } catch (err) {
    if (!(err instanceof MtsError) || err.code !== 'ERR_MTS_NOT_SESSION') throw err;
    findings.push({ code: 'not-session', message: err.message, file: err.path });
    return { folder: path.resolve(folder), sound: false, findings, notes, info: null, headerBlocks };
  }
  for (const p of info.problems) findings.push({ code: p.code, message: p.message, file: p.file });
  const frameBytes = WORD_BYTES * info.channels;
  for (const f of info.files) {
    if (!f.exists) continue;
    const block = headerBlocks.get(f.path);
    const { first, second } = headerCopies(block);
    if (!first || !second) {
      findings.push({ code: 'header-copy', message: `${f.name}: ${!first && !second ? 'neither copy' : !first ? 'the first copy' : 'the second copy'} of its wave header is unreadable`, file: f.path });
      continue;
    }
    if (!block.subarray(0, WAVE_HEADER_BYTES).equals(block.subarray(SECOND_HEADER_OFFSET))) {
      findings.push({ code: 'header-copy', message: `${f.name}: the two copies of its wave header differ`, file: f.path });
    }
    const dataBytesOnDisk = f.sizeBytes - HEADER_BLOCK_BYTES;
    // A header that announces more than the file holds is already a file-truncated problem of the session.
    const truncated = findings.some((x) => x.file === f.path && x.code === 'file-truncated');
    if (second.dataBytes !== dataBytesOnDisk && !truncated) {
      findings.push({ code: 'header-size', message: `${f.name}: its header gives ${second.dataBytes} bytes of sample data; the file holds ${dataBytesOnDisk}`, file: f.path });
    }
    const riff = block.readUInt32LE(SECOND_HEADER_OFFSET + RIFF_SIZE_OFFSET);
    if (riff !== (second.dataBytes + HEADER_BLOCK_BYTES - 8) % 2 ** 32) {
      findings.push({ code: 'riff-size', message: `${f.name}: its RIFF size is ${riff}; its data size gives ${second.dataBytes + HEADER_BLOCK_BYTES - 8}`, file: f.path });
    }
    if (dataBytesOnDisk % frameBytes !== 0) {
      findings.push({ code: 'partial-frame', message: `${f.name}: its data ends ${dataBytesOnDisk % frameBytes} byte${dataBytesOnDisk % frameBytes === 1 ? '' : 's'} into a frame`, file: f.path });
    }
  }
  for (const m of info.markers) {
    if (markerPastEnd(info, m)) findings.push({ code: 'marker-past-end', message: `marker ${m.index} (frame ${m.frame}) is at or past the recording's end (frame ${info.frames})`, file: info.logPath });
  }
  if (fs.existsSync(path.join(info.folder, BACKUP_NAME))) {
    notes.push(`${BACKUP_NAME} is the backup of an earlier repair (mtsession repair --undo restores the session as it was before it; if that repair was stopped, mtsession repair finishes it)`);
  }
  return { folder: info.folder, sound: findings.length === 0, findings, notes, info, headerBlocks };
}

module.exports = { verifySession, checkSession };
