// repairSession(): makes a recording that was cut off (no log, or a log that
// disagrees with the files) playable again. It writes a log that matches the
// files, laid out as the builder writes logs, keeping the name, log word and
// markers of the old log where they can still be read; it sets the size
// fields of the last file's header block (both copies) to the whole frames
// the file really holds, and cuts off a partial frame at its end. No sample
// byte of a whole frame is touched. A session it cannot repair safely is
// refused before anything is written. Every byte it changes or removes is
// first saved in a backup file in the session folder, the journal of the
// repair: once it is in place, a repair that is stopped or fails can always
// be finished (repairSession() again) or undone (undoRepair()), and a
// failing one is undone at once.
'use strict';
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const crypto = require('node:crypto');
const { promisify } = require('node:util');
const { MtsError, CODES, ioError } = require('../common/errors');
const { WAVE_HEADER_BYTES, SECOND_HEADER_OFFSET, RIFF_SIZE_OFFSET, DATA_SIZE_OFFSET, headerCopies } = require('../formats/session-file');
const { encodeSessionLog, readLogRecord, logSlotWords } = require('../formats/session-log');
const {
  LOG_NAME, BACKUP_NAME, SESSION_FILE_RE, MARKER_SLOTS, fitSessionName,
} = require('../formats/session-layout');
const {
  HEADER_BLOCK_BYTES, BLOCK_BYTES, WORD_BYTES, FULL_FILE_DATA_BYTES, LOG_BYTES, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, isSessionSampleRate,
} = require('../formats/geometry');
const { checkSession } = require('./verify');
const { OPTIONS, readOptions, readArgument, kinds } = require('../common/options');

function repairError(folder, why) {
  return new MtsError('ERR_MTS_REPAIR', `${folder}: cannot repair the session safely: ${why}; nothing was changed`, { path: folder });
}

/**
 * What can still be read of an old log, even one that is not valid: its
 * log word (when words 0 and 3 agree), its name (when it is text) and its
 * markers (when their count fits).
 */
function salvageLog(bytes, sampleRate) {
  const kept = { logWord: 0, name: null, markerFrames: [] };
  if (!bytes || bytes.length < LOG_BYTES) return kept;
  const record = readLogRecord(bytes);
  if (record.logWord === record.logWordCopy) kept.logWord = record.logWord;
  const end = record.nameField.indexOf(0);
  if (end >= 0) {
    try {
      kept.name = new TextDecoder('utf-8', { fatal: true }).decode(record.nameField.subarray(0, end));
    } catch {
      kept.name = null;
    }
  }
  if (record.sampleRate === sampleRate && record.markerCount <= MARKER_SLOTS) kept.markerFrames = record.markerSlots.slice(0, record.markerCount);
  return kept;
}

/**
 * The changes that repair a session, worked out without writing anything.
 * @param {string} folder
 */
