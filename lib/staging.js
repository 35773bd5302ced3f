// Where a call writes until it has finished. Each build or extraction gets a
// staging folder of its own (see lib/unfinished-build.js for its name) inside
// the folder it writes to; the engine writes only there, so everything in it
// was created by this call, and a failed or cancelled call removes that
// folder's files and nothing else. A finished call moves each file to its
// final name in a way that cannot replace a file that exists, so two calls
// aimed at one folder, or a file that appears meanwhile, lose nothing.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { STAGE_PREFIX, STAGE_RANDOM_CHARS } = require('./unfinished-build');

/**
 * Errors of link() that mean the file system has no hard links (FAT and
 * exFAT, as on recorders' cards, give EPERM; others ENOTSUP or EOPNOTSUPP).
 */
const NO_HARD_LINKS = new Set(['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'ENOSYS', 'EXDEV']);

/** fs.linkSync, replaceable by tests that need a file system without hard links. */
let linkSync = fs.linkSync;

/** Uses `fn` instead of fs.linkSync; no argument restores it. */
function setLinkForTesting(fn) {
  linkSync = fn || fs.linkSync;
}

/** Creates a new, empty staging folder inside `folder`; returns its path. */
function createStage(folder) {
  for (;;) {
    const random = crypto.randomBytes(8).readBigUInt64LE().toString(36).padStart(STAGE_RANDOM_CHARS, '0');
    const stage = path.join(folder, STAGE_PREFIX + random.slice(-STAGE_RANDOM_CHARS));
    try {
      fs.mkdirSync(stage);
      return stage;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
  }
}

/**
 * Removes a staging folder: its files and symlinks (never followed; the
 * engine makes only regular files there) and then the folder. Whatever
 * cannot be removed is left.
 */
function removeStage(stage) {
  let names;
  try {
    names = fs.readdirSync(stage);
  } catch {
    return;
  }
  for (const name of names) {
    const file = path.join(stage, name);
    try {
      if (!fs.lstatSync(file).isDirectory()) fs.unlinkSync(file);
    } catch {
      // gone already, or not ours to force
    }
  }
  try {
    fs.rmdirSync(stage);
  } catch {
    // not empty: something was put there that is not a file
  }
}

/** Gives `from` the name `to` without replacing a file of that name; returns how. */
function moveNoReplace(from, to) {
  try {
    linkSync(from, to);
    return 'link';
  } catch (err) {
    if (!NO_HARD_LINKS.has(err.code)) throw err;
  }
  // No hard links: claim the final name with an empty file created
  // exclusively (fails when the name is taken), then rename over that file,
  // which is now this call's own.
  fs.closeSync(fs.openSync(to, 'wx'));
  try {
    fs.renameSync(from, to);
  } catch (err) {
    fs.rmSync(to, { force: true });
    throw err;
  }
  return 'rename';
}

/**
 * Moves finished files to their final names, all or none: when one final
 * name is taken (err.code "EEXIST", err.path the name) or a move fails, the
 * names given so far are taken back and the staged files stay where they
 * are, for the caller to remove with the staging folder.
 * @param {{ from: string, to: string }[]} moves
 */
function publish(moves) {
  const done = [];
  try {
    for (const m of moves) {
      const { ino, dev } = fs.lstatSync(m.from);
      const how = moveNoReplace(m.from, m.to);
      done.push({ ...m, ino, dev, how });
    }
  } catch (err) {
    for (const d of done.reverse()) takeBack(d);
    throw err;
  }
  for (const d of done) if (d.how === 'link') fs.rmSync(d.from, { force: true });
}

/** Undoes one move of publish(): only if the final name is still the staged file. */
function takeBack({ from, to, ino, dev, how }) {
  try {
    const st = fs.lstatSync(to);
    if (st.ino !== ino || st.dev !== dev) return;
    if (how === 'rename') fs.renameSync(to, from);
    else fs.unlinkSync(to);
  } catch {
    // the final name is gone or cannot be taken back; it is left as it is
  }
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
module.exports = { lexists, createStage, removeStage, publish, CreatedFolders, setLinkForTesting };
