// Names and recognition of unfinished work. A build or an extraction writes
// inside a folder of its own, named ".mts-unfinished-xxxxxx", and moves its
// files to their final names only when it has finished; so a call that was
// killed outright (SIGKILL, power loss) leaves that folder behind, and
// readSessionLog reports a session found in one as an unfinished build
// instead of taking it for a recording cut off by power loss.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { cleanCommand } = require('./clean-command');

/** Every staging folder's name: this prefix and STAGE_RANDOM_CHARS letters or digits. */
const STAGE_PREFIX = '.mts-unfinished-';
const STAGE_RANDOM_CHARS = 6;
/** Bytes a staging folder adds to the paths the engine gets: "/" and its name. */
const STAGE_PATH_BYTES = 1 + STAGE_PREFIX.length + STAGE_RANDOM_CHARS;
/** The journal a staging folder holds from its commit point until its files are all in place (lib/files/publish.js). */
const JOURNAL_NAME = '.journal';
const STAGE_RE = new RegExp(`^${STAGE_PREFIX.replace(/\./g, '\\.')}[0-9a-z]{${STAGE_RANDOM_CHARS}}$`);

/** Whether `name` is the name of a staging folder. */
function isStageName(name) {
  return STAGE_RE.test(name);
}

/** Whether `folder` is a real folder (not a symlink) that holds a name `isBuildFile` accepts. */
function holdsBuildFiles(folder, isBuildFile) {
  try {
    if (!fs.lstatSync(folder).isDirectory()) return false;
    return fs.readdirSync(folder).some(isBuildFile);
  } catch {
    return false;
  }
}

/** Whether `stage` holds a journal: its call was killed (or is still busy) while it put its files in place. */
function hasJournal(stage) {
  try {
    fs.lstatSync(path.join(stage, JOURNAL_NAME));
    return true;
  } catch {
    return false;
  }
}

/**
 * Where an unfinished build is to be read, if `folder` is one or holds one:
 * the folder itself when it is a staging folder; a staging folder whose
 * publish was interrupted (some of the files may be in place already, the
 * rest are still in it); otherwise, when the folder holds neither a log nor
 * session files of its own, its most recent staging folder that holds a
 * build's files. Null when there is none.
 * @param {string} folder
 * @param {string[]} entries the names in `folder`
 * @param {(name: string) => boolean} isBuildFile whether a name is that of a session log or a session file
 * @returns {{ folder: string } | null}
 */
function findUnfinishedBuild(folder, entries, isBuildFile) {
  if (isStageName(path.basename(folder))) return { folder };
  const stages = entries.filter(isStageName).map((e) => path.join(folder, e));
  const interrupted = stages.find((p) => hasJournal(p) && holdsBuildFiles(p, isBuildFile));
  if (interrupted) return { folder: interrupted };
  if (entries.some(isBuildFile)) return null;
  const found = stages
    .filter((p) => holdsBuildFiles(p, isBuildFile))
    .map((p) => ({ folder: p, mtimeMs: fs.lstatSync(p).mtimeMs }))
    .sort((a, b) => b.mtimeMs - a.mtimeMs);
  return found.length ? { folder: found[0].folder } : null;
}

/** The problem readSessionLog reports for an unfinished build in `stage`. */
function unfinishedBuildProblem(stage) {
  return {
    code: 'build-unfinished',
    message: `an unfinished build: ${stage} holds a build that did not finish (it was interrupted, or it is still running); it is not a complete session (when no build is running, ${cleanCommand(path.dirname(stage))} finishes or removes it)`,
    file: stage,
  };
}

/**
 * Runs `read` on an unfinished build's folder and marks what it returns:
 * state "unfinished-build" and the problem first. A build that has written
 * nothing readable yet is refused in the same words.
 * @template T
 * @param {{ folder: string }} unfinished
 * @param {(folder: string) => Promise<T>} read
 */
async function readUnfinishedBuild(unfinished, read) {
  const problem = unfinishedBuildProblem(unfinished.folder);
  let info;
  try {
    info = await read(unfinished.folder);
  } catch (err) {
    if (err && err.code === 'ERR_MTS_NOT_SESSION') err.message = `${err.message}; ${problem.message}`;
    throw err;
  }
  info.state = 'unfinished-build';
  info.problems.unshift(problem);
  return info;
}

module.exports = { STAGE_PREFIX, STAGE_RANDOM_CHARS, STAGE_PATH_BYTES, JOURNAL_NAME, hasJournal, isStageName, findUnfinishedBuild, readUnfinishedBuild };
