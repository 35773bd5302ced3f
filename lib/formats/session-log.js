// Reads a session: decodes its log SE_LOG.BIN, checks it against the session
// files on disk, and, when the log is missing or disagrees with the files (a
// recording cut off by power loss), recovers the session from the files' own
// headers and sizes. What is wrong is reported in `problems`, not thrown,
// whenever the session can still be extracted.
'use strict';
const fsp = require('node:fs/promises');
const path = require('node:path');
const { MtsError, ioError } = require('../common/errors');
const {
  WORD_BYTES, BLOCK_BYTES, HEADER_BLOCK_BYTES, FULL_FILE_DATA_BYTES, FULL_FILE_SLOT_WORDS, MAX_FILES, LOG_BYTES,
  MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, MAX_SESSION_CHANNELS, isSessionSampleRate, sessionFileName,
} = require('./geometry');
const { readHeaderBlock, sessionFileHeader } = require('./session-file');
const { openRegularFile, readRegularFileHead } = require('../files/regular-file');
const { findUnfinishedBuild, readUnfinishedBuild } = require('../files/unfinished-build');
const { describe } = require('../common/options');
const { isProxy } = require('node:util').types;
const {
  LOG_NAME, SESSION_FILE_RE, WORD, FILE_SLOTS_OFFSET, FILE_SLOTS, MARKER_SLOTS_OFFSET, MARKER_SLOTS, NAME_OFFSET, NAME_BYTES, isSessionEntry,
} = require('./session-layout');

/**
 * @typedef {object} DecodedLog
 * @property {number} logWord word 0 (repeated in word 3)
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} fileCount
 * @property {number} markerCount
 * @property {number} logFrames word 6: the recording's frames less one block (low 32 bits)
 * @property {number[]} fileSlots the 256 file slots
 * @property {number[]} fileDataBytes sample data bytes of each session file the log describes
 * @property {number} frames frames of the recording, to block precision
 * @property {{ index: number, frame: number, seconds: number }[]} markers
 * @property {string} name
 * @property {number} records how many 2,048-byte records the file holds (1 when well formed)
 * @property {string[]} errors why the log is not valid; empty when it is
 */

/**
 * Decodes the bytes of a session log. Never throws: a log that is not valid
 * comes back with its reasons in `errors`; bytes too few to be a log, or
 * anything that is not bytes, come back as nothing but that reason and no
 * records.
 * @param {Buffer} given
 * @returns {DecodedLog | { errors: string[], records: 0 }}
 */
function decodeSessionLog(given) {
  const notALog = (why) => ({ errors: [why], records: 0 });
  if (isProxy(given) || !(given instanceof Uint8Array)) {
    return notALog(`a session log is a Buffer of ${LOG_BYTES} bytes (got ${describe(given)})`);
  }
  let buf;
  try {
    buf = Buffer.from(given.buffer, given.byteOffset, given.byteLength);
  } catch (err) {
    return notALog(`the bytes of the session log cannot be read: ${err instanceof Error ? err.message : 'not a Buffer'}`);
  }
  if (buf.length < LOG_BYTES) return notALog(`${LOG_NAME} is ${buf.length} bytes long; a session log has ${LOG_BYTES}`);
  const record = readLogRecord(buf);
  const log = readLogFields(record, Math.floor(buf.length / LOG_BYTES));
  log.errors.push(...headerErrors(log, record.logWordCopy));
  // The slots are read only when the counts that say how many there are can be trusted.
  if (log.errors.length) return log;
  readFileSlots(log);
  for (let m = 0; m < log.markerCount; m++) {
    const frame = record.markerSlots[m];
    log.markers.push({ index: m + 1, frame, seconds: frame / log.sampleRate });
  }
  return log;
}

/**
 * The words, the file and marker slots and the name field (with its
 * terminating zero's byte) of the first record of a log, as they stand:
 * nothing checked. `buf` holds at least LOG_BYTES bytes.
 * @param {Buffer} buf
 */
