// Channel levels from the engine's levels table: the table a native call
// fills while it reads the session (its Float64Array shares memory with the
// job's Worker), the tables of several calls added up, and each channel's
// peak and RMS in dBFS with its silent and clipped flags. scanLevels() and
// extract({ skipSilent }) both read their levels here.
'use strict';
const { invalidArg } = require('../common/errors');

/** Full scale of a 32-bit word; levels are given relative to it. */
const FULL_SCALE = 2 ** 31;
/** Default silence threshold: a channel whose peak stays below it is silent. */
const DEFAULT_SILENCE_DB = -90;
/**
 * Values per session channel in the engine's levels table: the largest and
 * smallest sample word, the sum of the squares of the 24-bit values (word /
 * 256) and the count of samples at full scale (|word| >= 0x7fffff00).
 */
const LEVEL_VALUES = 4;

/**
 * @typedef {object} ChannelLevel
 * @property {number} channel 1-based
 * @property {number} peak largest sample magnitude, 0 to 1 of full scale
 * @property {number} peakDb peak in dBFS (-Infinity for digital silence)
 * @property {number} rmsDb RMS level in dBFS (a full-scale square wave is 0 dBFS)
 * @property {boolean} silent peak below the silence threshold
 * @property {boolean} clipped whether any sample is at full scale
 * @property {number} clippedSamples how many samples are at full scale
 */

/** A levels table for the engine: zeros, in memory the job's Worker shares. */
function createLevelTable(channels) {
  return new Float64Array(new SharedArrayBuffer(LEVEL_VALUES * channels * Float64Array.BYTES_PER_ELEMENT));
}

/** Adds the table of another call (another window of the same channels) to `total`. */
function addLevelTable(total, part) {
  for (let at = 0; at < total.length; at += LEVEL_VALUES) {
    total[at] = Math.max(total[at], part[at]);
    total[at + 1] = Math.min(total[at + 1], part[at + 1]);
    total[at + 2] += part[at + 2];
    total[at + 3] += part[at + 3];
  }
}

/** The silence threshold of an options object's silenceDb, in dBFS (default -90). */
function silenceThreshold(value) {
  const silenceDb = value === undefined || value === null ? DEFAULT_SILENCE_DB : Number(value);
  if (!Number.isFinite(silenceDb) || silenceDb > 0) throw invalidArg(`silenceDb must be a level in dBFS of 0 or less, e.g. -80 (got ${value})`);
  return silenceDb;
}

/**
 * The levels of `channels` (1-based) from a table measured over `frames`
 * frames. The engine adds up the squares of the words scaled down to 24
 * bits; the same scale divides them here, so that the RMS is relative to
 * full scale and a full-scale square wave is 0 dBFS.
 * @param {Float64Array} table
 * @param {number[]} channels
 * @param {number} frames
 * @param {number} silenceDb
 * @returns {ChannelLevel[]}
 */
function channelLevels(table, channels, frames, silenceDb) {
  return channels.map((channel) => {
    const at = LEVEL_VALUES * (channel - 1);
    const peakWord = Math.max(table[at], -table[at + 1]);
    const peak = peakWord / FULL_SCALE;
    const peakDb = peakWord > 0 ? 20 * Math.log10(peak) : -Infinity;
    const meanSquare = frames > 0 ? table[at + 2] / frames / (FULL_SCALE / 256) ** 2 : 0;
    const rmsDb = meanSquare > 0 ? 10 * Math.log10(meanSquare) : -Infinity;
    const clips = table[at + 3];
    return { channel, peak, peakDb, rmsDb, silent: peakDb < silenceDb, clipped: clips > 0, clippedSamples: clips };
  });
}

module.exports = { DEFAULT_SILENCE_DB, createLevelTable, addLevelTable, silenceThreshold, channelLevels };
