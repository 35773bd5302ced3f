// Broadcast Wave time stamps for channel files. A "bext" chunk carries the
// sample position of the file's first sample in the recording (its time
// reference), so that tracks cut from different windows line up in a DAW.
// The chunk is appended after the data chunk (and its pad byte) and the RIFF
// size is raised by what was added: the 44-byte header that the engine wrote
// and the audio bytes are never rewritten.
'use strict';
const fs = require('node:fs');
const { ioError, MtsError } = require('../common/errors');
const { cutToBytes } = require('../common/text-bytes');
const { openForUpdate } = require('../files/regular-file');

/** Where an RF64 file's 64-bit RIFF size lies: in its ds64 chunk, which follows "RF64", 0xFFFFFFFF and "WAVE". */
const RF64_RIFF_SIZE_OFFSET = 20;
/** The fixed part of a version 1 bext chunk body, without coding history. */
const BEXT_BODY_BYTES = 602;
/** The chunk as appended: its 8-byte header and the body (even, so no pad byte). */
const BEXT_CHUNK_BYTES = 8 + BEXT_BODY_BYTES;
/** Offsets within the bext body. */
const FIELD = {
  description: [0, 256],
  originator: [256, 32],
  originatorReference: [288, 32],
  originationDate: [320, 10],
  originationTime: [330, 8],
  timeReferenceLow: 338,
  timeReferenceHigh: 342,
  version: 346,
};

/**
 * The bext chunk, header included.
 * @param {{ timeReference: number, description?: string, originator?: string, originatorReference?: string, originationDate?: string, originationTime?: string }} fields
 */
function bextChunk(fields) {
  const t = fields.timeReference;
  if (!Number.isSafeInteger(t) || t < 0) throw new RangeError(`timeReference must be a whole number of samples ≥ 0 (got ${t})`);
  const chunk = Buffer.alloc(BEXT_CHUNK_BYTES);
  chunk.write('bext', 0, 'latin1');
  chunk.writeUInt32LE(BEXT_BODY_BYTES, 4);
  const body = chunk.subarray(8);
  const text = (name, value) => {
    const [offset, bytes] = FIELD[name];
    // Fixed-size text fields: UTF-8 cut at a character boundary, zero-filled.
    body.write(cutToBytes(String(value || ''), bytes), offset, bytes, 'utf8');
  };
  text('description', fields.description);
  text('originator', fields.originator === undefined ? 'mtsession' : fields.originator);
  text('originatorReference', fields.originatorReference);
  text('originationDate', fields.originationDate);
  text('originationTime', fields.originationTime);
  body.writeUInt32LE(t % 2 ** 32, FIELD.timeReferenceLow);
  body.writeUInt32LE(Math.floor(t / 2 ** 32), FIELD.timeReferenceHigh);
  body.writeUInt16LE(1, FIELD.version);
  return chunk;
}

/**
 * Appends a bext chunk to a complete WAV file whose last chunk is its data
 * chunk (as the engine writes channel files), and raises the RIFF size.
 * @param {string} file
 * @param {{ timeReference: number, description?: string, originator?: string, originationDate?: string, originationTime?: string }} fields
 * @returns {number} bytes appended
 */
function appendBext(file, fields) {
  return appendChunks(file, [bextChunk(fields)]);
}

/**
 * Appends whole chunks (each of even size, header included) to a complete
 * WAV file (or RF64 file) whose last chunk is its data chunk, and raises the RIFF size. A
 * data chunk of odd size gets its pad byte first if it has none. Refuses a
 * file whose RIFF size does not match its length, so nothing is appended
 * to a file that is not what this expects.
 * @param {string} file
 * @param {Buffer[]} chunks
 * @returns {number} bytes appended
 */
function appendChunks(file, chunks) {
  const fd = openForChunks(file);
  try {
    return appendChunksFd(fd, file, chunks);
  } finally {
    fs.closeSync(fd);
  }
}

/** Opens a WAV file to have chunks appended (read and write, where it is). */
function openForChunks(file) {
  return openForUpdate(file, 'cannot add a time stamp to');
}

/**
 * appendChunks() on a descriptor open for reading and writing; `file` names
 * it in errors.
 * @param {number} fd
 * @param {string} file
 * @param {Buffer[]} chunks
 * @returns {number} bytes appended
 */
