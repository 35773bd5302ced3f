// Session geometry: how a recording of C channels and T frames is laid out in
// session files, and the sizes that the session log and the file headers
// carry. The native builder derives the same values; the JavaScript layer
// needs them to choose the file count, to measure progress and to read logs.
'use strict';
const { numbers, sessionChannelCounts } = require('../common/engine-facts');

/** Bytes of one sample word in a session file: every sample sits in 32 bits. */
const WORD_BYTES = numbers.wordBytes;
/** 8,192 sample words: the unit in which session data is laid out and written. */
const BLOCK_BYTES = numbers.blockBytes;
const BLOCK_WORDS = BLOCK_BYTES / WORD_BYTES;
/** Every session file starts with one block that holds its wave header (twice). */
const HEADER_BLOCK_BYTES = BLOCK_BYTES;
/** Sample data of a full session file: 0xFFFF0000 bytes, 131,070 blocks. */
const FULL_FILE_DATA_BYTES = numbers.fullFileDataBytes;
/**
 * File slot of a full file in the session log: its data words less one
 * block, (4,294,901,760 − 32,768) / 4 = 1,073,717,248.
 */
const FULL_FILE_SLOT_WORDS = (FULL_FILE_DATA_BYTES - BLOCK_BYTES) / WORD_BYTES;
/** A session has at most this many files, 00000001.WAV to 00000100.WAV. */
const MAX_FILES = numbers.maxSessionFiles;
/** Size of the session log SE_LOG.BIN. */
const LOG_BYTES = numbers.sessionLogBytes;
/** Session channel counts that the builder writes. */
const SESSION_CHANNEL_COUNTS = sessionChannelCounts;
/** The most channels a session has; a log may give any count from 1 to this. */
const MAX_SESSION_CHANNELS = SESSION_CHANNEL_COUNTS[SESSION_CHANNEL_COUNTS.length - 1];
/** "8, 16 or 32", for the messages that name the counts. */
const SESSION_CHANNEL_COUNTS_TEXT = `${SESSION_CHANNEL_COUNTS.slice(0, -1).join(', ')} or ${MAX_SESSION_CHANNELS}`;
/**
 * Sample rates a session may have, for building and for reading alike: a log
 * outside them reads as damaged, so a build outside them must be refused.
 */
const MIN_SAMPLE_RATE = numbers.minSampleRate;
const MAX_SAMPLE_RATE = numbers.maxSampleRate;

/** Whether `rate` is a sample rate that a session may have (see MIN_SAMPLE_RATE). */
function isSessionSampleRate(rate) {
  return Number.isInteger(rate) && rate >= MIN_SAMPLE_RATE && rate <= MAX_SAMPLE_RATE;
}

/**
 * The layout of a recording of `channels` × `frames` in session files.
 *
 * The recording's words are padded to whole blocks. Each full file counts, in
 * the log's bookkeeping, one block less than it holds, so with two or more
 * files the last file is longer, by one block per full file, than the
 * recording needs; the extra blocks are silence.
 *
 * @param {number} channels session channels, 8, 16 or 32
 * @param {number} frames frames (samples per channel) of the recording
 */
function sessionGeometry(channels, frames) {
  if (!SESSION_CHANNEL_COUNTS.includes(channels)) {
    throw new RangeError(`session channels must be ${SESSION_CHANNEL_COUNTS_TEXT} (got ${shown(channels)})`);
  }
  if (!Number.isSafeInteger(frames) || frames < 0) throw new RangeError(`frames must be a whole number ≥ 0 (got ${shown(frames)})`);
  const paddedBytes = BLOCK_BYTES * Math.ceil((channels * frames) / BLOCK_WORDS);
  const frameBytes = WORD_BYTES * channels;
  const paddedFrames = paddedBytes / frameBytes;
  const fullFileFrames = Math.floor(FULL_FILE_SLOT_WORDS / channels);
  const fileCount = Math.max(1, Math.ceil(paddedFrames / fullFileFrames));
  const lastFrames = paddedFrames - (fileCount - 1) * fullFileFrames;
  const lastDataBytes = frameBytes * lastFrames;
  const fileDataBytes = [];
  for (let k = 1; k < fileCount; k++) fileDataBytes.push(FULL_FILE_DATA_BYTES);
  fileDataBytes.push(lastDataBytes);
  return {
    channels,
    frames,
    paddedBytes,
    paddedFrames,
    logFrames: (paddedBytes - BLOCK_BYTES) / frameBytes,
    fullFileFrames,
    fileCount,
    lastFrames,
    lastDataBytes,
    /** Sample data bytes of each session file, file 1 first. */
    fileDataBytes,
    /** Length on disk of each session file, header block included. */
    fileSizes: fileDataBytes.map((b) => HEADER_BLOCK_BYTES + b),
  };
}

/** A number as it is, anything else by its type: safe to put in a message whatever it is. */
function shown(value) {
  return typeof value === 'number' ? String(value) : typeof value;
}

/** The smallest session channel count (8, 16, 32) that holds `trackChannels`, or undefined. */
function sessionChannelsFor(trackChannels) {
  return SESSION_CHANNEL_COUNTS.find((c) => c >= trackChannels);
}

/** "%08X.WAV": the name of session file `number` (counted from 1). */
function sessionFileName(number) {
  return `${number.toString(16).toUpperCase().padStart(8, '0')}.WAV`;
}

module.exports = {
  WORD_BYTES,
  BLOCK_BYTES,
  HEADER_BLOCK_BYTES,
  FULL_FILE_DATA_BYTES,
  FULL_FILE_SLOT_WORDS,
  MAX_FILES,
  LOG_BYTES,
  SESSION_CHANNEL_COUNTS,
  MAX_SESSION_CHANNELS,
  SESSION_CHANNEL_COUNTS_TEXT,
  MIN_SAMPLE_RATE,
  MAX_SAMPLE_RATE,
  isSessionSampleRate,
  sessionGeometry,
  sessionChannelsFor,
  sessionFileName,
};
