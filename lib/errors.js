// The error type of the package. Every error that a caller can cause or meet
// (a bad option, an unsupported WAV file, an unreadable session, a refusal of
// the native engine) is an MtsError with a stable `code`; the CLI prints its
// message as one line and chooses the exit code from `usage`.
'use strict';
const { errorCodes } = require('./engine-facts');

/**
 * Stable error codes, each with what it means, from the file the engine takes
 * its codes from too (src/shared/engine-facts.json). README.md lists the same.
 * @type {Record<string, string>}
 */
const CODES = errorCodes;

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
