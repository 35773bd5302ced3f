// Publishing a call's finished files: all or nothing, and on the medium
// before the call says done.
//
// The commit point is one file, the journal. A call that has written
// everything in its staging folder (lib/files/staging.js) first makes it durable
// (every staged file and folder fsynced; a file that the call's flush phase,
// lib/files/flush.js, wrote out and that is unchanged since is not fsynced
// again), then writes the journal: each move
// as a staged file, its identity (device and inode) and its final name. The
// journal is written under a temporary name, fsynced, renamed into place and
// the staging folder fsynced: from then on the set is decided. Each move is
// made so that it can be made again: a final name that holds the staged file
// is done; a file that a move replaces is first kept in the staging folder
// (.old-<n>). When every move is made, the destination folders are fsynced
// and the journal is removed; the rest of the staging folder goes after it,
// and a failure there is only a warning, since the set is complete.
//
// A call that fails while it moves takes back every move (restoring the files
// it replaced) and removes the journal, so each final name holds what it held
// before. A call killed while it moves leaves the journal behind, which every
// command that meets it reports, and finishPublish() (`mtsession clean`)
// completes; or, when a final name has meanwhile been taken by a file that is
// not this call's, takes back.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, ioError } = require('../common/errors');
const { removeStage, stageLeftWarning } = require('./staging');
const { cleanCommand, notRemovedText } = require('./clean-command');
const { JOURNAL_NAME, hasJournal } = require('./unfinished-build');
const { removeFileIfThere } = require('./remove-file');

const JOURNAL_VERSION = 1;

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

/** Called before each change publishing makes to the file system: a seam for tests that fail or stop it there. */
/** @type {(what: string, file: string) => void} */
let beforeChange = () => {};

/** Calls `fn(what, file)` before each change; no argument removes it. */
function setBeforeChangeForTesting(fn) {
  beforeChange = fn || (() => {});
}

/**
 * @typedef {object} JournalMove
 * @property {string} from the staged file, relative to the staging folder
 * @property {string} to its final name, relative to the folder that holds the staging folder
 * @property {string} id the staged file's device and inode
 * @property {string} old where a file it replaces is kept, relative to the staging folder
 */

/**
 * Moves a call's finished files from its staging folder to their final
 * names, all or none, and removes the staging folder. Without `replace`, no
 * final name that exists is replaced (the call fails with EEXIST, err.target
 * the name); with it, a regular file there is replaced (never a folder or a
 * symlink). Resolves with warnings about leftovers that could not be removed.
 * `flushed` is what the caller's flush phase wrote out (flushStaged); a
 * staged file it covers is not fsynced again.
 * @param {string} stage the call's staging folder
 * @param {{ from: string, to: string }[]} moves absolute paths; every `from` inside `stage`, every `to` inside its parent
 * @param {{ replace?: boolean, flushed?: { covers: (file: string) => boolean } | null }} [options]
 * @returns {string[]} warnings
 */
function publishStage(stage, moves, { replace = false, flushed = null } = {}) {
  const folder = path.dirname(stage);
  for (const m of moves) {
    if (!flushed || !flushed.covers(m.from)) fsyncFile(m.from);
  }
  for (const dir of new Set(moves.map((m) => path.dirname(m.from)))) fsyncFolder(dir);
  const journal = {
    version: JOURNAL_VERSION,
    replace,
    moves: moves.map((m, i) => ({
      from: path.relative(stage, m.from), to: path.relative(folder, m.to), id: identity(m.from).id, old: `.old-${i}`,
    })),
  };
  let since = Date.now();
  try {
    writeJournal(stage, journal);
    since = journalTime(stage);
    for (const e of journal.moves) applyMove(stage, e, replace, since);
    for (const dir of destinationFolders(folder, journal)) fsyncFolder(dir);
  } catch (err) {
    // Also when the journal itself could not be written: then there is nothing to take back but the journal.
    takeBackAll(stage, journal, since, err);
    throw err;
  }
  return retire(stage);
}

/**
 * Completes the publish that a killed call left in `stage`, or takes it back
 * when it cannot be completed; then removes the staging folder. Null when
 * the folder holds no journal.
 * @param {string} stage
 * @returns {{ outcome: 'finished'|'taken-back', files: string[], reason?: string, warnings: string[] } | null}
 */
function finishPublish(stage) {
  const journal = readJournal(stage);
  if (!journal) return null;
  const folder = path.dirname(stage);
  const since = journalTime(stage);
  const files = journal.moves.map((e) => path.join(folder, e.to));
  try {
    for (const e of journal.moves) applyMove(stage, e, journal.replace, since);
    for (const dir of destinationFolders(folder, journal)) fsyncFolder(dir);
  } catch (err) {
    takeBackAll(stage, journal, since, err);
    return { outcome: 'taken-back', files, reason: `${err.target || err.path || ''}: ${err.message}`, warnings: retire(stage) };
  }
  return { outcome: 'finished', files, warnings: retire(stage) };
}

