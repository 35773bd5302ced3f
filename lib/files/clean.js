// What interrupted calls leave in a folder, and `mtsession clean`, which
// tidies it. A call killed outright (SIGKILL, a power cut) can leave its
// staging folder: before its commit point only unfinished work, which is
// removed; after it, a journal of moves, which is finished (or taken back,
// see lib/files/publish.js). Folders of calls that are still running, in this
// process or another, are never touched. Builds and extractions refuse to
// write into a folder whose publish was interrupted, and warn about plain
// leftovers, naming this command.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, invalidArg, ioError } = require('../common/errors');
const { listStages, stageInUse, removeStage, createdFolders } = require('./staging');
const { hasJournal, finishPublish } = require('./publish');
const { staleLock } = require('./overwrite');
const { cleanCommand } = require('./clean-command');
const { removeFileIfThere } = require('./remove-file');

/**
 * The leftovers of interrupted calls in `folder`: staging folders whose
 * publish was interrupted (a journal), plain staging folders of calls that
 * no longer run, and a stale overwrite lock.
 * @param {string} folder
 */
function findLeftovers(folder) {
  const interrupted = [];
  const abandoned = [];
  for (const stage of listStages(folder)) {
    if (stageInUse(stage)) continue;
    (hasJournal(stage) ? interrupted : abandoned).push(stage);
  }
  return { interrupted, abandoned, lock: staleLock(folder) };
}

/**
 * Refuses to write into `folder` while an interrupted publish or a stale
 * overwrite lock is in it; returns warnings about plain leftovers.
 * @param {string} folder
 * @returns {string[]} warnings
 */
function checkLeftovers(folder) {
  const found = findLeftovers(folder);
  if (found.interrupted.length) {
    throw new MtsError('ERR_MTS_UNFINISHED', `${folder} holds files of a run that was interrupted while it put them in place (${found.interrupted[0]}); run ${cleanCommand(folder)} to finish it, then run this again; nothing was written`, { path: folder });
  }
  if (found.lock) {
    throw new MtsError('ERR_MTS_UNFINISHED', `${folder} holds the lock of an --overwrite run that was interrupted (${found.lock}); run ${cleanCommand(folder)} before running this again; nothing was written`, { path: folder });
  }
  return found.abandoned.map((s) => `${s} holds the unfinished files of a run that was interrupted; ${cleanCommand(folder)} removes it`);
}

/**
 * Tidies what interrupted calls left in `folder`: finishes (or takes back)
 * interrupted publishes, removes abandoned staging folders and a stale
 * overwrite lock. Never touches the folder of a call that is still running.
 * @param {string} folder
 * @returns {{ folder: string, finished: string[], takenBack: string[], removed: string[], running: string[], warnings: string[] }}
 */
function cleanFolder(folder) {
  if (typeof folder !== 'string' || folder === '') throw invalidArg('the folder to clean must be given as a path');
  const where = path.resolve(folder);
  let st;
  try {
    st = fs.statSync(where);
  } catch (err) {
    throw ioError(err, 'cannot clean', where);
  }
  if (!st.isDirectory()) throw invalidArg(`${where} is not a folder`);
  const report = { folder: where, finished: [], takenBack: [], removed: [], running: [], warnings: [] };
  for (const stage of listStages(where)) {
    if (stageInUse(stage)) {
      report.running.push(stage);
      continue;
    }
    const made = createdFolders(stage);
    const outcome = finishPublish(stage);
    if (outcome) {
      (outcome.outcome === 'finished' ? report.finished : report.takenBack).push(...outcome.files);
      if (outcome.reason) report.warnings.push(`the interrupted run's files were taken back: ${outcome.reason}`);
      report.warnings.push(...outcome.warnings);
    } else {
      const err = removeStage(stage);
      if (err) report.warnings.push(`${stage} could not be removed: ${err.message}`);
      else report.removed.push(stage);
    }
    // The folders the interrupted run made, where they are left empty.
    for (const f of made) {
      try {
        fs.rmdirSync(f);
        report.removed.push(f);
      } catch {
        // not empty, or gone: left as it is
      }
    }
  }
  const lock = staleLock(where);
  if (lock) {
    try {
      removeFileIfThere(lock);
      report.removed.push(lock);
    } catch (err) {
      report.warnings.push(`${lock} could not be removed: ${err.message}`);
    }
  }
  return report;
}

module.exports = { findLeftovers, checkLeftovers, cleanFolder, cleanCommand };