function readLogRecord(buf) {
  const word = (off) => buf.readUInt32LE(off);
  const slots = (offset, count) => Array.from({ length: count }, (_, k) => word(offset + k * WORD_BYTES));
  return {
    logWord: word(WORD.logWord),
    channels: word(WORD.channels),
    sampleRate: word(WORD.sampleRate),
    logWordCopy: word(WORD.logWordCopy),
    fileCount: word(WORD.fileCount),
    markerCount: word(WORD.markerCount),
    logFrames: word(WORD.logFrames),
    fileSlots: slots(FILE_SLOTS_OFFSET, FILE_SLOTS),
    markerSlots: slots(MARKER_SLOTS_OFFSET, MARKER_SLOTS),
    nameField: buf.subarray(NAME_OFFSET, NAME_OFFSET + NAME_BYTES + 1),
  };
}

/** The decoded log's words, its 256 file slots and its name as they stand, not yet checked. */
function readLogFields(record, records) {
  const end = record.nameField.indexOf(0);
  return {
    logWord: record.logWord,
    channels: record.channels,
    sampleRate: record.sampleRate,
    fileCount: record.fileCount,
    markerCount: record.markerCount,
    logFrames: record.logFrames,
    fileSlots: record.fileSlots,
    fileDataBytes: [],
    frames: 0,
    markers: [],
    name: new TextDecoder('utf-8').decode(record.nameField.subarray(0, end < 0 ? NAME_BYTES : Math.min(end, NAME_BYTES))),
    records,
    errors: [],
  };
}

/**
 * The data words that the file slots of a log add up to for session files
 * of `fileDataBytes`: every slot counts its file's data less one block, and
 * all but the last file are full. Word 6 of the log is this over the
 * channels; the recording's frames are one block's words more.
 * @param {number[]} fileDataBytes
 */
function logSlotWords(fileDataBytes) {
  const n = fileDataBytes.length;
  return (n - 1) * FULL_FILE_SLOT_WORDS + (fileDataBytes[n - 1] - BLOCK_BYTES) / WORD_BYTES;
}

/**
 * A session log record as the builder writes it, for session files whose
 * sample data sizes are `fileDataBytes` (every one but the last full):
 * what decodeSessionLog() reads.
 * @param {{ logWord: number, channels: number, sampleRate: number, fileDataBytes: number[], markerFrames: number[], name: string }} f
 * @returns {Buffer}
 */
function encodeSessionLog(f) {
  const out = Buffer.alloc(LOG_BYTES);
  const n = f.fileDataBytes.length;
  const lastBytes = f.fileDataBytes[n - 1];
  const lastFileWords = (lastBytes - BLOCK_BYTES) / WORD_BYTES;
  const words = [f.logWord, f.channels, f.sampleRate, f.logWord, n, f.markerFrames.length, logSlotWords(f.fileDataBytes) / f.channels];
  words.forEach((w, i) => out.writeUInt32LE(w % 2 ** 32, WORD_BYTES * i));
  for (let k = 0; k < FILE_SLOTS; k++) {
    let slot = 0;
    if (k < n - 1) slot = FULL_FILE_SLOT_WORDS;
    else if (k === n - 1) slot = lastFileWords;
    else if (k === FILE_SLOTS - 1) slot = lastBytes / (WORD_BYTES * f.channels);
    out.writeUInt32LE(slot, FILE_SLOTS_OFFSET + WORD_BYTES * k);
  }
  f.markerFrames.forEach((frame, m) => out.writeUInt32LE(frame % 2 ** 32, MARKER_SLOTS_OFFSET + WORD_BYTES * m));
  Buffer.from(f.name, 'utf8').copy(out, NAME_OFFSET, 0, NAME_BYTES);
  return out;
}

/** What is wrong with the log's words 0 to 5. */
function headerErrors(log, logWordCopy) {
  const errors = [];
  const C = log.channels;
  const N = log.fileCount;
  if (logWordCopy !== log.logWord) errors.push(`words 0 and 3 differ (${log.logWord} and ${logWordCopy})`);
  if (C < 1 || C > MAX_SESSION_CHANNELS) errors.push(`channel count ${C} (1 to ${MAX_SESSION_CHANNELS} expected)`);
  if (!isSessionSampleRate(log.sampleRate)) errors.push(`sample rate ${log.sampleRate} (${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE} Hz expected)`);
  if (N < 1 || N > MAX_FILES) errors.push(`file count ${N} (1 to ${MAX_FILES} expected)`);
  if (log.markerCount > MARKER_SLOTS) errors.push(`marker count ${log.markerCount} (at most ${MARKER_SLOTS})`);
  return errors;
}

