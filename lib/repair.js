// repairSession(): makes a recording that was cut off (no log, or a log that
// disagrees with the files) playable again. It writes a log that matches the
// files, laid out as the builder writes logs, keeping the name, log word and
// markers of the old log where they can still be read; it sets the size
// fields of the last file's header block (both copies) to the whole frames
// the file really holds, and cuts off a partial frame at its end. No sample
// byte of a whole frame is touched. Every byte it changes or removes is first
// saved in a backup file in the session folder, so that undoRepair()
// restores the session exactly; a session it cannot repair safely is
// refused before anything is written.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { MtsError } = require('./errors');
const { WAVE_HEADER_BYTES, SECOND_HEADER_OFFSET, RIFF_SIZE_OFFSET, DATA_SIZE_OFFSET, parseWaveHeader } = require('./session-file');
const {
  LOG_NAME, SESSION_FILE_RE, WORD, FILE_SLOTS_OFFSET, FILE_SLOTS, MARKER_SLOTS_OFFSET, MARKER_SLOTS, NAME_OFFSET, NAME_BYTES, fitSessionName,
} = require('./session-layout');
const { HEADER_BLOCK_BYTES, BLOCK_BYTES, WORD_BYTES, FULL_FILE_DATA_BYTES, FULL_FILE_SLOT_WORDS, LOG_BYTES } = require('./geometry');
const { readHeaderBlock, verifySession, BACKUP_NAME } = require('./verify');

const BACKUP_FORMAT = 'mtsession-repair-backup';

function repairError(folder, why) {
  return new MtsError('ERR_MTS_REPAIR', `${folder}: cannot repair the session safely: ${why}; nothing was changed`, { path: folder });
}

/**
 * The data words that the file slots of a log add up to for session files
 * of `fileDataBytes`: every slot counts its file's data less one block, and
 * all but the last file are full. Word 6 of the log is this over the
 * channels; the recording's frames are one block's words more.
 */
function logSlotWords(fileDataBytes) {
  const n = fileDataBytes.length;
  return (n - 1) * FULL_FILE_SLOT_WORDS + (fileDataBytes[n - 1] - BLOCK_BYTES) / WORD_BYTES;
}

/**
 * A session log record as the builder writes it, for session files whose
 * sample data sizes are `fileDataBytes` (every one but the last full).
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

/**
 * What can still be read of an old log, even one that is not valid: its
 * log word (when words 0 and 3 agree), its name (when it is text) and its
 * markers (when their count fits).
 */
function salvageLog(bytes, sampleRate) {
  const kept = { logWord: 0, name: null, markerFrames: [] };
  if (!bytes || bytes.length < LOG_BYTES) return kept;
  const word = (offset) => bytes.readUInt32LE(offset);
  if (word(WORD.logWord) === word(WORD.logWordCopy)) kept.logWord = word(WORD.logWord);
  const field = bytes.subarray(NAME_OFFSET, NAME_OFFSET + NAME_BYTES + 1);
  const end = field.indexOf(0);
  if (end >= 0) {
    try {
      kept.name = new TextDecoder('utf-8', { fatal: true }).decode(field.subarray(0, end));
    } catch {
      kept.name = null;
    }
  }
  const count = word(WORD.markerCount);
  if (word(WORD.sampleRate) === sampleRate && count <= MARKER_SLOTS) {
    for (let m = 0; m < count; m++) kept.markerFrames.push(word(MARKER_SLOTS_OFFSET + WORD_BYTES * m));
  }
  return kept;
}

/**
 * The changes that repair a session, worked out without writing anything.
 * @param {string} folder
 */
