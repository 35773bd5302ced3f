// The layout of a session folder and of its log, SE_LOG.BIN: the names that
// belong to a session and where each field sits in the log's 2,048 bytes.
// The reader (lib/formats/session-log.js), the builder (lib/jobs/build.js) and the repair
// (lib/jobs/repair.js) all take them from here, so that what one writes the
// others read; the sizes of the data itself are in lib/formats/geometry.js.
'use strict';
const fs = require('node:fs');
const { WORD_BYTES, MAX_FILES, LOG_BYTES } = require('./geometry');
const { cutToBytes } = require('../common/text-bytes');
const { numbers } = require('../common/engine-facts');

/** The log's name; it is matched without regard to case, as FAT file systems do. */
const LOG_NAME = 'SE_LOG.BIN';
/** The backup that `repair` leaves in the session folder, for `repair --undo`. */
const BACKUP_NAME = 'mtsession-repair-backup.json';
/** A session file: eight hexadecimal digits and ".WAV", in any case. */
const SESSION_FILE_RE = /^[0-9a-f]{8}\.wav$/i;

/** Byte offsets of words 0 to 6: log word, channels, rate, log word again, files, markers, frames. */
const WORD = { logWord: 0, channels: 4, sampleRate: 8, logWordCopy: 12, fileCount: 16, markerCount: 20, logFrames: 24 };
/** One file slot of one word per session file a session can have, from byte 28 (7 words). */
const FILE_SLOTS_OFFSET = 7 * WORD_BYTES;
const FILE_SLOTS = MAX_FILES;
/** 125 marker slots of one word each from byte 1,052 (28 + 256 × 4). */
const MARKER_SLOTS_OFFSET = FILE_SLOTS_OFFSET + FILE_SLOTS * WORD_BYTES;
const MARKER_SLOTS = 125;
/** The session name: 18 bytes and a terminating zero from byte 1,552 (1,052 + 125 × 4). */
const NAME_OFFSET = MARKER_SLOTS_OFFSET + MARKER_SLOTS * WORD_BYTES;
const NAME_BYTES = numbers.sessionNameBytes;
if (NAME_OFFSET + NAME_BYTES + 1 > LOG_BYTES) throw new Error('the session log layout does not fit its record');

/** Whether a name in a folder is that of a session log or a session file. */
function isSessionEntry(name) {
  return name.toUpperCase() === LOG_NAME || SESSION_FILE_RE.test(name);
}

/** Whether `folder` already holds a session log or session files (a folder that cannot be read holds none). */
function holdsSession(folder) {
  try {
    return fs.readdirSync(folder).some(isSessionEntry);
  } catch {
    return false;
  }
}

/**
 * The longest name, cut at a character boundary, of at most NAME_BYTES bytes:
 * what a session takes from its folder's name when it is given none.
 */
function fitSessionName(name) {
  return cutToBytes(name, NAME_BYTES);
}

module.exports = {
  LOG_NAME,
  BACKUP_NAME,
  SESSION_FILE_RE,
  WORD,
  FILE_SLOTS_OFFSET,
  FILE_SLOTS,
  MARKER_SLOTS_OFFSET,
  MARKER_SLOTS,
  NAME_OFFSET,
  NAME_BYTES,
  isSessionEntry,
  holdsSession,
  fitSessionName,
};