/**
 * Reads the file slots into each file's data bytes and the recording's
 * frames, and checks them against words 6 and the last slot. Slot k holds
 * the data words of file k + 1 less one block: full files hold
 * 1,073,717,248, the last file what is left.
 */
function readFileSlots(log) {
  const C = log.channels;
  const N = log.fileCount;
  let slotWords = 0;
  for (let k = 0; k < N; k++) {
    const slot = log.fileSlots[k];
    if (k < N - 1 && slot !== FULL_FILE_SLOT_WORDS) {
      log.errors.push(`file slot ${k} is ${slot}, a full file's is ${FULL_FILE_SLOT_WORDS}`);
    } else if (slot > FULL_FILE_SLOT_WORDS) {
      log.errors.push(`file slot ${k} is ${slot}, more than a session file holds`);
    }
    slotWords += slot;
    log.fileDataBytes.push(WORD_BYTES * slot + BLOCK_BYTES);
  }
  // Word 6 is 32 bits wide: it and the sum of the slots agree modulo 2^32.
  if ((log.logFrames * C) % 2 ** 32 !== slotWords % 2 ** 32) {
    log.errors.push(`word 6 (${log.logFrames} frames) does not match the file slots`);
  }
  // The last slot repeats the last file's length in frames, unless it is that file's own slot.
  const lastSlot = FILE_SLOTS - 1;
  if (N < FILE_SLOTS && log.fileSlots[lastSlot] * WORD_BYTES * C !== log.fileDataBytes[N - 1]) {
    log.errors.push(`slot ${lastSlot} (${log.fileSlots[lastSlot]} frames) does not match the last file's slot`);
  }
  log.frames = Math.floor((slotWords + BLOCK_BYTES / WORD_BYTES) / C);
}

/**
 * @typedef {object} SessionFileInfo
 * @property {number} number file number, from 1
 * @property {string} name e.g. "00000001.WAV"
 * @property {string} path
 * @property {boolean} exists
 * @property {boolean} usable whether its data belongs to the session (false when missing or foreign)
 * @property {number|null} sizeBytes length on disk
 * @property {number|null} expectedSizeBytes length the log gives (null without a valid log)
 * @property {number} dataBytes sample data bytes that count for the session
 * @property {number} startFrame where the file's data begins on the session's timeline
 * @property {number} frames frames of data that count for the session
 * @property {import('./session-file').SessionFileHeader|null} header
 */

/**
 * @typedef {object} SessionProblem
 * @property {string} code log-missing, log-invalid, log-records, file-missing, file-size, file-short, file-header, file-extra, file-truncated, file-gap
 * @property {string} message
 * @property {string} [file]
 */

/**
 * @typedef {object} SessionInfo
 * @property {string} folder
 * @property {string} logPath
 * @property {'log'|'files'} source where the layout comes from: the log, or the session files (recovered)
 * @property {boolean} recovered true when the log was missing, invalid or disagreed with the files
 * @property {'finished'|'unfinished-build'} state "unfinished-build" when the files are those of a build that did not finish
 * @property {DecodedLog|null} log the decoded log, when it was valid
 * @property {number} logWord
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} frames length of the recording in frames: up to the end of the last file's data (see heldFrames())
 * @property {number|null} logFrames the length as the valid log counts it, one block short per full file; null without one
 * @property {number} durationSeconds
 * @property {number} fileCount session files, counted up to the last one present
 * @property {string} name
 * @property {{ index: number, frame: number, seconds: number }[]} markers
 * @property {SessionFileInfo[]} files
 * @property {SessionProblem[]} problems
 */

/**
 * Reads a session folder (or the path of its SE_LOG.BIN or of one of its
 * session files).
 * @param {string} where
 * @returns {Promise<SessionInfo>}
 */
async function readSessionLog(where) {
  return readSession(where, null);
}

/**
 * readSessionLog(), which also puts the header block it read of each session
 * file into `headerBlocks` (path → bytes) when given one, so that verify and
 * repair check the bytes the session was read from without reading them again.
 * @param {string} where
 * @param {Map<string, Buffer>|null} headerBlocks
 * @returns {Promise<SessionInfo>}
 */