async function planRepair(folder) {
  const check = await verifySession(folder);
  if (!check.info) throw repairError(path.resolve(folder), check.findings.map((f) => f.message).join('; '));
  const info = check.info;
  const where = info.folder;
  if (fs.existsSync(path.join(where, BACKUP_NAME))) {
    throw repairError(where, `${BACKUP_NAME} from an earlier repair is in the folder (undo it with repair --undo, or move it away)`);
  }
  if (check.sound) return { folder: where, sound: true, changes: [], findings: [], info };

  const { fileDataBytes, headerPatches, truncations } = await planFileFixes(where, info);
  const C = info.channels;
  const n = fileDataBytes.length;
  if (logSlotWords(fileDataBytes) % C !== 0) throw repairError(where, `a log of ${C} channels cannot describe ${n} files of these sizes`);
  const log = planLog(info, fileDataBytes);
  const changes = [
    ...logChanges(info, log, n),
    ...headerPatches.map((p) => `set ${p.offset % SECOND_HEADER_OFFSET === RIFF_SIZE_OFFSET ? 'the RIFF size' : 'the data size'} of ${p.file} at offset ${p.offset} from ${p.old.readUInt32LE(0)} to ${p.new.readUInt32LE(0)}`),
    ...truncations.map((t) => `cut ${t.file} from ${t.size} to ${t.offset} bytes: ${t.size - t.offset} byte${t.size - t.offset === 1 ? '' : 's'} of a partial last frame`),
  ];
  if (changes.length === 0) throw repairError(where, check.findings.map((f) => f.message).join('; '));
  return { folder: where, sound: false, findings: check.findings, changes, logPath: info.logPath, oldLog: log.oldLog, newLog: log.newLog, headerPatches, truncations, info };
}

/**
 * Checks every session file's header block and works out what the last
 * file needs: its size fields set to the whole frames it holds, and a
 * partial frame at its end cut off. Every file before the last must be
 * full already; anything else is not this repair's to decide.
 */
async function planFileFixes(where, info) {
  const fileDataBytes = [];
  const headerPatches = [];
  const truncations = [];
  for (const f of info.files) {
    const headers = await readBothHeaders(where, f, info);
    const presentBytes = f.sizeBytes - HEADER_BLOCK_BYTES;
    if (f.number < info.files.length) {
      if (presentBytes !== FULL_FILE_DATA_BYTES) throw repairError(where, `${f.name} holds ${presentBytes} bytes of sample data, but every file before the last must be full (${FULL_FILE_DATA_BYTES})`);
      if (headers.second.dataBytes !== FULL_FILE_DATA_BYTES || headers.first.dataBytes !== FULL_FILE_DATA_BYTES) throw repairError(where, `${f.name} is full but its header gives another size`);
      fileDataBytes.push(FULL_FILE_DATA_BYTES);
      continue;
    }
    if (presentBytes > FULL_FILE_DATA_BYTES) throw repairError(where, `${f.name} holds ${presentBytes} bytes of sample data, more than a session file can (${FULL_FILE_DATA_BYTES})`);
    const frameBytes = WORD_BYTES * info.channels;
    const wholeBytes = presentBytes - (presentBytes % frameBytes);
    if (wholeBytes < BLOCK_BYTES) throw repairError(where, `${f.name} holds ${presentBytes} bytes of sample data, less than one block (${BLOCK_BYTES}); a log cannot describe it`);
    fileDataBytes.push(wholeBytes);
    headerPatches.push(...sizePatches(where, f, headers.block, wholeBytes));
    if (presentBytes > wholeBytes) truncations.push({ file: f.name, size: f.sizeBytes, offset: HEADER_BLOCK_BYTES + wholeBytes });
  }
  return { fileDataBytes, headerPatches, truncations };
}

/** A session file's header block and both copies of its wave header, which must give the session's format. */
async function readBothHeaders(where, f, info) {
  if (!f.exists) throw repairError(where, `${f.name} is missing`);
  const block = await readHeaderBlock(f.path);
  const first = parseWaveHeader(block.subarray(0, WAVE_HEADER_BYTES));
  const second = block.length >= HEADER_BLOCK_BYTES ? parseWaveHeader(block.subarray(SECOND_HEADER_OFFSET)) : null;
  if (!first || !second) throw repairError(where, `${f.name} has no readable header block`);
  for (const h of [first, second]) {
    if (h.channels !== info.channels || h.sampleRate !== info.sampleRate) throw repairError(where, `${f.name} has ${h.channels} channels at ${h.sampleRate} Hz, unlike the session's ${info.channels} at ${info.sampleRate} Hz`);
  }
  return { block, first, second };
}

/**
 * The size fields of both header copies that differ from `dataBytes` of
 * sample data, as patches; the two copies must agree once they are set.
 */
