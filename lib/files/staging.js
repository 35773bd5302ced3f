// Where a call writes until it has finished. Each build or extraction gets
// one staging folder of its own (see lib/files/unfinished-build.js for its name)
// inside the folder it writes to; the engine writes only there, so
// everything in it was created by this call, and a failed or cancelled call
// removes that folder and nothing else. The folder holds an owner record
// (which process made it, lib/files/owner-record.js) so that a later run can
// tell the leftovers of a killed call from the folder of a call that is
// still running. Finished files leave the staging folder through
// lib/files/publish.js.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { STAGE_PREFIX, STAGE_RANDOM_CHARS, isStageName, hasJournal } = require('./unfinished-build');
const { MtsError, ioError } = require('../common/errors');
const { ownerText, readOwnerRecord, ownerAlive } = require('./owner-record');
const { notRemovedText } = require('./clean-command');

/** The owner record in every staging folder: which process made it. */
const OWNER_NAME = '.owner';

/** The owner record of a staging folder, or null when it has none that can be read. */
function readOwner(stage) {
  return readOwnerRecord(path.join(stage, OWNER_NAME));
}

/** Whether a staging folder belongs to a call that is still running (in this process or another). */
function stageInUse(stage) {
  return ownerAlive(readOwner(stage));
}

/**
 * Creates a new staging folder, with its owner record, inside `folder`;
 * returns its path. A failure throws `describe(err)`, which also names a
 * folder made and then left because the disk failed in between.
 * @param {string} folder
 * @param {(err: NodeJS.ErrnoException) => unknown} [describe]
 */
function createStage(folder, describe = (err) => err) {
  for (;;) {
    const random = crypto.randomBytes(8).readBigUInt64LE().toString(36).padStart(STAGE_RANDOM_CHARS, '0');
    const stage = path.join(folder, STAGE_PREFIX + random.slice(-STAGE_RANDOM_CHARS));
    try {
      fs.mkdirSync(stage);
    } catch (err) {
      if (err.code !== 'EEXIST') throw describe(err);
      continue;
    }
    try {
      fs.writeFileSync(path.join(stage, OWNER_NAME), ownerText(), { flag: 'wx' });
    } catch (err) {
      throw removeStageAfterFailure(stage, describe(err));
    }
    return stage;
  }
}

/** The record, in a staging folder, of the folders its call made beside it (region folders). */
const CREATED_NAME = '.created';

/**
 * Records the folders a call made inside the staging folder's parent, so
 * that cleaning up after a killed call can remove them again when empty.
 * @param {string} stage
 * @param {string[]} folders absolute; those outside the parent are left out
 */
function noteCreatedFolders(stage, folders) {
  const parent = path.dirname(stage);
  const inside = folders.map((f) => path.relative(parent, f)).filter((r) => r !== '' && !r.startsWith('..') && !path.isAbsolute(r));
  const record = path.join(stage, CREATED_NAME);
  // Written aside and renamed over the last one, so that a kill leaves one whole record.
  const next = `${record}.new`;
  try {
    fs.writeFileSync(next, JSON.stringify(inside));
    fs.renameSync(next, record);
  } catch (err) {
    throw ioError(err, 'cannot write', err.path === record ? record : next);
  }
}

/** The folders a staging folder's call recorded as made (absolute), innermost first; [] when none. */
function createdFolders(stage) {
  try {
    const list = JSON.parse(fs.readFileSync(path.join(stage, CREATED_NAME), 'utf8'));
    if (!Array.isArray(list)) return [];
    return list.filter((r) => typeof r === 'string' && r !== '' && !path.isAbsolute(r) && !r.split(/[\\/]/).includes('..'))
      .map((r) => path.join(path.dirname(stage), r)).reverse();
  } catch {
    return [];
  }
}

/** The staging folders in `folder` (real folders of the staging name; symlinks are not followed). */
function listStages(folder) {
  let names;
  try {
    names = fs.readdirSync(folder);
  } catch {
    return [];
  }
  return names.filter(isStageName).map((n) => path.join(folder, n)).filter((p) => {
    try {
      return fs.lstatSync(p).isDirectory();
    } catch {
      return false;
    }
  });
}

/**
 * rmdir of a folder just emptied. On Windows a file that another process
 * still has open (another call looking at this one's staging folder) stays
 * listed until that process closes it, so the folder is not empty yet for a
 * moment: there the removal is tried again a few times, 10 ms apart.
 */