async function readSession(where, headerBlocks) {
  if (typeof where !== 'string' || where === '') {
    throw new MtsError('ERR_MTS_INVALID_ARG', 'the session must be given as the path of its folder');
  }
  let folder = path.resolve(where);
  let st;
  try {
    st = await fsp.stat(folder);
  } catch (err) {
    throw ioError(err, 'cannot read session', folder);
  }
  if (!st.isDirectory()) {
    const base = path.basename(folder);
    if (base.toUpperCase() !== LOG_NAME && !SESSION_FILE_RE.test(base)) {
      throw new MtsError('ERR_MTS_NOT_SESSION', `${folder}: not a session folder (give the folder that holds ${LOG_NAME} and 00000001.WAV …)`, { path: folder });
    }
    folder = path.dirname(folder);
  }
  let entries;
  try {
    entries = await fsp.readdir(folder);
  } catch (err) {
    throw ioError(err, 'cannot read session folder', folder);
  }
  const unfinished = findUnfinishedBuild(folder, entries, isSessionEntry);
  if (unfinished) {
    return readUnfinishedBuild(unfinished, async (f) => readEntries(f, f === folder ? entries : await fsp.readdir(f), headerBlocks));
  }
  return readEntries(folder, entries, headerBlocks);
}

/** Reads the session in `folder`, whose names are `entries`; see readSession() for `headerBlocks`. */
async function readEntries(folder, entries, headerBlocks) {
  /** @type {Map<number, string>} session file number → name on disk */
  const onDisk = new Map();
  for (const e of entries) {
    if (!SESSION_FILE_RE.test(e)) continue;
    const n = parseInt(e.slice(0, 8), 16);
    if (n >= 1 && n <= MAX_FILES && !onDisk.has(n)) onDisk.set(n, e);
  }
  const logName = entries.find((e) => e.toUpperCase() === LOG_NAME) || LOG_NAME;
  const logPath = path.join(folder, logName);

  const problems = [];
  let log = null;
  const logFile = await readLogFile(logPath);
  if (!logFile) problems.push({ code: 'log-missing', message: `no ${LOG_NAME} in the folder`, file: logPath });
  if (logFile) {
    const decoded = decodeSessionLog(logFile.bytes);
    if (decoded.errors.length) {
      problems.push({ code: 'log-invalid', message: `${LOG_NAME} is not a valid session log: ${decoded.errors.join('; ')}`, file: logPath });
    } else {
      log = decoded;
      log.records = Math.floor(logFile.size / LOG_BYTES);
      if (logFile.size !== LOG_BYTES) {
        problems.push({
          code: 'log-records',
          message: `${LOG_NAME} is ${logFile.size} bytes long, not ${LOG_BYTES}; its first record was used`,
          file: logPath,
        });
      }
    }
  }

  const headers = new Map();
  for (const [n, name] of onDisk) headers.set(n, await statSessionFile(path.join(folder, name), headerBlocks));

  if (log) {
    const files = filesFromLog(folder, log, onDisk, headers, problems);
    if (!problems.some((p) => p.code.startsWith('file-'))) {
      return result({ folder, logPath, source: 'log', log, channels: log.channels, sampleRate: log.sampleRate, frames: heldFrames(files), files, problems });
    }
  }
  return recover(folder, logPath, log, onDisk, headers, problems);
}

/**
 * The first record of the session log and the log's whole length, or null
 * when there is no log. Only the first record is ever used, so no more than
 * that is read, whatever the file's length.
 */
async function readLogFile(logPath) {
  try {
    return await readRegularFileHead(logPath, LOG_BYTES, 'cannot read session log');
  } catch (err) {
    if (err.cause && err.cause.code === 'ENOENT') return null;
    throw err;
  }
}

/** Size and header of one session file on disk; its header block goes into `headerBlocks` when given. */
async function statSessionFile(file, headerBlocks) {
  const { fh, size } = await openRegularFile(file, 'cannot read session file');
  try {
    const block = await readHeaderBlock(fh);
    if (headerBlocks) headerBlocks.set(file, block);
    return { size, header: sessionFileHeader(block) };
  } catch (err) {
    throw ioError(err, 'cannot read session file', file);
  } finally {
    await fh.close();
  }
}

