// Text cut to a number of UTF-8 bytes at a character boundary: the session
// name, the bext chunk's fields and cleaned file names are all cut this way.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { cutToBytes } = require('../lib/common/text-bytes');

/** The plain rule: the longest run of whole characters from the start whose UTF-8 fits. */
function referenceCut(text, maxBytes) {
  const chars = [...text];
  let n = chars.length;
  while (Buffer.byteLength(chars.slice(0, n).join('')) > maxBytes) n--;
  return chars.slice(0, n).join('');
}

test('text is cut at the last whole character that fits, for characters of 1 to 4 bytes', () => {
  const texts = [
    ['empty', ''],
    ['ASCII', 'Friday gig at the club'],
    ['2-byte characters', 'Überölé Übung'],
    ['3-byte characters', '€€€ 日本語の録音'],
    ['4-byte characters', '🎸🥁🎹🎤🎻'],
    ['a lone surrogate, written as 3 bytes', `ab\ud800cd\udc00ef`],
    ['mixed', 'a€🎸é b'],
  ];
  for (const [what, text] of texts) {
    for (let maxBytes = 0; maxBytes <= Buffer.byteLength(text) + 1; maxBytes++) {
      const cut = cutToBytes(text, maxBytes);
      assert.equal(cut, referenceCut(text, maxBytes), `${what}, ${maxBytes} bytes`);
      assert.ok(Buffer.byteLength(cut) <= maxBytes, `${what}, ${maxBytes} bytes: fits`);
    }
  }
});

test('a text of megabytes is cut to its first characters', () => {
  const cases = [
    ['1 MB of ASCII', 'x'.repeat(2 ** 20), 18, 'x'.repeat(18)],
    ['2 MB of 2-byte characters, cut inside one', 'é'.repeat(2 ** 20), 19, 'é'.repeat(9)],
    ['4 MB of 4-byte characters', '🎸'.repeat(2 ** 20), 200, '🎸'.repeat(50)],
    ['a short text in a large field', 'Friday gig', 2 ** 20, 'Friday gig'],
  ];
  for (const [what, text, maxBytes, want] of cases) assert.equal(cutToBytes(text, maxBytes), want, what);
});
