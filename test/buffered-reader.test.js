// The buffered reader that the WAV probe walks a file's chunks through:
// every piece is the file's bytes, and pieces close together cost one read.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { BufferedReader, READ_BYTES } = require('../lib/formats/buffered-reader');

/** A file handle over `bytes` that counts its reads and returns at most `most` bytes per read. */
function fakeHandle(bytes, most = Infinity) {
  const fh = {
    reads: 0,
    async read(buffer, offset, length, position) {
      fh.reads++;
      const n = Math.max(0, Math.min(length, most, bytes.length - position));
      if (n > 0) bytes.copy(buffer, offset, position, position + n);
      return { bytesRead: n, buffer };
    },
  };
  return fh;
}

test('each piece is the bytes of the file at its offset, fewer only where the file ends', async () => {
  const bytes = Buffer.from(Array.from({ length: 3 * READ_BYTES + 100 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));
  const requests = [
    [0, 12], [12, 8], [READ_BYTES - 4, 8], [READ_BYTES - 1, 5], [READ_BYTES + 3, 8],
    [10, 2 * READ_BYTES], [5, 1], [bytes.length - 3, 8], [bytes.length, 8], [bytes.length + 10, 8], [2 * READ_BYTES, 0],
  ];
  for (const most of [Infinity, 1000]) {
    const reader = new BufferedReader(fakeHandle(bytes, most));
    const kept = [];
    for (const [offset, length] of requests) {
      const piece = await reader.read(offset, length);
      const want = bytes.subarray(offset, offset + length);
      assert.ok(piece.equals(want), `at ${offset}, ${length} bytes, reads of at most ${most}`);
      kept.push([piece, Buffer.from(want)]);
    }
    // A piece handed out stays as it was while later reads refill the buffer.
    for (const [i, [piece, want]] of kept.entries()) assert.ok(piece.equals(want), `piece ${i} kept`);
  }
});

test('pieces within one read\'s bytes cost no further read; buffered() gives them without one', async () => {
  const bytes = Buffer.alloc(4 * READ_BYTES, 1);
  const fh = fakeHandle(bytes);
  const reader = new BufferedReader(fh);
  for (let off = 0; off + 8 <= bytes.length; off += 8) {
    const piece = reader.buffered(off, 8) || await reader.read(off, 8);
    assert.equal(piece.length, 8);
  }
  assert.equal(fh.reads, 4, 'one read per READ_BYTES of the walk');
  assert.equal(reader.buffered(0, 8), null, 'bytes before the buffer are not held');
  assert.equal(reader.buffered(4 * READ_BYTES - 4, 8), null, 'nor bytes past its end');
});