/** The files that a valid log describes, checked against the disk. */
function filesFromLog(folder, log, onDisk, headers, problems) {
  const frameBytes = WORD_BYTES * log.channels;
  const files = [];
  for (let n = 1; n <= log.fileCount; n++) {
    const name = onDisk.get(n) || sessionFileName(n);
    const file = path.join(folder, name);
    const dataBytes = log.fileDataBytes[n - 1];
    const expected = HEADER_BLOCK_BYTES + dataBytes;
    const disk = headers.get(n);
    const isLast = n === log.fileCount;
    if (!disk) {
      problems.push({ code: 'file-missing', message: `${name} is missing (the log lists ${log.fileCount} file${log.fileCount > 1 ? 's' : ''})`, file });
    } else if (disk.size !== expected) {
      const code = isLast && disk.size < expected ? 'file-short' : 'file-size';
      problems.push({ code, message: `${name} is ${disk.size} bytes long; the log says ${expected}`, file });
    }
    if (disk && (!disk.header || disk.header.channels !== log.channels || disk.header.sampleRate !== log.sampleRate)) {
      const what = disk.header ? `${disk.header.channels} channels at ${disk.header.sampleRate} Hz` : 'no readable wave header';
      problems.push({ code: 'file-header', message: `${name} has ${what}; the log says ${log.channels} channels at ${log.sampleRate} Hz`, file });
    }
    files.push({
      number: n,
      name,
      path: file,
      exists: !!disk,
      usable: !!disk,
      sizeBytes: disk ? disk.size : null,
      expectedSizeBytes: expected,
      dataBytes,
      startFrame: ((n - 1) * FULL_FILE_DATA_BYTES) / frameBytes,
      frames: Math.floor(dataBytes / frameBytes),
      header: disk ? disk.header : null,
    });
  }
  for (const [n, name] of onDisk) {
    if (n > log.fileCount) {
      problems.push({ code: 'file-extra', message: `${name} is in the folder but the log lists only ${log.fileCount} file${log.fileCount > 1 ? 's' : ''}`, file: path.join(folder, name) });
    }
  }
  return files;
}

/**
 * Rebuilds the session's layout from the session files' own headers and
 * sizes. A session whose files leave none to use holds no audio.
 */
function recover(folder, logPath, log, onDisk, headers, problems) {
  const numbers = [...onDisk.keys()].sort((a, b) => a - b);
  // The first file with a readable header and a session's sample rate gives the session's format; files that
  // disagree with it are left out. When no header has such a rate, the first readable one is named, and every file is left out.
  const readable = numbers.filter((n) => headers.get(n).header);
  const first = readable.find((n) => isSessionSampleRate(headers.get(n).header.sampleRate)) || readable[0];
  if (first === undefined) throw notReadableError(folder, log, onDisk, numbers, problems);
  const reference = headers.get(first).header;
  const format = { channels: reference.channels, sampleRate: reference.sampleRate, firstName: onDisk.get(first) };
  // Problems already found against the log are not reported twice.
  const known = new Set(problems.map((p) => `${p.code} ${p.file}`));
  const report = (code, message, file) => {
    if (!known.has(`${code} ${file}`)) problems.push({ code, message, file });
  };
  const reported = (file) => problems.some((p) => p.file === file && p.code.startsWith('file-'));
  const last = numbers[numbers.length - 1];
  const files = [];
  for (let n = 1; n <= last; n++) {
    files.push(recoveredFile(folder, n, { name: onDisk.get(n) || sessionFileName(n), disk: headers.get(n), log, format, isLast: n === last, report, reported }));
  }
  const frames = files.some((f) => f.usable) ? heldFrames(files) : 0;
  return result({ folder, logPath, source: 'files', log, channels: format.channels, sampleRate: format.sampleRate, frames, files, problems });
}

/**
 * The recording's length: the frames up to the end of the last file's data.
 * A log counts each full file one block short (its slot holds the file's
 * words less one block, and only the last block is added back), so with
 * two or more files the log's count (`logFrames`) is shorter than the
 * audio the files hold; a repaired log counts the same way, and the files
 * decide, so that a session reads the same with its log as without it.
 * @param {SessionFileInfo[]} files
 */
function heldFrames(files) {
  const end = files[files.length - 1];
  return end.startFrame + end.frames;
}

