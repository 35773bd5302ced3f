// UTF-8 text cut to fit a field of a fixed number of bytes: the session
// name in the log, the bext chunk's text fields and cleaned file names all
// have one, and a cut inside a character would leave bytes that are not text.
'use strict';

/** The longest start of `text` that is at most `maxBytes` bytes of UTF-8, cut at a character boundary. */
function cutToBytes(text, maxBytes) {
  let cut = text;
  while (Buffer.byteLength(cut) > maxBytes) cut = [...cut].slice(0, -1).join('');
  return cut;
}

module.exports = { cutToBytes };