function removeEmptiedFolder(folder) {
  for (let attempt = 1; ; attempt++) {
    try {
      fs.rmdirSync(folder);
      return;
    } catch (err) {
      if (process.platform !== 'win32' || attempt >= 10 || !['ENOTEMPTY', 'EBUSY', 'EPERM'].includes(err.code)) throw err;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10);
    }
  }
}

/**
 * Removes a staging folder: its files and symlinks (never followed), the
 * folders the call made in it for regions (one level), then the folder.
 * Whatever cannot be removed is left; returns the first error, if any.
 * @returns {Error|null}
 */
function removeStage(stage) {
  let first = null;
  const note = (err) => {
    if (!first && err.code !== 'ENOENT') first = err;
  };
  const emptyFolder = (folder, depth) => {
    let names;
    try {
      names = fs.readdirSync(folder);
    } catch (err) {
      note(err);
      return;
    }
    for (const name of names) {
      const file = path.join(folder, name);
      try {
        if (!fs.lstatSync(file).isDirectory()) fs.unlinkSync(file);
        else if (depth > 0) {
          emptyFolder(file, depth - 1);
          removeEmptiedFolder(file);
        }
      } catch (err) {
        note(err);
      }
    }
  };
  emptyFolder(stage, 1);
  try {
    removeEmptiedFolder(stage);
  } catch (err) {
    note(err);
  }
  return first;
}

/**
 * The warning about a staging folder that removeStage() could not remove
 * (`err`, its error) once the call's work is `done` ("every file is
 * complete"): the folder, the reason and the command that removes it.
 */
function stageLeftWarning(stage, err, done) {
  return `${done}, but ${stageLeftText(stage, err)}`;
}

function stageLeftText(stage, err) {
  return notRemovedText(`the folder for unfinished files ${stage}`, err, path.dirname(stage));
}

/**
 * After a call failed with `err`: removes its staging folder, if it made
 * one, unless a publish that could not be taken back keeps its journal
 * there for `mtsession clean`. Where the folder cannot be removed either,
 * the call's own error (an MtsError) says so, with the folder, the reason
 * and the command that removes it. Another error (a cancel's reason, as the
 * caller gave it) is left as it is: the next call into the folder names
 * what is left. Returns `err`.
 * @param {string | null} stage
 * @param {unknown} err
 */
function removeStageAfterFailure(stage, err) {
  if (!stage || hasJournal(stage)) return err;
  const left = removeStage(stage);
  if (left && err instanceof MtsError) err.message += `; ${stageLeftText(stage, left)}`;
  return err;
}

/**
 * The folders a call creates, so that it can remove them again, when empty,
 * after a failure or a cancel.
 */
class CreatedFolders {
  constructor() {
    /** @type {string[]} in the order they were created */
    this.folders = [];
  }

  /**
   * Makes `folder` (and its missing parents); returns whether it was missing.
   * Throws the file system's error when it cannot, or ENOTDIR when the path is not a folder.
   */
  ensure(folder) {
    let st = null;
    try {
      st = fs.statSync(folder);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    if (st) {
      if (!st.isDirectory()) throw Object.assign(new Error('not a folder'), { code: 'ENOTDIR' });
      return false;
    }
    const first = fs.mkdirSync(folder, { recursive: true });
    if (first === undefined) return false;
    // mkdir -p created `first` and every folder below it down to `folder`.
    const chain = [];
    for (let f = path.resolve(folder); ; f = path.dirname(f)) {
      chain.unshift(f);
      if (f === path.resolve(first) || f === path.dirname(f)) break;
    }
    this.folders.push(...chain);
    return true;
  }

  /** Removes the created folders that are empty, innermost first. */
  removeEmpty() {
    for (const f of [...this.folders].reverse()) {
      try {
        fs.rmdirSync(f);
      } catch {
        // not empty (or gone): left as it is
      }
    }
    this.folders = [];
  }
}

/** Whether anything has the name `p`, a symlink included (dangling or not). */
function lexists(p) {
  try {
    fs.lstatSync(p);
    return true;
  } catch (err) {
    return err.code !== 'ENOENT';
  }
}

module.exports = {
  OWNER_NAME, noteCreatedFolders, createdFolders, lexists, createStage, removeStage, removeStageAfterFailure, stageLeftWarning, listStages, stageInUse, readOwner, CreatedFolders,
};
