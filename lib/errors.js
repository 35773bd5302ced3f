// The error type of the package. Every error that a caller can cause or meet
// (a bad option, an unsupported WAV file, an unreadable session, a refusal of
// the native engine) is an MtsError with a stable `code`; the CLI prints its
// message as one line and chooses the exit code from `usage`.
'use strict';

/**
 * Stable error codes, each with what it means. README.md lists the same.
 * @type {Record<string, string>}
 */
const CODES = {
  ERR_MTS_INVALID_ARG: 'an option or argument has a value that is not accepted',
  ERR_MTS_IO: 'a file or folder could not be read, created or written',
  ERR_MTS_NOT_WAV: 'a track is not a RIFF/WAVE file',
  ERR_MTS_WAV_UNSUPPORTED: 'a track is a WAV file in a format that cannot go into a session (float, 8-bit, compressed, big-endian)',
  ERR_MTS_WAV_MALFORMED: 'a track is damaged: a chunk is cut short, its fmt chunk is missing or inconsistent',
  ERR_MTS_TRACKS: 'the tracks do not fit together (mixed sample rates, too many channels or tracks, no audio)',
  ERR_MTS_EXISTS: 'a file that would be written already exists, or another running call of this process writes it; nothing was written',
  ERR_MTS_REPAIR: 'a session cannot be repaired (or a repair undone) safely; nothing was changed',
  ERR_MTS_UNFINISHED: 'a folder holds the work of a run that was interrupted while it put its files in place; `mtsession clean <folder>` finishes it',
  ERR_MTS_NO_SPACE: 'the target file system has less free space than the job would write; nothing was written',
  ERR_MTS_NOT_SESSION: 'a folder holds no readable session: no valid SE_LOG.BIN and no session files to recover from',
  ERR_MTS_WINDOW: 'the requested time window cannot be extracted (empty, past the end, or longer than a channel file can hold)',
  ERR_MTS_NATIVE_MISSING: 'the native add-ons are not built',
  ERR_MTS_OPEN: 'the engine could not open a file, or a file it was to read is not a regular file; `paths` lists missing session files',
  ERR_MTS_READ: 'the engine could not read a file (a failing card or disk); the message names the file, the byte and the reason',
  ERR_MTS_WRITE: 'the engine could not write, reserve or close an output file (a full disk, for example)',
  ERR_MTS_LIMIT: 'the engine refused a value outside its limits',
  ERR_MTS_NATIVE: 'the native engine refused the call or failed for another reason',
  ERR_MTS_WORKER: 'the worker thread that runs the engine stopped unexpectedly',
};

/** The codes of mistakes in the call itself; see MtsError#usage. */
const USAGE_CODES = ['ERR_MTS_INVALID_ARG', 'ERR_MTS_WINDOW'];

class MtsError extends Error {
  /**
   * @param {keyof typeof CODES} code
   * @param {string} message
   * @param {{ cause?: unknown, path?: string }} [extra]
   */
  constructor(code, message, extra = {}) {
    super(message, extra.cause === undefined ? undefined : { cause: extra.cause });
    this.name = 'MtsError';
    this.code = code;
    if (extra.path !== undefined) this.path = extra.path;
  }

  /**
   * Whether the error is a mistake in the call itself (CLI exit code 2): a
   * value that is not accepted, or a time window that the session cannot
   * give (empty, past the end, too long, markers it does not have), which
   * other --from, --to or --by-markers mend.
   */
  get usage() {
    return USAGE_CODES.includes(this.code);
  }
}

/** An ERR_MTS_INVALID_ARG error. */
function invalidArg(message) {
  return new MtsError('ERR_MTS_INVALID_ARG', message);
}

/** Turns a Node.js file-system error into an ERR_MTS_IO error that names the file. */
function ioError(err, what, file) {
  const reason = err && err.code === 'ENOENT' ? 'no such file or folder'
    : err && err.code === 'EACCES' ? 'permission denied'
      : err && err.code === 'EISDIR' ? 'is a folder'
        : err && err.code === 'ENOTDIR' ? 'a part of the path is not a folder'
          : err && err.code === 'ENOSPC' ? 'no space left on the device'
            : err && err.code === 'EIO' ? 'EIO: input/output error (the card or disk may be failing)'
              : err && err.code === 'EROFS' ? 'the file system is read-only'
                : err && err.code === 'EEXIST' ? 'a file of that name exists already'
                  : err && err.code === 'ELOOP' ? 'it is a symlink, which is not followed'
                    : (err && err.message) || String(err);
  return new MtsError('ERR_MTS_IO', `${what} ${file}: ${reason}`, { cause: err, path: file });
}

module.exports = { MtsError, CODES, invalidArg, ioError };
