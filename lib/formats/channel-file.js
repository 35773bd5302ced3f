// The channel files that an extraction writes: WAV files of one channel or
// of a stereo pair, of 24-bit integer samples (the default, a 44-byte
// header), 16-bit integer samples (the same header) or 32-bit float samples
// (WAVE_FORMAT_IEEE_FLOAT: a 58-byte header with an 18-byte fmt chunk and a
// fact chunk), a pad byte after odd data and, added afterwards, a bext chunk
// (lib/formats/bext.js) and an iXML chunk (lib/formats/ixml.js); a file that would pass the
// 4 GB limit of a WAV file is RF64, with a ds64 chunk after "WAVE" that
// holds the 64-bit sizes. Their layouts, added up from the parts that
// src/shared/engine-facts.json gives, as the engine's channel_format.h adds
// them (test/channel-formats.test.js checks the files by behaviour), their sizes, the longest window one of them can hold, and the
// trimming of a file the engine wrote for whole seconds to the frames that
// are kept; lib/jobs/extract.js and lib/jobs/job-plan.js both work with these sizes.
'use strict';
const fs = require('node:fs');
const { ioError, invalidArg } = require('../common/errors');
const { channelFile: cf } = require('../common/engine-facts');
const { HEADER_BYTES: CHANNEL_HEADER_BYTES } = require('./wav-header');
const { BEXT_CHUNK_BYTES } = require('./bext');
const { IXML_CHUNK_BYTES } = require('./ixml');
const { openForUpdate } = require('../files/regular-file');

/** A 24-bit sample. */
const SAMPLE_BYTES = cf.int24SampleBytes;
/** The RIFF size field sits after "RIFF" and counts every byte after itself. */
const RIFF_SIZE_OFFSET = 4;
const RIFF_PREAMBLE_BYTES = 8;
/** What follows the data and its pad byte: the bext chunk, then the iXML chunk. */
const TRAILING_CHUNK_BYTES = BEXT_CHUNK_BYTES + IXML_CHUNK_BYTES;
/** The largest value of a 32-bit size field. */
const MAX_SIZE_FIELD = 0xffffffff;

/**
 * The sample formats of channel files, as the engine's sample_format
 * argument names them ([bits, dither, seed]).
 * formatTag 1 = integer PCM, 3 = WAVE_FORMAT_IEEE_FLOAT.
 */
const SAMPLE_FORMATS = {
  int24: { bits: 24, sampleBytes: cf.int24SampleBytes, formatTag: cf.pcmFormatTag, engineBits: 24 },
  int16: { bits: 16, sampleBytes: cf.int16SampleBytes, formatTag: cf.pcmFormatTag, engineBits: 16 },
  float32: { bits: 32, sampleBytes: cf.float32SampleBytes, formatTag: cf.floatFormatTag, engineBits: 32 },
};

/**
 * @typedef {object} ChannelLayout
 * @property {'int24'|'int16'|'float32'} sampleFormat
 * @property {number} channels 1, or 2 for a stereo pair
 * @property {number} sampleBytes one channel's sample
 * @property {number} frameBytes one sample per channel
 * @property {number} headerBytes where the samples begin
 * @property {number} dataSizeOffset the data chunk's size field
 * @property {number|null} factOffset the fact chunk's sample count, for float
 * @property {boolean} rf64 an RF64 file: the 32-bit sizes hold 0xFFFFFFFF, the ds64 chunk the real ones
 */

/** The ds64 chunk of an RF64 file, after "WAVE": "ds64" + size, then 64-bit RIFF size, data size and frame count, and a table length of 0. */
const DS64_CHUNK_BYTES = cf.chunkHeaderBytes + cf.ds64BodyBytes;
const DS64 = { riffSize: cf.ds64RiffSizeOffset, dataSize: cf.ds64DataSizeOffset, frameCount: cf.ds64FrameCountOffset };
/** 12 = "RIFF" + size + "WAVE"; a chunk's ID and size come before its body. */
const { riffHeaderBytes: RIFF_HEADER_BYTES, chunkHeaderBytes: CHUNK_HEADER_BYTES } = cf;
/** 24 = "fmt " chunk (8 + 16). 26 = "fmt " chunk of a float file (8 + 16 + a zero extension size of 2). 12 = "fact" chunk (8 + the frame count). */
const PCM_FMT_CHUNK_BYTES = CHUNK_HEADER_BYTES + cf.pcmFmtBodyBytes;
const FLOAT_FMT_CHUNK_BYTES = CHUNK_HEADER_BYTES + cf.floatFmtBodyBytes;
const FACT_CHUNK_BYTES = CHUNK_HEADER_BYTES + cf.factBodyBytes;

