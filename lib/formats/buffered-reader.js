// Reads small pieces of an open file through a buffer filled by large reads,
// for walks over a file's headers that look at a few bytes at a time (the
// chunks of a WAV file): a piece that the buffer holds costs no read, so a
// walk over n bytes of headers makes about n / READ_BYTES reads, not one per
// header.
'use strict';

/** Bytes asked for per read: some eight thousand empty chunk headers, and little to waste when only one is needed. */
const READ_BYTES = 64 * 1024;

class BufferedReader {
  /** @param {import('node:fs/promises').FileHandle} fh */
  constructor(fh) {
    this.fh = fh;
    /** The file offset of buffer[0]. */
    this.start = 0;
    this.buffer = Buffer.alloc(0);
  }

  /**
   * Up to `length` bytes of the file from `offset`, fewer only where the file
   * ends. A returned buffer stays as it is: the reader never writes into a
   * buffer it has handed out a piece of.
   * @param {number} offset
   * @param {number} length
   * @returns {Promise<Buffer>}
   */
  async read(offset, length) {
    const held = this.buffered(offset, length);
    if (held) return held;
    await this.fill(offset, length);
    return this.buffer.subarray(0, Math.min(length, this.buffer.length));
  }

  /**
   * The `length` bytes from `offset` when the buffer holds them all, else
   * null: a walk takes what is there without waiting, and reads only for
   * the rest.
   * @param {number} offset
   * @param {number} length
   * @returns {Buffer|null}
   */
  buffered(offset, length) {
    const from = offset - this.start;
    if (from < 0 || from + length > this.buffer.length) return null;
    return this.buffer.subarray(from, from + length);
  }

  /** Fills a new buffer from `offset` with at least `length` bytes, unless the file ends first. */
  async fill(offset, length) {
    const buffer = Buffer.alloc(Math.max(length, READ_BYTES));
    let done = 0;
    do {
      const { bytesRead } = await this.fh.read(buffer, done, buffer.length - done, offset + done);
      if (bytesRead === 0) break;
      done += bytesRead;
    } while (done < length);
    this.start = offset;
    this.buffer = buffer.subarray(0, done);
  }
}

module.exports = { BufferedReader, READ_BYTES };
