// UTF-8 text cut to fit a field of a fixed number of bytes: the session
// name in the log, the bext chunk's text fields and cleaned file names all
// have one, and a cut inside a character would leave bytes that are not text.
'use strict';

/** Bytes of UTF-8 for code point `cp`; a lone surrogate is written as U+FFFD, 3 bytes, as Buffer does. */
function utf8Bytes(cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  return cp < 0x10000 ? 3 : 4;
}

/**
 * The longest start of `text` that is at most `maxBytes` bytes of UTF-8, cut
 * at a character boundary. Only the characters that fit, and the one after
 * them, are looked at, however long the text.
 */
function cutToBytes(text, maxBytes) {
  let bytes = 0;
  let end = 0;
  while (end < text.length) {
    const cp = /** @type {number} */ (text.codePointAt(end));
    bytes += utf8Bytes(cp);
    if (bytes > maxBytes) break;
    end += cp > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

module.exports = { cutToBytes };