function sizePatches(where, f, block, dataBytes) {
  const sizes = Buffer.alloc(8);
  sizes.writeUInt32LE(dataBytes + HEADER_BLOCK_BYTES - 8, 0);
  sizes.writeUInt32LE(dataBytes, 4);
  const patches = [];
  for (const base of [0, SECOND_HEADER_OFFSET]) {
    for (const [offset, value] of [[base + RIFF_SIZE_OFFSET, sizes.subarray(0, 4)], [base + DATA_SIZE_OFFSET, sizes.subarray(4, 8)]]) {
      const old = block.subarray(offset, offset + 4);
      if (!old.equals(value)) patches.push({ file: f.name, offset, old: Buffer.from(old), new: Buffer.from(value) });
    }
  }
  // Anything else that differs between the copies is not this repair's to decide.
  const patched = Buffer.from(block);
  for (const p of patches) p.new.copy(patched, p.offset);
  if (!patched.subarray(0, WAVE_HEADER_BYTES).equals(patched.subarray(SECOND_HEADER_OFFSET))) {
    throw repairError(where, `the two copies of ${f.name}'s wave header differ in more than their size fields`);
  }
  return patches;
}

/** The log the repair writes, and what it keeps of the old one. */
function planLog(info, fileDataBytes) {
  let oldLog = null;
  try {
    oldLog = fs.readFileSync(info.logPath);
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const kept = salvageLog(oldLog, info.sampleRate);
  const totalFrames = (logSlotWords(fileDataBytes) + BLOCK_BYTES / WORD_BYTES) / info.channels;
  const markerFrames = kept.markerFrames.filter((m) => m < totalFrames);
  const name = kept.name === null ? fitSessionName(path.basename(info.folder)) : kept.name;
  const newLog = encodeSessionLog({ logWord: kept.logWord, channels: info.channels, sampleRate: info.sampleRate, fileDataBytes, markerFrames, name });
  return { oldLog, newLog, kept, name, markerFrames, totalFrames };
}

/** The lines that say how the log changes; none when the old log is already the one the repair would write. */
function logChanges(info, { oldLog, newLog, kept, name, markerFrames, totalFrames }, n) {
  if (oldLog && oldLog.equals(newLog)) return [];
  return [
    oldLog ? `rewrite ${path.basename(info.logPath)} (${oldLog.length} bytes) to describe ${n} file${n === 1 ? '' : 's'} and ${totalFrames} frames` : `write ${LOG_NAME} describing ${n} file${n === 1 ? '' : 's'} and ${totalFrames} frames`,
    `  name "${name}"${kept.name === null ? ' (the folder\'s; the old log\'s is unreadable)' : ''}, ${markerFrames.length} marker${markerFrames.length === 1 ? '' : 's'}${markerFrames.length < kept.markerFrames.length ? ` (${kept.markerFrames.length - markerFrames.length} past the end left out)` : ''}`,
  ];
}

/**
 * Repairs a session (see the top of this file).
 * @param {string} folder
 * @param {{ dryRun?: boolean }} [options]
 * @returns {Promise<{ folder: string, sound: boolean, changes: string[], findings: any[], backup: string|null, dryRun: boolean }>}
 */
async function repairSession(folder, options = {}) {
  const plan = await planRepair(folder);
  const result = { folder: plan.folder, sound: plan.sound, changes: plan.changes, findings: plan.findings, backup: null, dryRun: !!options.dryRun };
  if (plan.sound || options.dryRun) return result;
  const backupPath = path.join(plan.folder, BACKUP_NAME);
  const backup = {
    format: BACKUP_FORMAT,
    version: 1,
    log: { name: path.basename(plan.logPath), old: plan.oldLog ? plan.oldLog.toString('base64') : null, newSha256: sha256(plan.newLog) },
    patches: plan.headerPatches.map((p) => ({ file: p.file, offset: p.offset, old: p.old.toString('base64'), new: p.new.toString('base64') })),
    truncations: [],
  };
  for (const t of plan.truncations) {
    const tail = readRange(path.join(plan.folder, t.file), t.offset, t.size - t.offset);
    backup.truncations.push({ file: t.file, offset: t.offset, size: t.size, tail: tail.toString('base64') });
  }
  // The backup is complete on disk before the first byte of the session changes.
  writeFileDurably(backupPath, Buffer.from(`${JSON.stringify(backup, null, 1)}\n`), 'wx');
  for (const p of plan.headerPatches) writeAt(path.join(plan.folder, p.file), p.offset, p.new);
  for (const t of plan.truncations) truncateDurably(path.join(plan.folder, t.file), t.offset);
  replaceDurably(plan.logPath, plan.newLog);
  result.backup = backupPath;
  return result;
}

/**
 * Restores a repaired session exactly as it was before the repair, from
 * the backup, if the session is still as the repair left it; then removes
 * the backup.
 * @param {string} folder
 * @param {{ dryRun?: boolean }} [options]
 */
async function undoRepair(folder, options = {}) {
  const where = path.resolve(folder);
  const backupPath = path.join(where, BACKUP_NAME);
  let backup;
  try {
    backup = JSON.parse(fs.readFileSync(backupPath, 'utf8'));
  } catch (err) {
    const why = err.code === 'ENOENT' ? `there is no ${BACKUP_NAME} in the folder` : `${BACKUP_NAME} is unreadable (${err.message})`;
    throw new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo a repair: ${why}; nothing was changed`, { path: where });
  }
  if (!backup || backup.format !== BACKUP_FORMAT || backup.version !== 1) {
    throw new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo a repair: ${BACKUP_NAME} is not a repair backup of this version; nothing was changed`, { path: where });
  }
  const refuse = (why) => new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo the repair: ${why} (changed since the repair); nothing was changed`, { path: where });
  const logPath = path.join(where, path.basename(backup.log.name));
  const safeName = (name) => {
    if (path.basename(name) !== name || !SESSION_FILE_RE.test(name)) throw refuse(`the backup names "${name}", not a session file`);
    return path.join(where, name);
  };
  // Check everything before changing anything.
  let current;
  try {
    current = fs.readFileSync(logPath);
  } catch {
    throw refuse(`${backup.log.name} is missing`);
  }
  if (sha256(current) !== backup.log.newSha256) throw refuse(`${backup.log.name} is not the log the repair wrote`);
  for (const p of backup.patches) {
    if (!readRange(safeName(p.file), p.offset, 4).equals(Buffer.from(p.new, 'base64'))) throw refuse(`${p.file} at offset ${p.offset}`);
  }
  for (const t of backup.truncations) {
    if (fs.statSync(safeName(t.file)).size !== t.offset) throw refuse(`${t.file} is not ${t.offset} bytes long`);
  }
  const changes = [
    backup.log.old === null ? `remove ${backup.log.name} (the session had no log)` : `restore ${backup.log.name} (${Buffer.from(backup.log.old, 'base64').length} bytes)`,
    ...backup.patches.map((p) => `restore ${p.file} at offset ${p.offset}`),
    ...backup.truncations.map((t) => `restore the last ${t.size - t.offset} bytes of ${t.file}`),
  ];
  if (options.dryRun) return { folder: where, changes, dryRun: true };
  for (const t of backup.truncations) writeAt(safeName(t.file), t.offset, Buffer.from(t.tail, 'base64'));
  for (const p of backup.patches) writeAt(safeName(p.file), p.offset, Buffer.from(p.old, 'base64'));
  if (backup.log.old === null) fs.rmSync(logPath);
  else replaceDurably(logPath, Buffer.from(backup.log.old, 'base64'));
  fs.rmSync(backupPath);
  return { folder: where, changes, dryRun: false };
}

function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

function readRange(file, offset, length) {
  const fd = fs.openSync(file, 'r');
  try {
    const buf = Buffer.alloc(length);
    let done = 0;
    while (done < length) {
      const got = fs.readSync(fd, buf, done, length - done, offset + done);
      if (got === 0) break;
      done += got;
    }
    return buf.subarray(0, done);
  } finally {
    fs.closeSync(fd);
  }
}

function writeAt(file, offset, bytes) {
  const fd = fs.openSync(file, 'r+');
  try {
    fs.writeSync(fd, bytes, 0, bytes.length, offset);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function truncateDurably(file, length) {
  const fd = fs.openSync(file, 'r+');
  try {
    fs.ftruncateSync(fd, length);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function writeFileDurably(file, bytes, flag) {
  const fd = fs.openSync(file, flag);
  try {
    fs.writeSync(fd, bytes, 0, bytes.length, 0);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

/** Writes a file's new content beside it and renames it over the old, so a crash leaves one or the other whole. */
function replaceDurably(file, bytes) {
  const temp = `${file}.mtsession-new`;
  writeFileDurably(temp, bytes, 'w');
  fs.renameSync(temp, file);
}

module.exports = { repairSession, undoRepair, encodeSessionLog };