/** The refusal of a folder in which no session file has a readable header (or there are none), with the log's problems. */
function notReadableError(folder, log, onDisk, numbers, problems) {
  const why = problems.filter((p) => p.code.startsWith('log-')).map((p) => p.message);
  const files = numbers.length ? `the session files (${numbers.map((n) => onDisk.get(n)).join(', ')}) have no readable wave header`
    : log ? `none of the ${log.fileCount} session file${log.fileCount > 1 ? 's' : ''} that the log lists is in the folder` : 'no session files (00000001.WAV …)';
  return new MtsError('ERR_MTS_NOT_SESSION', `${folder}: not a readable session: ${[...why, files].join('; ')}`, { path: folder });
}

/**
 * Session file `n` of a recovered session: the whole frames of sample data
 * it holds, at most a full file's; a missing file, or one of another
 * format, is silence. What is wrong with it goes to `report`.
 */
function recoveredFile(folder, n, { name, disk, log, format, isLast, report, reported }) {
  const { channels, sampleRate } = format;
  const frameBytes = WORD_BYTES * channels;
  const file = path.join(folder, name);
  const entry = {
    number: n,
    name,
    path: file,
    exists: !!disk,
    usable: false,
    sizeBytes: disk ? disk.size : null,
    expectedSizeBytes: log && n <= log.fileCount ? HEADER_BLOCK_BYTES + log.fileDataBytes[n - 1] : null,
    dataBytes: 0,
    startFrame: ((n - 1) * FULL_FILE_DATA_BYTES) / frameBytes,
    frames: 0,
    header: disk ? disk.header : null,
  };
  if (!disk) {
    report('file-missing', `${name} is missing; its part of the recording is silence`, file);
    return entry;
  }
  const h = disk.header;
  if (h && !isSessionSampleRate(h.sampleRate)) {
    report('file-header', `${name} gives a sample rate of ${h.sampleRate} Hz, outside the ${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE} Hz of a session; it is left out (silence)`, file);
    return entry;
  }
  if (!h || h.channels !== channels || h.sampleRate !== sampleRate) {
    const what = h ? `${h.channels} channels at ${h.sampleRate} Hz` : 'no readable wave header';
    report('file-header', `${name} has ${what}, unlike ${format.firstName}; it is left out (silence)`, file);
    return entry;
  }
  const presentBytes = Math.max(0, disk.size - HEADER_BLOCK_BYTES);
  // A size of 0 (never filled in) or one past the end (cut off) gives way to what the file holds.
  let dataBytes = h.dataBytes > 0 && h.dataBytes <= presentBytes ? h.dataBytes : presentBytes;
  if (h.dataBytes > presentBytes) {
    report('file-truncated', `${name} holds ${presentBytes} bytes of sample data; its header announces ${h.dataBytes}`, file);
  }
  // A file before the last that holds more than a full file's data is read as full: the rest is past its time.
  if (!isLast && presentBytes > FULL_FILE_DATA_BYTES && !reported(file)) {
    report('file-gap', `${name}: holds ${presentBytes} bytes of sample data; a file before the last holds ${FULL_FILE_DATA_BYTES}`, file);
  }
  dataBytes = Math.min(dataBytes, FULL_FILE_DATA_BYTES);
  dataBytes -= dataBytes % frameBytes;
  entry.usable = true;
  entry.dataBytes = dataBytes;
  entry.frames = dataBytes / frameBytes;
  if (!isLast && dataBytes < FULL_FILE_DATA_BYTES) {
    report('file-gap', `${name} holds ${dataBytes} bytes of sample data, less than a full file; the rest of its time is silence`, file);
  }
  return entry;
}

function result({ folder, logPath, source, log, channels, sampleRate, frames, files, problems }) {
  return {
    folder,
    logPath,
    source,
    recovered: source === 'files',
    state: 'finished',
    log,
    logWord: log ? log.logWord : 0,
    channels,
    sampleRate,
    frames,
    logFrames: log ? log.frames : null,
    durationSeconds: frames / sampleRate,
    fileCount: files.length,
    name: log ? log.name : '',
    markers: log ? log.markers.map((m) => ({ ...m, seconds: m.frame / sampleRate })) : [],
    files,
    problems,
  };
}

/** Whether a marker lies at or past the recording's end, as those of a log whose recording was cut off do. */
function markerPastEnd(info, marker) {
  return marker.frame >= info.frames;
}

module.exports = {
  readSessionLog, readSession, decodeSessionLog, encodeSessionLog, readLogRecord, logSlotWords, markerPastEnd,
};