/**
 * The error a failed publish gives its caller: naming the final name of the
 * move that failed (in `moveWords`), or the file or folder that could not be
 * written or flushed before the moves.
 */
function publishIoError(err, moveWords) {
  return err.target ? ioError(err, moveWords, err.target) : ioError(err, 'cannot write', err.path || 'a staged file');
}

/** The final names a staging folder's journal lists (absolute), or [] when it has none. */
function journalTargets(stage) {
  const journal = readJournal(stage);
  return journal ? journal.moves.map((e) => path.join(path.dirname(stage), e.to)) : [];
}

/**
 * Makes one move, so that making it again does nothing: the final name
 * holding the staged file is done. Throws the file system's error, with
 * `target` the final name.
 */
function applyMove(stage, e, replace, since) {
  const { from, to, old } = movePaths(stage, e);
  try {
    const t = identity(to);
    if (t && t.id === e.id) return;
    if (replace) {
      if (t) {
        if (!t.isFile) throw Object.assign(new Error('not a regular file; it is left as it is'), { code: 'ENOTFILE' });
        const kept = identity(old);
        if (!kept) keepOld(to, old);
        else if (kept.id !== t.id) throw Object.assign(new Error('a file appeared under this name while files were replaced'), { code: 'EEXIST' });
      }
      beforeChange('rename', to);
      fs.renameSync(from, to);
      return;
    }
    if (t) {
      if (!isPlaceholder(t, identity(from), e, since)) throw Object.assign(new Error('file already exists'), { code: 'EEXIST' });
      beforeChange('rename', to);
      fs.renameSync(from, to);
      return;
    }
    moveNoReplace(from, to);
  } catch (err) {
    err.target = to;
    throw err;
  }
}

/** Keeps the file that a move replaces, in the staging folder: a hard link, or a rename where there are none. */
function keepOld(to, old) {
  try {
    beforeChange('link', old);
    linkSync(to, old);
  } catch (err) {
    if (!NO_HARD_LINKS.has(err.code)) throw err;
    beforeChange('rename', old);
    fs.renameSync(to, old);
  }
}

/** Gives `from` the name `to` without replacing a file of that name. */
function moveNoReplace(from, to) {
  try {
    beforeChange('link', to);
    linkSync(from, to);
    return;
  } catch (err) {
    if (!NO_HARD_LINKS.has(err.code)) throw err;
  }
  // No hard links: claim the final name with an empty file created
  // exclusively (fails when the name is taken), then rename over that file,
  // which is now this call's own. The journal lets a later run recognise
  // such a placeholder left by a killed call.
  beforeChange('create', to);
  fs.closeSync(fs.openSync(to, 'wx'));
  try {
    beforeChange('rename', to);
    fs.renameSync(from, to);
  } catch (err) {
    removeFileIfThere(to);
    throw err;
  }
}

/**
 * Whether the file `t` under a final name is the empty placeholder that
 * moveNoReplace() makes: empty, made since the journal, and the staged file
 * still in the staging folder.
 */
function isPlaceholder(t, staged, e, since) {
  return t.isFile && t.size === 0n && staged !== null && staged.id === e.id && t.mtimeMs >= since - PLACEHOLDER_SLACK_MS;
}

/** FAT keeps modification times to 2 s. */
const PLACEHOLDER_SLACK_MS = 2000;

/**
 * Takes back every move of a journal, last first: a final name that holds
 * its staged file gets back the file it replaced, or loses the new one; a
 * kept old file goes back to its name. Removes the journal when all is
 * back. When something cannot be taken back, the journal stays and an
 * ERR_MTS_UNFINISHED error (caused by `cause`) says what to do.
 */
function takeBackAll(stage, journal, since, cause) {
  const failures = [];
  for (const e of [...journal.moves].reverse()) {
    const { from, to, old } = movePaths(stage, e);
    try {
      const t = identity(to);
      const kept = identity(old);
      if (t && t.id === e.id) {
        if (kept) fs.renameSync(old, to);
        else if (identity(from)?.id === e.id) fs.unlinkSync(to);
        else fs.renameSync(to, from);
      } else if (!t && kept) {
        fs.renameSync(old, to);
      } else if (t && !journal.replace && isPlaceholder(t, identity(from), e, since)) {
        fs.unlinkSync(to);
      }
    } catch (err) {
      failures.push(`${to}: ${err.message}`);
    }
  }
  if (failures.length === 0) {
    try {
      for (const dir of destinationFolders(path.dirname(stage), journal)) fsyncFolder(dir);
      removeFileIfThere(path.join(stage, JOURNAL_NAME));
      removeFileIfThere(path.join(stage, `${JOURNAL_NAME}.new`));
      return;
    } catch (err) {
      failures.push(`${stage}: ${err.message}`);
    }
  }
  throw new MtsError('ERR_MTS_UNFINISHED', `${cause && cause.message ? `${cause.message}; ` : ''}the files published so far could not all be taken back (${failures.join('; ')}); run ${cleanCommand(path.dirname(stage))} to finish or take back the publish`, { cause, path: path.dirname(stage) });
}