/**
 * The layout of a channel file. Integer files: 12 = "RIFF" + size + "WAVE",
 * 24 = "fmt " chunk (8 + 16), 8 = "data" + size: 44 bytes. Float files:
 * 12, 26 = "fmt " chunk (8 + 16 + a zero extension size of 2), 12 = "fact"
 * chunk (8 + the frame count), 8 = "data" + size: 58 bytes.
 * RF64 files have the ds64 chunk (36 bytes) after "WAVE", the rest after it.
 * @param {string} [sampleFormat] 'int24' (default), 'int16' or 'float32'
 * @param {number} [channels] 1 (default) or 2
 * @param {boolean} [rf64]
 * @returns {ChannelLayout}
 */
function channelLayout(sampleFormat = 'int24', channels = 1, rf64 = false) {
  const f = SAMPLE_FORMATS[sampleFormat];
  if (!f) throw invalidArg(`sampleFormat must be one of ${Object.keys(SAMPLE_FORMATS).join(', ')} (got ${sampleFormat})`);
  const isFloat = f.formatTag === cf.floatFormatTag;
  const ds64 = rf64 ? DS64_CHUNK_BYTES : 0;
  const headerBytes = RIFF_HEADER_BYTES + ds64 +
    (isFloat ? FLOAT_FMT_CHUNK_BYTES + FACT_CHUNK_BYTES : PCM_FMT_CHUNK_BYTES) + CHUNK_HEADER_BYTES;
  return {
    sampleFormat, channels, sampleBytes: f.sampleBytes, frameBytes: f.sampleBytes * channels, headerBytes,
    dataSizeOffset: headerBytes - 4,
    factOffset: isFloat ? RIFF_HEADER_BYTES + ds64 + FLOAT_FMT_CHUNK_BYTES + CHUNK_HEADER_BYTES : null, rf64,
  };
}

/**
 * Whether a channel file of `frames` frames of `layout` passes the 4 GB
 * limit of a WAV file once its trailing chunks are added: its 32-bit RIFF
 * size counts everything after its first 8 bytes. The engine makes the same
 * decision from the bytes it is told follow the data (engineFormat below),
 * and test/channel-formats.test.js checks that both agree at the boundary.
 */
function passesWavLimit(frames, layout, trailingBytes = TRAILING_CHUNK_BYTES) {
  const dataBytes = frames * layout.frameBytes;
  return layout.headerBytes - RIFF_PREAMBLE_BYTES + dataBytes + (dataBytes % 2) + trailingBytes > MAX_SIZE_FIELD;
}

/** The layout of a channel file of `frames` frames: RF64 when it passes the WAV limit. */
function layoutFor(sampleFormat, channels, frames) {
  const plain = channelLayout(sampleFormat, channels);
  return passesWavLimit(frames, plain) ? channelLayout(sampleFormat, channels, true) : plain;
}

const MONO_24 = channelLayout();

/**
 * The longest window, in frames, of a plain WAV channel file of `layout`: the RIFF
 * size field is 32-bit and counts everything after its first 8 bytes: the
 * rest of the header, the data, its pad byte when odd, and the trailing
 * chunks. The engine's own limit (data alone) is wider; a test checks that
 * this one lies within it.
 */
function maxWindowFrames(layout = MONO_24) {
  return Math.floor((MAX_SIZE_FIELD - (layout.headerBytes - RIFF_PREAMBLE_BYTES) - 1 - TRAILING_CHUNK_BYTES) / layout.frameBytes);
}

/** The longest window of a mono 24-bit channel file. */
const MAX_WINDOW_SAMPLES = maxWindowFrames(MONO_24);

/** What the engine writes for a channel file of `frameCount` frames, before trimming and the bext chunk: header, data and the pad byte after odd data. */
function engineFileBytes(frameCount, layout = MONO_24) {
  const dataBytes = frameCount * layout.frameBytes;
  return layout.headerBytes + dataBytes + (dataBytes % 2);
}

/** Length of a finished channel file of `frames` frames: header, data, pad byte, bext and iXML chunks. */
function channelFileBytes(frames, layout = MONO_24) {
  return engineFileBytes(frames, layout) + TRAILING_CHUNK_BYTES;
}

/**
 * The most that a channel file of `frameCount` frames can take on disk at
 * once: the engine's file for whole seconds, then the trailing chunks and a pad byte.
 */
function engineFileBytesBound(frameCount, layout = MONO_24) {
  return layout.headerBytes + frameCount * layout.frameBytes + TRAILING_CHUNK_BYTES + 1;
}

