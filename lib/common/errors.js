// The error type of the package. Every error that a caller can cause or meet
// (a bad option, an unsupported WAV file, an unreadable session, a refusal of
// the native engine) is an MtsError with a stable `code`; the CLI prints its
// message as one line and chooses the exit code from `usage`. A message can
// name options (optionText): the error then says which option it concerns
// (`option`), and the CLI has it name them as its flags (namingOptions).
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

/** The name of an option inside a message made with optionText. */
class OptionName {
  /**
   * @param {string} name the library's name of the option, e.g. "channels"
   * @param {unknown} [value] a value it is set to, said with it ("overwrite: true")
   */
  constructor(name, value) {
    this.name = name;
    this.value = value;
  }
}

/** Marks `name` (set to `value`, when given) as an option in an optionText message. */
function option(name, value) {
  return new OptionName(name, value);
}

/** An option as the library names it: its name, and the value when one is said. */
function libraryName(name, value) {
  return value === undefined ? name : `${name}: ${value}`;
}

/** What optionText() makes: the template's texts and, between them, its values. */
class OptionText {
  constructor(strings, values) {
    this.strings = strings;
    this.values = values;
  }
}

/**
 * A message that names options, as a tagged template:
 * optionText`${option('channels')}: no channel was given`. It reads as a
 * template literal would, each option by the library's name; an MtsError
 * made with it can also name them as another caller calls them. A value
 * that is an optionText itself is taken in part by part.
 * @returns {OptionText}
 */
function optionText(strings, ...values) {
  const out = [strings[0]];
  const kept = [];
  values.forEach((v, i) => {
    if (v instanceof OptionText) {
      out[out.length - 1] += v.strings[0];
      v.values.forEach((inner, k) => {
        kept.push(inner);
        out.push(v.strings[k + 1]);
      });
      out[out.length - 1] += strings[i + 1];
    } else {
      kept.push(v);
      out.push(strings[i + 1]);
    }
  });
  return new OptionText(out, kept);
}

/**
 * The text of an optionText message, each option named as `nameOf(name,
 * value)` gives it (by default as the library names it).
 * @param {OptionText} text
 * @param {(name: string, value?: unknown) => string} [nameOf]
 */
function renderText(text, nameOf = libraryName) {
  let out = text.strings[0];
  text.values.forEach((v, i) => {
    out += (v instanceof OptionName ? nameOf(v.name, v.value) : String(v)) + text.strings[i + 1];
  });
  return out;
}

class MtsError extends Error {
  /** @type {OptionText} */
  #text;

  /**
   * @param {keyof typeof CODES} code
   * @param {string | OptionText} message a text, or an optionText
   * @param {{ cause?: unknown, path?: string }} [extra]
   */
  constructor(code, message, extra = {}) {
    const text = message instanceof OptionText ? message : new OptionText([String(message)], []);
    super(renderText(text), extra.cause === undefined ? undefined : { cause: extra.cause });
    this.#text = text;
    this.name = 'MtsError';
    this.code = code;
    if (extra.path !== undefined) this.path = extra.path;
    const named = text.values.find((v) => v instanceof OptionName);
    // The option the error concerns: the first one its message names.
    if (named) this.option = named.name;
  }

  /**
   * The message with each option it names as `nameOf(name, value)` gives it
   * (the CLI: its flags); the message itself names them as the library does.
   * @param {(name: string, value?: unknown) => string} nameOf
   */
  namingOptions(nameOf) {
    const asGiven = renderText(this.#text);
    // A message changed since (more said after it) is given as it stands.
    return this.message === asGiven ? renderText(this.#text, nameOf) : this.message;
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

/** An ERR_MTS_INVALID_ARG error; `message` is a text or an optionText. */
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

module.exports = { MtsError, CODES, invalidArg, ioError, option, optionText, renderText, libraryName };