/** Removes the journal and then the staging folder; returns warnings about what could not be removed. */
function retire(stage) {
  try {
    beforeChange('unlink', path.join(stage, JOURNAL_NAME));
    removeFileIfThere(path.join(stage, JOURNAL_NAME));
  } catch (err) {
    return [`every file is complete, but ${notRemovedText(path.join(stage, JOURNAL_NAME), err, path.dirname(stage))}`];
  }
  let err;
  try {
    beforeChange('remove', stage);
    err = removeStage(stage);
  } catch (thrown) {
    err = thrown;
  }
  return err ? [stageLeftWarning(stage, err, 'every file is complete')] : [];
}

/** The absolute paths of one journal move. */
function movePaths(stage, e) {
  return { from: path.join(stage, e.from), to: path.join(path.dirname(stage), e.to), old: path.join(stage, e.old) };
}

/** The folders the final names are in. */
function destinationFolders(folder, journal) {
  return [...new Set(journal.moves.map((e) => path.dirname(path.join(folder, e.to))))];
}

/** What identifies the file at `p` (never followed when a symlink), or null when there is none. */
function identity(p) {
  let st;
  try {
    st = fs.lstatSync(p, { bigint: true });
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  return { id: `${st.dev}:${st.ino}`, isFile: st.isFile(), size: st.size, mtimeMs: Number(st.mtimeMs) };
}

function writeJournal(stage, journal) {
  const temporary = path.join(stage, `${JOURNAL_NAME}.new`);
  beforeChange('create', temporary);
  const fd = fs.openSync(temporary, 'wx');
  try {
    fs.writeFileSync(fd, JSON.stringify(journal));
    fs.fsyncSync(fd);
  } catch (err) {
    throw named(err, temporary);
  } finally {
    fs.closeSync(fd);
  }
  beforeChange('rename', temporary);
  fs.renameSync(temporary, path.join(stage, JOURNAL_NAME));
  fsyncFolder(stage);
}

function journalTime(stage) {
  return fs.lstatSync(path.join(stage, JOURNAL_NAME)).mtimeMs;
}

/**
 * The journal in `stage`, or null when there is none. A journal whose moves
 * would reach outside the staging folder or its parent is refused: it was
 * not written by this program.
 */
function readJournal(stage) {
  let text;
  try {
    text = fs.readFileSync(path.join(stage, JOURNAL_NAME), 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  let journal;
  try {
    journal = JSON.parse(text);
  } catch {
    journal = null;
  }
  const inside = (p) => typeof p === 'string' && p !== '' && !path.isAbsolute(p) && !p.split(/[\\/]/).includes('..');
  const valid = journal && journal.version === JOURNAL_VERSION && typeof journal.replace === 'boolean' && Array.isArray(journal.moves)
    && journal.moves.every((e) => e && inside(e.from) && inside(e.to) && inside(e.old) && typeof e.id === 'string');
  if (!valid) {
    throw new MtsError('ERR_MTS_UNFINISHED', `${path.join(stage, JOURNAL_NAME)} is not a journal this program wrote; the folder ${stage} is left as it is`, { path: stage });
  }
  return journal;
}

/** `err` with `path` set to `file` where the call (on a descriptor) gave none, so that messages can name it. */
function named(err, file) {
  if (err && typeof err === 'object' && !err.path) err.path = file;
  return err;
}

/**
 * How a file is opened to be flushed: Windows flushes a file only through a
 * handle that may write it (FlushFileBuffers), hence r+ there.
 */
const FLUSH_OPEN_FLAGS = process.platform === 'win32' ? 'r+' : 'r';

/** fsync of a file's data and size. */
function fsyncFile(file) {
  const fd = fs.openSync(file, FLUSH_OPEN_FLAGS);
  try {
    fs.fsyncSync(fd);
  } catch (err) {
    throw named(err, file);
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * fsync of a folder, so that the names made in it last. Windows cannot open
 * a folder this way (its file systems keep names durable themselves), and a
 * few file systems refuse fsync on folders: both are taken as done.
 */
function fsyncFolder(folder) {
  if (process.platform === 'win32') return;
  const fd = fs.openSync(folder, 'r');
  try {
    fs.fsyncSync(fd);
  } catch (err) {
    if (!['EINVAL', 'ENOTSUP', 'EOPNOTSUPP'].includes(err.code)) throw named(err, folder);
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = {
  JOURNAL_NAME, publishStage, publishIoError, finishPublish, hasJournal, journalTargets, setLinkForTesting, setBeforeChangeForTesting, FLUSH_OPEN_FLAGS, fsyncFile, fsyncFolder,
};
