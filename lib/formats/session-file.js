// Reads the header block of a session file and the wave header it holds.
// Every session file starts with a 32,768-byte header block that holds the
// same 512-byte wave header at offset 0 and again at 32,256 (so that its
// "data" chunk header is the last eight bytes before the sample data at
// 32,768). Used to check a session against its log, to recover a session
// whose log is missing or wrong, and to verify and repair both copies.
'use strict';
const { HEADER_BLOCK_BYTES, MAX_SESSION_CHANNELS } = require('./geometry');

/** The wave header that the header block holds twice. */
const WAVE_HEADER_BYTES = 512;
/** Offset of the second copy: its last 8 bytes ("data" + size) end at the sample data. */
const SECOND_HEADER_OFFSET = HEADER_BLOCK_BYTES - WAVE_HEADER_BYTES;
/** Offset of the RIFF size field within a wave header. */
const RIFF_SIZE_OFFSET = 4;
/** Offset of "data" within a wave header, and of its size field. */
const DATA_TAG_OFFSET = 504;
const DATA_SIZE_OFFSET = 508;

/**
 * @typedef {object} SessionFileHeader
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} bitsPerSample
 * @property {number} dataBytes data chunk size announced by the header
 * @property {'first'|'second'} copy which copy of the header was used
 */

/**
 * Parses one 512-byte wave header; null when it is not a session file's header.
 * @param {Buffer} h
 */
function parseWaveHeader(h) {
  if (h.length < WAVE_HEADER_BYTES) return null;
  if (h.toString('latin1', 0, 4) !== 'RIFF' || h.toString('latin1', 8, 16) !== 'WAVEfmt ') return null;
  if (h.readUInt16LE(20) !== 1) return null;
  const channels = h.readUInt16LE(22);
  const sampleRate = h.readUInt32LE(24);
  const blockAlign = h.readUInt16LE(32);
  const bitsPerSample = h.readUInt16LE(34);
  if (channels < 1 || channels > MAX_SESSION_CHANNELS || sampleRate < 1 || bitsPerSample !== 32 || blockAlign !== 4 * channels) return null;
  if (h.toString('latin1', DATA_TAG_OFFSET, DATA_TAG_OFFSET + 4) !== 'data') return null;
  return { channels, sampleRate, bitsPerSample, dataBytes: h.readUInt32LE(DATA_SIZE_OFFSET) };
}

/**
 * The first 32,768 bytes of an open session file, its header block (fewer
 * when the file is shorter).
 * @param {import('node:fs/promises').FileHandle} fh
 * @returns {Promise<Buffer>}
 */
async function readHeaderBlock(fh) {
  const buf = Buffer.alloc(HEADER_BLOCK_BYTES);
  const { bytesRead } = await fh.read(buf, 0, HEADER_BLOCK_BYTES, 0);
  return buf.subarray(0, bytesRead);
}

/**
 * Both copies of the wave header in a header block, each parsed, or null
 * where it is unreadable (the second is missing from a block cut short).
 * @param {Buffer} block
 */
function headerCopies(block) {
  return {
    first: parseWaveHeader(block.subarray(0, WAVE_HEADER_BYTES)),
    second: block.length >= HEADER_BLOCK_BYTES ? parseWaveHeader(block.subarray(SECOND_HEADER_OFFSET)) : null,
  };
}

/**
 * The session file's header as a header block gives it. The second copy is
 * the one that a RIFF reader uses, so it wins when both are readable.
 * @param {Buffer} block
 * @returns {SessionFileHeader|null}
 */
function sessionFileHeader(block) {
  const { first, second } = headerCopies(block);
  if (second) return { ...second, copy: 'second' };
  return first ? { ...first, copy: 'first' } : null;
}

module.exports = {
  parseWaveHeader, readHeaderBlock, headerCopies, sessionFileHeader, WAVE_HEADER_BYTES, SECOND_HEADER_OFFSET, RIFF_SIZE_OFFSET, DATA_SIZE_OFFSET,
};