function appendChunksFd(fd, file, chunks) {
  const chunk = Buffer.concat(chunks);
  try {
    const head = Buffer.alloc(28);
    const size = fs.fstatSync(fd).size;
    const got = fs.readSync(fd, head, 0, head.length, 0);
    const form = got >= 12 ? head.toString('latin1', 0, 4) : '';
    // An RF64 file keeps its RIFF size in its ds64 chunk, as 64 bits.
    const rf64 = form === 'RF64' && got === head.length && head.toString('latin1', 12, 16) === 'ds64';
    if ((form !== 'RIFF' && !rf64) || head.toString('latin1', 8, 12) !== 'WAVE') {
      throw new MtsError('ERR_MTS_IO', `${file}: not a WAV file; no time stamp was added`, { path: file });
    }
    const riffSize = rf64 ? Number(head.readBigUInt64LE(RF64_RIFF_SIZE_OFFSET)) : head.readUInt32LE(4);
    let end = size;
    let pad = Buffer.alloc(0);
    if (riffSize + 8 === size + 1 && size % 2 === 1) {
      // The RIFF size already counts a pad byte that is not there yet.
      pad = Buffer.alloc(1);
    } else if (riffSize + 8 !== size) {
      throw new MtsError('ERR_MTS_IO', `${file}: its RIFF size (${riffSize}) does not match its length (${size}); no time stamp was added`, { path: file });
    } else if (size % 2 === 1) {
      pad = Buffer.alloc(1);
    }
    const added = Buffer.concat([pad, chunk]);
    if (!rf64 && end + added.length - 8 > 0xffffffff) throw new MtsError('ERR_MTS_IO', `${file}: no room for a time stamp within a 4 GB WAV file`, { path: file });
    fs.writeSync(fd, added, 0, added.length, end);
    end += added.length;
    if (rf64) {
      const sizeField = Buffer.alloc(8);
      sizeField.writeBigUInt64LE(BigInt(end - 8), 0);
      fs.writeSync(fd, sizeField, 0, 8, RF64_RIFF_SIZE_OFFSET);
    } else {
      const sizeField = Buffer.alloc(4);
      sizeField.writeUInt32LE(end - 8, 0);
      fs.writeSync(fd, sizeField, 0, 4, 4);
    }
    return added.length;
  } catch (err) {
    if (err instanceof MtsError) throw err;
    throw ioError(err, 'cannot add a time stamp to', file);
  }
}

/**
 * Reads the bext chunk of a WAV file, or null when it has none.
 * @param {Buffer} buf the whole file
 * @returns {{ description: string, originator: string, originationDate: string, originationTime: string, timeReference: number, version: number }|null}
 */
function readBext(buf) {
  let off = 12;
  while (off + 8 <= buf.length) {
    const id = buf.toString('latin1', off, off + 4);
    const bytes = buf.readUInt32LE(off + 4);
    if (id === 'bext' && off + 8 + bytes <= buf.length) {
      const body = buf.subarray(off + 8, off + 8 + bytes);
      const text = (name) => {
        const [o, n] = FIELD[name];
        const f = body.subarray(o, o + n);
        const z = f.indexOf(0);
        return f.subarray(0, z < 0 ? n : z).toString('utf8');
      };
      return {
        description: text('description'),
        originator: text('originator'),
        originationDate: text('originationDate'),
        originationTime: text('originationTime'),
        timeReference: body.readUInt32LE(FIELD.timeReferenceLow) + body.readUInt32LE(FIELD.timeReferenceHigh) * 2 ** 32,
        version: body.readUInt16LE(FIELD.version),
      };
    }
    off += 8 + bytes + (bytes % 2);
  }
  return null;
}

/**
 * The time reference of a track's bext chunk, before or after its audio, or
 * null when it has none. Reads chunk headers only, stepping over the audio
 * as the probe found it; nothing follows streamed audio.
 * @param {string} file
 * @param {import('./wav-probe').WavInfo} probe
 * @returns {Promise<number|null>}
 */
async function readTimeReference(file, probe) {
  const fh = await fs.promises.open(file, 'r');
  try {
    const read = async (bytes, at) => {
      const buf = Buffer.alloc(bytes);
      const { bytesRead } = await fh.read(buf, 0, bytes, at);
      return buf.subarray(0, bytesRead);
    };
    let off = 12;
    while (off + 8 <= probe.fileBytes) {
      const h = await read(8, off);
      if (h.length < 8) return null;
      const id = h.toString('latin1', 0, 4);
      let size = h.readUInt32LE(4);
      if (off + 8 === probe.dataOffset) {
        if (probe.streamed) return null;
        // The size field, or for RF64 (0xFFFFFFFF) the ds64 size the probe used.
        if (size === 0xffffffff) size = probe.dataBytes;
      } else if (id === 'bext') {
        if (size < FIELD.version) return null;
        const t = await read(8, off + 8 + FIELD.timeReferenceLow);
        return t.length < 8 ? null : t.readUInt32LE(0) + t.readUInt32LE(4) * 2 ** 32;
      }
      off += 8 + size + (size % 2);
    }
    return null;
  } finally {
    await fh.close();
  }
}

module.exports = { appendBext, appendChunks, appendChunksFd, openForChunks, bextChunk, readBext, readTimeReference, BEXT_CHUNK_BYTES };