async function planRepair(io, folder) {
  const check = await checkSession(folder);
  if (!check.info) throw repairError(path.resolve(folder), check.findings.map((f) => f.message).join('; '));
  const info = check.info;
  const where = info.folder;
  if (check.sound) return { folder: where, sound: true, changes: [], findings: [], info };
  if (!isSessionSampleRate(info.sampleRate) || info.files.some((f) => f.header && !isSessionSampleRate(f.header.sampleRate))) {
    throw repairError(where, `a session file gives a sample rate outside the ${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE} Hz of a session, so the session's own rate cannot be told from it`);
  }

  const { fileDataBytes, headerPatches, truncations } = await planFileFixes(where, info, check.headerBlocks);
  const C = info.channels;
  const n = fileDataBytes.length;
  if (logSlotWords(fileDataBytes) % C !== 0) throw repairError(where, `a log of ${C} channels cannot describe ${n} files of these sizes`);
  await refuseUnwritable(io, where, info.logPath, [...new Set([...headerPatches, ...truncations].map((p) => p.file))]);
  const log = await planLog(io, info, fileDataBytes);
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
async function planFileFixes(where, info, headerBlocks) {
  const fileDataBytes = [];
  const headerPatches = [];
  const truncations = [];
  for (const f of info.files) {
    const headers = bothHeaders(where, f, info, headerBlocks);
    const presentBytes = f.sizeBytes - HEADER_BLOCK_BYTES;
    if (f.number < info.files.length) {
      if (presentBytes !== FULL_FILE_DATA_BYTES) throw repairError(where, `${f.name} holds ${presentBytes} bytes of sample data, but every file before the last must be full (${FULL_FILE_DATA_BYTES})`);
      // A full file is left as it is, so its header block must be a full file's already, both copies alike.
      if (sizePatches(where, f, headers.block, FULL_FILE_DATA_BYTES).length > 0) throw repairError(where, `${f.name} is full but its header gives another size`);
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

/** A session file's header block, as the session was read from it, and both copies of its wave header, which must give the session's format. */
function bothHeaders(where, f, info, headerBlocks) {
  if (!f.exists) throw repairError(where, `${f.name} is missing`);
  const block = headerBlocks.get(f.path);
  const { first, second } = headerCopies(block);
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

/**
 * Refuses a session whose files to change are not plain files (a symlink
 * would be written through, or replaced by a file), or that holds a file
 * under the name the new log is written under first.
 */
async function refuseUnwritable(io, where, logPath, fileNames) {
  for (const file of [logPath, ...fileNames.map((name) => path.join(where, name))]) {
    const st = await io.lstat(file);
    if (st && !st.isFile()) throw repairError(where, `${path.basename(file)} is ${st.isSymbolicLink() ? 'a symlink' : 'not a regular file'}; repair changes only regular files`);
  }
  const temp = `${logPath}${TEMP_SUFFIX}`;
  if (await io.lstat(temp)) throw repairError(where, `${path.basename(temp)} is in the folder, the name repair writes the new log under first (move it away)`);
}

/** The log the repair writes, and what it keeps of the old one. */
async function planLog(io, info, fileDataBytes) {
  const oldLog = await io.readAll(info.logPath);
  const kept = salvageLog(oldLog, info.sampleRate);
  const totalFrames = (logSlotWords(fileDataBytes) + BLOCK_BYTES / WORD_BYTES) / info.channels;
  // Markers are kept up to the end of the audio the files hold, which is
  // what extract gives; the log's own count is a block shorter per full file.
  const heldFrames = fileDataBytes.reduce((sum, bytes) => sum + bytes, 0) / (WORD_BYTES * info.channels);
  const markerFrames = kept.markerFrames.filter((m) => m < heldFrames);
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
 * Repairs a session (see the top of this file). A backup left by a repair
 * that was stopped (killed, or failing where even its rollback failed) is
 * finished first, and `interrupted` says so.
 * @param {string} folder
 * @param {{ dryRun?: boolean, fileOps?: typeof fsOps }} [options] fileOps: the file-system calls to make, for tests
 * @returns {Promise<{ folder: string, sound: boolean, changes: string[], findings: any[], backup: string|null, dryRun: boolean, interrupted: string|null }>}
 */
async function repairSession(folder, options = {}) {
  const opts = readOptions(options, OPTIONS.repairSession);
  const io = fileIo(opts.fileOps || fsOps);
  const where = await sessionFolder(readArgument(folder, kinds.text, 'folder'));
  const dryRun = !!opts.dryRun;
  const journal = await unchanged(where, 'repair the session', () => readJournal(io, where, 'repair the session safely'));
  if (journal) return finishInterrupted(io, where, journal, dryRun);
  const notOurs = (why) => repairError(where, why);
  const { plan, steps, record, result } = await unchanged(where, 'repair the session', async () => {
    const unfinished = await unfinishedBackup(io, where, notOurs);
    const planned = await planRepair(io, folder);
    const summary = { folder: planned.folder, sound: planned.sound, changes: planned.changes, findings: planned.findings, backup: null, dryRun, interrupted: null };
    if (unfinished) summary.interrupted = `a repair was stopped before it changed anything; its unfinished backup ${path.basename(unfinished)} ${dryRun ? 'would be' : 'was'} removed`;
    if (unfinished && !dryRun) {
      await io.remove(unfinished);
      await io.syncFolder(where);
    }
    if (planned.sound || dryRun) return { plan: planned, result: summary };
    const written = await journalRecord(io, planned);
    return { plan: planned, result: summary, record: written, steps: journalSteps(where, written, notOurs) };
  });
  if (plan.sound || dryRun) return result;

  const backupPath = path.join(where, BACKUP_NAME);
  await unchanged(where, 'repair the session', () => commitJournal(io, backupPath, Buffer.from(`${JSON.stringify(record, null, 1)}\n`)));
  // From here on the backup holds every byte to change, so that each step can be finished or undone from any state.
  try {
    await io.syncFolder(where);
    await settle(io, where, steps, 'new', { states: steps.map(() => 'old'), leftovers: [], blocked: null });
  } catch (err) {
    throw await rollBack(io, where, steps, err);
  }
  result.backup = backupPath;
  return result;
}

/** Writes the backup under a temporary name and renames it into place: the commit point of a repair. */
async function commitJournal(io, backupPath, bytes) {
  const temp = `${backupPath}${TEMP_SUFFIX}`;
  await io.create(temp, bytes);
  try {
    if (await io.lstat(backupPath)) throw new MtsError('ERR_MTS_EXISTS', `${backupPath} appeared while the repair wrote its backup (move it away)`, { path: backupPath });
    await io.rename(temp, backupPath);
  } catch (err) {
    await io.remove(temp).catch(() => {});
    throw err;
  }
}

/**
 * Runs `work`, which changes no byte of the session; a file-system error
 * in it is worded so, with the folder and what was being done. Refusals,
 * which say so already, pass as they are.
 */
async function unchanged(where, doing, work) {
  try {
    return await work();
  } catch (err) {
    if (err instanceof MtsError && err.code !== 'ERR_MTS_IO' && err.code !== 'ERR_MTS_EXISTS') throw err;
    throw new MtsError(err.code in CODES ? err.code : 'ERR_MTS_IO', `${where}: cannot ${doing}: ${err.message}; nothing was changed`, { cause: err, path: err.path });
  }
}

/**
 * Undoes the steps of a repair that failed after its commit point and
 * removes its backup; returns the error that says how far that got.
 */
async function rollBack(io, where, steps, cause) {
  const changed = io.touched;
  const failed = `${where}: the repair failed: ${cause.message}`;
  const code = cause.code in CODES ? cause.code : 'ERR_MTS_IO';
  try {
    await settle(io, where, steps, 'old', await inspect(io, steps, (why) => new MtsError('ERR_MTS_REPAIR', `${why} (changed while the repair ran)`)));
  } catch (err) {
    return new MtsError(code, `${failed}; undoing it failed too: ${err.message}; the session is partly repaired and ${BACKUP_NAME} holds every byte the repair changes: run mtsession repair --undo to restore the session, or mtsession repair to finish the repair`, { cause, path: cause.path });
  }
  try {
    await removeJournal(io, where);
  } catch (err) {
    return new MtsError(code, `${failed}; ${changed ? 'every change was undone' : 'nothing was changed'}, but its backup could not be removed: ${err.message}; run mtsession repair --undo to remove it`, { cause, path: cause.path });
  }
  return new MtsError(code, `${failed}; ${changed ? 'every change was undone' : 'nothing was changed'} and its backup was removed: the session is as it was`, { cause, path: cause.path });
}

/** `repair` on a folder that holds a backup: refused when that repair is complete, finished when it is not. */
async function finishInterrupted(io, where, journal, dryRun) {
  const refuse = (why) => repairError(where, `${BACKUP_NAME} from an earlier repair is in the folder, and ${why} (changed since the repair)`);
  const seen = await unchanged(where, 'repair the session', () => inspect(io, journal.steps, refuse));
  const { states, leftovers } = seen;
  if (states.every((s) => s === 'new') && leftovers.length === 0) {
    throw repairError(where, `${BACKUP_NAME} from an earlier repair is in the folder (undo it with repair --undo, or move it away)`);
  }
  const logAt = journal.steps.findIndex((s) => s.kind === 'log');
  if (logAt >= 0 && journal.steps[logAt].new === null && states[logAt] !== 'new') {
    throw repairError(where, `${BACKUP_NAME} is from an earlier version that kept no copy of the new log, so the repair it began cannot be finished (undo it with repair --undo)`);
  }
  const changes = journal.steps.filter((s, i) => states[i] !== 'new').map((s) => describeStep(s, 'new'));
  const interrupted = `a repair (or its undo) was stopped before it finished; ${dryRun ? 'repair would finish the repair' : 'the repair was finished'} from ${BACKUP_NAME}`;
  const backupPath = path.join(where, BACKUP_NAME);
  const result = { folder: where, sound: false, changes, findings: [], backup: dryRun ? null : backupPath, dryRun, interrupted };
  if (dryRun) return result;
  try {
    await settle(io, where, journal.steps, 'new', seen);
  } catch (err) {
    if (err.code === 'ERR_MTS_REPAIR') throw err;
    throw new MtsError(err.code in CODES ? err.code : 'ERR_MTS_IO', `${where}: finishing an interrupted repair failed: ${err.message}; ${io.touched ? 'the session is partly repaired' : 'nothing was changed'}, and ${BACKUP_NAME} holds every byte the repair changes: run mtsession repair again to finish it, or mtsession repair --undo to restore the session`, { cause: err, path: err.path });
  }
  return result;
}

/**
 * Restores a repaired session exactly as it was before the repair, from
 * the backup, if the session is still as the repair left it (or as a
 * stopped repair or undo left it); then removes the backup.
 * @param {string} folder
 * @param {{ dryRun?: boolean, fileOps?: typeof fsOps }} [options] fileOps: the file-system calls to make, for tests
 */
async function undoRepair(folder, options = {}) {
  const opts = readOptions(options, OPTIONS.repairSession);
  const io = fileIo(opts.fileOps || fsOps);
  const where = await sessionFolder(readArgument(folder, kinds.text, 'folder'));
  const dryRun = !!opts.dryRun;
  const refuse = (why) => new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo the repair: ${why} (changed since the repair); nothing was changed`, { path: where });
  const journal = await unchanged(where, 'undo a repair', () => readJournal(io, where, 'undo a repair'));
  if (!journal) {
    const unfinished = await unchanged(where, 'undo a repair', () => unfinishedBackup(io, where, (why) => new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo a repair: ${why}; nothing was changed`, { path: where })));
    if (!unfinished) throw new MtsError('ERR_MTS_REPAIR', `${where}: cannot undo a repair: there is no ${BACKUP_NAME} in the folder; nothing was changed`, { path: where });
    const changes = [`remove ${path.basename(unfinished)}, the unfinished backup of a repair that was stopped before it changed anything`];
    if (!dryRun) {
      await unchanged(where, 'undo a repair', async () => {
        await io.remove(unfinished);
        await io.syncFolder(where);
      });
    }
    return { folder: where, changes, dryRun, interrupted: 'a repair was stopped before it changed anything' };
  }
  const seen = await unchanged(where, 'undo the repair', () => inspect(io, journal.steps, refuse));
  const { states } = seen;
  const changes = journal.steps.filter((s, i) => states[i] !== 'old').reverse().map((s) => describeStep(s, 'old'));
  const interrupted = states.every((s) => s === 'new') ? null : `a repair (or its undo) was stopped before it finished; ${dryRun ? 'undo would restore' : 'undo restored'} the session from ${BACKUP_NAME}`;
  if (dryRun) return { folder: where, changes, dryRun, interrupted };
  try {
    await settle(io, where, journal.steps, 'old', seen);
  } catch (err) {
    if (err.code === 'ERR_MTS_REPAIR') throw err;
    throw await undoFailed(io, where, journal.steps, err);
  }
  const warnings = [];
  try {
    await removeJournal(io, where);
  } catch (err) {
    // Every byte is restored: the backup left beside the session is a warning, not a failure.
    warnings.push(`the session is restored as it was before the repair, but ${BACKUP_NAME} could not be removed: ${err.message}; run mtsession repair --undo again to remove it`);
  }
  return { folder: where, changes, dryRun, interrupted, warnings };
}

/**
 * A failed undo brings the session back to the repaired state it started
 * from, so that it is left whole; returns the error that says where it is.
 */
async function undoFailed(io, where, steps, cause) {
  const code = cause.code in CODES ? cause.code : 'ERR_MTS_IO';
  const failed = `${where}: the undo failed: ${cause.message}`;
  if (!io.touched) return new MtsError(code, `${failed}; nothing was changed`, { cause, path: cause.path });
  try {
    await settle(io, where, steps, 'new', await inspect(io, steps, (why) => new MtsError('ERR_MTS_REPAIR', `${why} (changed while the undo ran)`)));
  } catch (err) {
    return new MtsError(code, `${failed}; putting the repair back failed too: ${err.message}; the session is partly restored and ${BACKUP_NAME} still holds every byte the repair changed: run mtsession repair --undo again to finish the undo (or mtsession repair to repair the session again)`, { cause, path: cause.path });
  }
  return new MtsError(code, `${failed}; the session is as the repair left it, and ${BACKUP_NAME} still holds every byte the repair changed: run mtsession repair --undo again when the disk is sound`, { cause, path: cause.path });
}

/** The session folder of `folder`, which may also name its log or one of its files. */
async function sessionFolder(folder) {
  const where = path.resolve(folder);
  const base = path.basename(where);
  if (base.toUpperCase() !== LOG_NAME && !SESSION_FILE_RE.test(base)) return where;
  const st = await fsp.stat(where).catch(() => null);
  return st && !st.isDirectory() ? path.dirname(where) : where;
}

// The backup is the journal of a repair. It is written under a temporary
// name, synced, and renamed into place; once the folder is synced too, that
// is the commit point. It holds, for every change, the bytes before and
// after, so that each file can be seen to be as before, as after or in
// between (a write cut short), and each step, done again, gives the same.
// Finishing and undoing are both just "bring every step to one side",
// rerunnable from wherever a kill or a failing disk stopped them.

const BACKUP_FORMAT = 'mtsession-repair-backup';
/** What JSON.stringify(record, null, 1) of a backup begins with: how an unfinished one is known. */
const BACKUP_HEAD = Buffer.from(`{\n "format": ${JSON.stringify(BACKUP_FORMAT)},`);
/** The suffix of the temporary names that a backup and a new log are written under first. */
const TEMP_SUFFIX = '.mtsession-new';

/** The backup of a planned repair: every byte it will change, before and after. */
async function journalRecord(io, plan) {
  const truncations = [];
  for (const t of plan.truncations) {
    const tail = await io.readRange(path.join(plan.folder, t.file), t.offset, t.size - t.offset);
    if (tail.length !== t.size - t.offset) throw repairError(plan.folder, `${t.file} became shorter while the repair read it`);
    truncations.push({ file: t.file, offset: t.offset, size: t.size, tail: tail.toString('base64') });
  }
  return {
    format: BACKUP_FORMAT,
    version: 1,
    log: { name: path.basename(plan.logPath), old: plan.oldLog ? plan.oldLog.toString('base64') : null, new: plan.newLog.toString('base64'), newSha256: sha256(plan.newLog) },
    patches: plan.headerPatches.map((p) => ({ file: p.file, offset: p.offset, old: p.old.toString('base64'), new: p.new.toString('base64') })),
    truncations,
  };
}

/**
 * The backup in the session folder, read and checked, with its steps in the
 * order a repair takes them (the log last); null when there is none.
 */
async function readJournal(io, where, doing) {
  const file = path.join(where, BACKUP_NAME);
  const bad = (why) => new MtsError('ERR_MTS_REPAIR', `${where}: cannot ${doing}: ${why}; nothing was changed`, { path: where });
  let got;
  try {
    got = await io.readAll(file);
  } catch (err) {
    if (err.cause && err.cause.code === 'ELOOP') throw bad(`${BACKUP_NAME} is a symlink, not a backup that repair wrote (move it away)`);
    throw err;
  }
  if (got === null) return null;
  let record;
  try {
    record = JSON.parse(got.toString('utf8'));
  } catch (err) {
    throw bad(`${BACKUP_NAME} is unreadable (${err.message})`);
  }
  if (!record || record.format !== BACKUP_FORMAT || record.version !== 1) throw bad(`${BACKUP_NAME} is not a repair backup of this version`);
  return { record, steps: journalSteps(where, record, bad) };
}

/** The steps of a backup record: header patches, then cuts, then the log (when it changes). */
function journalSteps(where, record, bad) {
  const bytes = (b64) => Buffer.from(String(b64), 'base64');
  const offset = (n) => {
    if (!Number.isSafeInteger(n) || n < 0) throw bad(`${BACKUP_NAME} gives ${n} as an offset`);
    return n;
  };
  const sessionFile = (name) => {
    if (typeof name !== 'string' || path.basename(name) !== name || !SESSION_FILE_RE.test(name)) throw bad(`${BACKUP_NAME} names "${name}", not a session file`);
    return name;
  };
  const { log, patches, truncations } = record;
  if (!log || typeof log.name !== 'string' || log.name.toUpperCase() !== LOG_NAME || !Array.isArray(patches) || !Array.isArray(truncations)) throw bad(`${BACKUP_NAME} is not a repair backup of this version`);
  const oldLog = log.old === null ? null : bytes(log.old);
  const logStep = { kind: 'log', name: log.name, file: path.join(where, log.name), old: oldLog, new: typeof log.new === 'string' ? bytes(log.new) : null, newSha256: String(log.newSha256) };
  return [
    ...patches.map((p) => ({ kind: 'patch', name: sessionFile(p.file), file: path.join(where, p.file), offset: offset(p.offset), old: bytes(p.old), new: bytes(p.new) })),
    ...truncations.map((t) => ({ kind: 'cut', name: sessionFile(t.file), file: path.join(where, t.file), offset: offset(t.offset), size: offset(t.size), tail: bytes(t.tail) })),
    // A log the repair kept as it was is no step at all.
    ...(oldLog && sha256(oldLog) === logStep.newSha256 ? [] : [logStep]),
  ];
}

/** What a step does toward `side`, in a line for the user. */
function describeStep(step, side) {
  if (step.kind === 'patch') return side === 'new' ? `set ${step.name} at offset ${step.offset} to ${step.new.readUInt32LE(0)}` : `restore ${step.name} at offset ${step.offset}`;
  if (step.kind === 'cut') return side === 'new' ? `cut ${step.name} to ${step.offset} bytes` : `restore the last ${step.size - step.offset} bytes of ${step.name}`;
  if (side === 'new') return `write ${step.name} (${step.new ? step.new.length : LOG_BYTES} bytes)`;
  return step.old === null ? `remove ${step.name} (the session had no log)` : `restore ${step.name} (${step.old.length} bytes)`;
}

/**
 * Brings every step to `side` ('new': the repair done, 'old': undone),
 * skipping those there already (`seen`, from inspect() of `steps`), after
 * removing what a stopped run left under a temporary name; then syncs the
 * folder. A refusal (a file in the way) comes before any change. Each step
 * is a whole write of its bytes, so running this again from any point gives
 * the same.
 */
async function settle(io, where, steps, side, seen) {
  const todo = steps.filter((step, i) => seen.states[i] !== side);
  if (seen.blocked && todo.some((step) => step.kind === 'log' && step[side] !== null)) throw seen.blocked;
  for (const file of seen.leftovers) await io.remove(file);
  if (side === 'old') todo.reverse();
  // The patches of one file are written with one open and one sync.
  const groups = [];
  for (const step of todo) {
    const last = groups[groups.length - 1];
    if (step.kind === 'patch' && last && last[0].kind === 'patch' && last[0].file === step.file) last.push(step);
    else groups.push([step]);
  }
  for (const group of groups) {
    const step = group[0];
    if (step.kind === 'patch') await io.writeAt(step.file, group.map((p) => ({ offset: p.offset, bytes: p[side] })));
    else if (step.kind === 'cut') await (side === 'new' ? io.truncate(step.file, step.offset) : io.writeAt(step.file, [{ offset: step.offset, bytes: step.tail }]));
    else if (step[side] === null) await io.remove(step.file, true);
    else await replaceFile(io, step.file, step[side]);
  }
  await io.syncFolder(where);
}

/** Writes `bytes` beside `file` and renames them over it: the file is always the one or the other, whole. */
async function replaceFile(io, file, bytes) {
  const temp = `${file}${TEMP_SUFFIX}`;
  await io.create(temp, bytes);
  try {
    await io.rename(temp, file, true);
  } catch (err) {
    await io.remove(temp).catch(() => {});
    throw err;
  }
}

/**
 * Where each step stands: 'old' (as before the repair), 'new' (as the repair
 * leaves it) or 'partly' (a write that was cut short); the unfinished
 * temporary logs of a stopped run; and, when another file holds the name a
 * new log is written under, the refusal for writing one. A file in any
 * other state was changed by something else, and `refuse` says so.
 */
async function inspect(io, steps, refuse) {
  const states = [];
  const leftovers = [];
  let blocked = null;
  for (const step of steps) {
    if (step.kind === 'patch') states.push(await patchState(io, step, refuse));
    else if (step.kind === 'cut') states.push(await cutState(io, step, refuse));
    else {
      states.push(await logState(io, step, refuse));
      const temp = `${step.file}${TEMP_SUFFIX}`;
      const left = await unfinishedWrite(io, temp, [step.new, step.old].filter(Boolean));
      if (left === 'ours') leftovers.push(temp);
      // Someone else's file there is left alone; it stands in the way only of writing a log.
      if (left === 'foreign') blocked = refuse(`${path.basename(temp)} is in the folder and is not a file this program began (move it away)`);
    }
  }
  return { states, leftovers, blocked };
}

async function patchState(io, step, refuse) {
  const now = await io.readRange(step.file, step.offset, step.old.length);
  if (now.equals(step.new)) return 'new';
  if (now.equals(step.old)) return 'old';
  if (now.length === step.old.length && now.every((b, i) => b === step.old[i] || b === step.new[i])) return 'partly';
  throw refuse(`${step.name} at offset ${step.offset}`);
}

async function cutState(io, step, refuse) {
  const st = await io.lstat(step.file);
  if (!st || !st.isFile()) throw refuse(`${step.name} is missing or not a regular file`);
  if (st.size === step.offset) return 'new';
  if (st.size > step.offset && st.size <= step.size) {
    const present = await io.readRange(step.file, step.offset, st.size - step.offset);
    if (present.equals(step.tail.subarray(0, present.length))) return st.size === step.size ? 'old' : 'partly';
  }
  throw refuse(`${step.name} is not ${step.offset} bytes long`);
}

async function logState(io, step, refuse) {
  const st = await io.lstat(step.file);
  if (!st) {
    if (step.old === null) return 'old';
    throw refuse(`${step.name} is missing`);
  }
  if (!st.isFile()) throw refuse(`${step.name} is not a regular file`);
  const now = await io.readAll(step.file);
  if (step.new ? now.equals(step.new) : sha256(now) === step.newSha256) return 'new';
  if (step.old && now.equals(step.old)) return 'old';
  throw refuse(`${step.name} is not the log the repair wrote`);
}

/**
 * Whether `temp` holds what a stopped write of one of `contents` leaves (a
 * beginning of it, or zeros): 'ours'; 'none' when there is no such file;
 * 'foreign' for anything else under that name.
 */
async function unfinishedWrite(io, temp, contents) {
  const st = await io.lstat(temp);
  if (!st) return 'none';
  const longest = Math.max(...contents.map((c) => c.length));
  const bytes = st.isFile() && st.size <= longest ? await io.readAll(temp) : null;
  return bytes && (bytes.every((b) => b === 0) || contents.some((c) => c.subarray(0, bytes.length).equals(bytes))) ? 'ours' : 'foreign';
}

/** The unfinished backup of a repair that was stopped before its commit point, or null. */
async function unfinishedBackup(io, where, refuse) {
  const temp = path.join(where, `${BACKUP_NAME}${TEMP_SUFFIX}`);
  const st = await io.lstat(temp);
  if (!st) return null;
  // Its beginning is all that can be known of it: a stopped write leaves any part of it.
  const head = st.isFile() ? await io.readRange(temp, 0, BACKUP_HEAD.length) : null;
  if (head && (head.every((b) => b === 0) || BACKUP_HEAD.subarray(0, head.length).equals(head))) return temp;
  throw refuse(`${path.basename(temp)} is in the folder and is not a backup this program began (move it away)`);
}

async function removeJournal(io, where) {
  await io.remove(path.join(where, BACKUP_NAME));
  await io.syncFolder(where);
}

function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

/**
 * Every file-system call that repair and undo make. Tests replace them to
 * stop or fail a run at each call in turn.
 */
const fsOps = {
  open: promisify(fs.open),
  read: promisify(fs.read),
  write: promisify(fs.write),
  fsync: promisify(fs.fsync),
  ftruncate: promisify(fs.ftruncate),
  fstat: promisify(fs.fstat),
  close: promisify(fs.close),
  rename: promisify(fs.rename),
  unlink: promisify(fs.unlink),
  lstat: promisify(fs.lstat),
};

const { O_RDONLY, O_RDWR, O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW, O_DIRECTORY } = fs.constants;

/**
 * The file operations of repair and undo over `ops`: whole reads and
 * writes, each write synced before it returns, no existing file opened
 * through a symlink, new files only created exclusively. Every failure is
 * an MtsError that names the file. `touched` turns true before the first
 * change to a file of the session (`ofSession` for a rename or removal).
 */
function fileIo(ops) {
  const io = { touched: false };
  const attempt = async (what, file, work) => {
    try {
      return await work();
    } catch (err) {
      throw err instanceof MtsError ? err : ioError(err, what, file);
    }
  };
  const withFile = async (file, flags, work) => {
    const fd = await attempt('cannot open', file, () => ops.open(file, flags, 0o666));
    try {
      await work(fd);
    } catch (err) {
      await ops.close(fd).catch(() => {});
      throw err;
    }
    await attempt('cannot close', file, () => ops.close(fd));
  };
  const writeAll = (fd, file, bytes, position) => attempt('cannot write', file, async () => {
    for (let done = 0; done < bytes.length;) {
      const { bytesWritten } = await ops.write(fd, bytes, done, bytes.length - done, position + done);
      done += bytesWritten;
    }
  });
  const readFd = (fd, file, offset, length) => attempt('cannot read', file, async () => {
    const buf = Buffer.alloc(length);
    let done = 0;
    while (done < length) {
      const { bytesRead } = await ops.read(fd, buf, done, length - done, offset + done);
      if (bytesRead === 0) break;
      done += bytesRead;
    }
    return buf.subarray(0, done);
  });
  /** No such file: nothing by that name, or no folder where the path needs one. */
  const missing = (err) => !!err && (err.code === 'ENOENT' || err.code === 'ENOTDIR');
  const sync = (fd, file) => attempt('cannot sync to disk', file, () => ops.fsync(fd));

  io.lstat = (file) => attempt('cannot read', file, () => ops.lstat(file).catch((err) => {
    if (missing(err)) return null;
    throw err;
  }));
  /** The bytes at `offset` of `file`, fewer where it ends. */
  io.readRange = async (file, offset, length) => {
    let bytes = null;
    await withFile(file, O_RDONLY | O_NOFOLLOW, async (fd) => {
      bytes = await readFd(fd, file, offset, length);
    });
    return bytes;
  };
  /** The whole of `file`; null when there is none. */
  io.readAll = async (file) => {
    let bytes = null;
    try {
      await withFile(file, O_RDONLY | O_NOFOLLOW, async (fd) => {
        const { size } = await attempt('cannot read', file, () => ops.fstat(fd));
        bytes = await readFd(fd, file, 0, size);
      });
    } catch (err) {
      if (missing(err.cause)) return null;
      throw err;
    }
    return bytes;
  };
  /** Writes each piece's bytes at its offset of `file`, then syncs it. */
  io.writeAt = async (file, pieces) => {
    io.touched = true;
    await withFile(file, O_RDWR | O_NOFOLLOW, async (fd) => {
      for (const { offset, bytes } of pieces) await writeAll(fd, file, bytes, offset);
      await sync(fd, file);
    });
  };
  io.truncate = async (file, length) => {
    io.touched = true;
    await withFile(file, O_RDWR | O_NOFOLLOW, async (fd) => {
      await attempt('cannot cut', file, () => ops.ftruncate(fd, length));
      await sync(fd, file);
    });
  };
  /** Creates `file` (never through a symlink, never over a file) with `bytes`, synced; removes it again when that fails. */
  io.create = async (file, bytes) => {
    const fd = await attempt('cannot create', file, () => ops.open(file, O_WRONLY | O_CREAT | O_EXCL, 0o666));
    let open = true;
    try {
      await writeAll(fd, file, bytes, 0);
      await sync(fd, file);
      open = false;
      await attempt('cannot close', file, () => ops.close(fd));
    } catch (err) {
      if (open) await ops.close(fd).catch(() => {});
      await ops.unlink(file).catch(() => {});
      throw err;
    }
  };
  io.rename = async (from, to, ofSession = false) => {
    if (ofSession) io.touched = true;
    await attempt(`cannot rename ${path.basename(from)} to`, to, () => ops.rename(from, to));
  };
  io.remove = async (file, ofSession = false) => {
    if (ofSession) io.touched = true;
    await attempt('cannot remove', file, () => ops.unlink(file).catch((err) => {
      if (err.code !== 'ENOENT') throw err;
    }));
  };
  /**
   * Syncs a folder's entries (the names created, renamed and removed in it) to
   * disk. Windows flushes no folder (its file systems keep names durable
   * themselves), as in lib/files/publish.js.
   */
  io.syncFolder = process.platform === 'win32' ? async () => {} : (folder) => withFile(folder, O_RDONLY | O_DIRECTORY, (fd) => attempt('cannot sync to disk', folder, () => ops.fsync(fd).catch((err) => {
    // Some file systems cannot sync a folder; their entries are then as durable as they can be made.
    if (err.code !== 'EINVAL' && err.code !== 'ENOTSUP') throw err;
  })));
  return io;
}

module.exports = { repairSession, undoRepair, fsOps };
