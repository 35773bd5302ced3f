// The channel files that an extraction writes: mono 24-bit WAV files of the
// canonical 44-byte header, 3 bytes per sample, a pad byte after odd data
// and, added afterwards, a bext chunk (lib/bext.js) and an iXML chunk
// (lib/ixml.js). Their sizes, the longest
// window one of them can hold, and the trimming of a file the engine wrote
// for whole seconds to the frames that are kept; lib/extract.js and
// lib/job-plan.js both work with these sizes.
'use strict';
const fs = require('node:fs');
const { ioError } = require('./errors');
const { HEADER_BYTES: CHANNEL_HEADER_BYTES } = require('./wav-header');
const { BEXT_CHUNK_BYTES } = require('./bext');
const { IXML_CHUNK_BYTES } = require('./ixml');

/** A 24-bit sample. */
const SAMPLE_BYTES = 3;
/** The RIFF size field sits after "RIFF" and counts every byte after itself. */
const RIFF_SIZE_OFFSET = 4;
const RIFF_PREAMBLE_BYTES = 8;
/** The data chunk's size field is the last word of the header. */
const DATA_SIZE_OFFSET = CHANNEL_HEADER_BYTES - 4;
/** What follows the data and its pad byte: the bext chunk, then the iXML chunk. */
const TRAILING_CHUNK_BYTES = BEXT_CHUNK_BYTES + IXML_CHUNK_BYTES;
/** The largest value of a 32-bit size field. */
const MAX_SIZE_FIELD = 0xffffffff;
/**
 * The RIFF size field is 32-bit and counts everything after its first 8
 * bytes: the rest of the header (36), the data, its pad byte when odd, and
 * the trailing chunks. The engine's own limit (data alone) is wider; a test checks
 * that this one lies within it.
 */
const MAX_WINDOW_SAMPLES = Math.floor((MAX_SIZE_FIELD - (CHANNEL_HEADER_BYTES - RIFF_PREAMBLE_BYTES) - 1 - TRAILING_CHUNK_BYTES) / SAMPLE_BYTES);

/** What the engine writes for a channel file of `sampleCount` samples, before trimming and the bext chunk: header, data and the pad byte after odd data. */
function engineFileBytes(sampleCount) {
  const dataBytes = sampleCount * SAMPLE_BYTES;
  return CHANNEL_HEADER_BYTES + dataBytes + (dataBytes % 2);
}

/** Length of a finished channel file of `frames` samples: header, data, pad byte, bext and iXML chunks. */
function channelFileBytes(frames) {
  return engineFileBytes(frames) + TRAILING_CHUNK_BYTES;
}

/**
 * The most that a channel file of `sampleCount` samples can take on disk at
 * once: the engine's file for whole seconds, then the trailing chunks and a pad byte.
 */
function engineFileBytesBound(sampleCount) {
  return CHANNEL_HEADER_BYTES + sampleCount * SAMPLE_BYTES + TRAILING_CHUNK_BYTES + 1;
}

/**
 * Cuts a channel file to `frames` samples and rewrites its two size fields:
 * data size = the data bytes; after odd data a zero pad byte, which the RIFF
 * size counts (RIFF size = 36 + data + pad), as the engine writes them.
 */
function trimChannelFile(file, frames) {
  const dataBytes = frames * SAMPLE_BYTES;
  const padBytes = dataBytes % 2;
  let fd;
  try {
    fd = fs.openSync(file, 'r+');
    fs.ftruncateSync(fd, CHANNEL_HEADER_BYTES + dataBytes + padBytes);
    if (padBytes) fs.writeSync(fd, Buffer.alloc(1), 0, 1, CHANNEL_HEADER_BYTES + dataBytes);
    const sizes = Buffer.alloc(4);
    sizes.writeUInt32LE(CHANNEL_HEADER_BYTES - RIFF_PREAMBLE_BYTES + dataBytes + padBytes, 0);
    fs.writeSync(fd, sizes, 0, 4, RIFF_SIZE_OFFSET);
    sizes.writeUInt32LE(dataBytes, 0);
    fs.writeSync(fd, sizes, 0, 4, DATA_SIZE_OFFSET);
  } catch (err) {
    throw ioError(err, 'cannot trim channel file', file);
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

module.exports = { CHANNEL_HEADER_BYTES, TRAILING_CHUNK_BYTES, MAX_WINDOW_SAMPLES, engineFileBytes, engineFileBytesBound, channelFileBytes, trimChannelFile };