/**
 * Cuts a channel file to `frames` frames and rewrites its size fields:
 * data size = the data bytes; after odd data a zero pad byte, which the RIFF
 * size counts (RIFF size = header - 8 + data + pad), as the engine writes
 * them; a float file's fact chunk = the frames. In an RF64 file the 64-bit
 * sizes of its ds64 chunk (the 32-bit ones stay 0xFFFFFFFF). Extending a
 * file (more frames than it holds) leaves holes that read as silence.
 * @param {string} file
 * @param {number} frames
 * @param {ChannelLayout} [layout]
 */
function trimChannelFile(file, frames, layout = MONO_24) {
  const fd = openForTrim(file);
  try {
    trimChannelFd(fd, file, frames, layout);
  } finally {
    fs.closeSync(fd);
  }
}

/** Opens a channel file to be trimmed or cut (read and write, where it is). */
function openForTrim(file) {
  return openForUpdate(file, 'cannot trim channel file');
}

/**
 * trimChannelFile() on a descriptor open for reading and writing; `file`
 * names it in errors.
 * @param {number} fd
 * @param {string} file
 * @param {number} frames
 * @param {ChannelLayout} [layout]
 */
function trimChannelFd(fd, file, frames, layout = MONO_24) {
  const dataBytes = frames * layout.frameBytes;
  const padBytes = dataBytes % 2;
  try {
    fs.ftruncateSync(fd, layout.headerBytes + dataBytes + padBytes);
    if (padBytes) fs.writeSync(fd, Buffer.alloc(1), 0, 1, layout.headerBytes + dataBytes);
    const riffSize = layout.headerBytes - RIFF_PREAMBLE_BYTES + dataBytes + padBytes;
    if (layout.rf64) {
      const sizes = Buffer.alloc(8);
      for (const [offset, value] of [[DS64.riffSize, riffSize], [DS64.dataSize, dataBytes], [DS64.frameCount, frames]]) {
        sizes.writeBigUInt64LE(BigInt(value), 0);
        fs.writeSync(fd, sizes, 0, 8, offset);
      }
    } else {
      const sizes = Buffer.alloc(4);
      sizes.writeUInt32LE(riffSize, 0);
      fs.writeSync(fd, sizes, 0, 4, RIFF_SIZE_OFFSET);
      sizes.writeUInt32LE(dataBytes, 0);
      fs.writeSync(fd, sizes, 0, 4, layout.dataSizeOffset);
      if (layout.factOffset !== null) {
        sizes.writeUInt32LE(frames, 0);
        fs.writeSync(fd, sizes, 0, 4, layout.factOffset);
      }
    }
  } catch (err) {
    throw ioError(err, 'cannot trim channel file', file);
  }
}

/** The bytes moved at once when a file's data is moved to its front. */
const MOVE_CHUNK_BYTES = 4 << 20;

/**
 * Cuts a channel file, open for reading and writing on `fd`, to frames lead
 * to lead + frames - 1 of its data: moves them to the front of the data,
 * chunk by chunk from the front (each chunk lands before where it was read,
 * so nothing is overwritten before it is read), then trims the file to them
 * as trimChannelFd() does. `file` names it in errors.
 * @param {number} fd
 * @param {string} file
 * @param {number} lead frames dropped from the front
 * @param {number} frames frames kept
 * @param {ChannelLayout} [layout]
 */
function cutChannelFd(fd, file, lead, frames, layout = MONO_24) {
  const buf = Buffer.allocUnsafe(MOVE_CHUNK_BYTES - (MOVE_CHUNK_BYTES % layout.frameBytes));
  const total = frames * layout.frameBytes;
  const from = layout.headerBytes + lead * layout.frameBytes;
  try {
    for (let done = 0; done < total;) {
      const want = Math.min(buf.length, total - done);
      const got = fs.readSync(fd, buf, 0, want, from + done);
      // Past what the engine wrote (a window beyond the file) is silence.
      buf.fill(0, got, want);
      fs.writeSync(fd, buf, 0, want, layout.headerBytes + done);
      done += want;
    }
  } catch (err) {
    throw ioError(err, 'cannot trim channel file', file);
  }
  trimChannelFd(fd, file, frames, layout);
}

module.exports = {
  CHANNEL_HEADER_BYTES, SAMPLE_BYTES, TRAILING_CHUNK_BYTES, MAX_WINDOW_SAMPLES, SAMPLE_FORMATS, DS64,
  channelLayout, layoutFor, passesWavLimit, maxWindowFrames, engineFileBytes, engineFileBytesBound, channelFileBytes, trimChannelFile,
  openForTrim, trimChannelFd, cutChannelFd,
};
