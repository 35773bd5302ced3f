// The form of an extraction's channel files, checked before any file is
// written: the sample format (24-bit integers, 16-bit integers with or
// without TPDF dither, 32-bit floats), the dither's seed, and the stereo
// pairs; what the engine gets for them (its optional sample_format and
// pairs arguments); the names of the pairs' files.
'use strict';
const { invalidArg, option, optionText } = require('../common/errors');
const { SAMPLE_FORMATS, channelLayout } = require('../formats/channel-file');

/** What --bits says, as the library's sampleFormat. */
const BITS_FORMATS = { 24: 'int24', 16: 'int16', '32f': 'float32' };
const DITHERS = ['tpdf', 'none'];
/** The dither's seed unless one is given: the same bytes for the same call. */
const DEFAULT_SEED = 0;

/**
 * @typedef {object} OutputFormat
 * @property {'int24'|'int16'|'float32'} sampleFormat
 * @property {'tpdf'|'none'} dither 'tpdf' for 16-bit files unless told otherwise; 'none' for the others
 * @property {number} ditherSeed
 * @property {number[][]} pairs [left, right] channel pairs, each one stereo file
 * @property {string|undefined} engineFormat the engine's sample_format argument; undefined for the default
 * @property {string|undefined} enginePairs the engine's pairs argument; undefined without pairs
 */

/**
 * Checks sampleFormat, dither, ditherSeed and pairs against the session.
 * @param {{ sampleFormat?: string, dither?: string, ditherSeed?: number, pairs?: string|number[][] }} opts
 * @param {number} channelCount the session's channels
 * @returns {OutputFormat}
 */
function parseOutputFormat(opts, channelCount) {
  const sampleFormat = opts.sampleFormat === undefined || opts.sampleFormat === null ? 'int24' : opts.sampleFormat;
  if (!Object.hasOwn(SAMPLE_FORMATS, sampleFormat)) {
    throw invalidArg(`sampleFormat must be one of ${Object.keys(SAMPLE_FORMATS).join(', ')} (got ${String(sampleFormat)})`);
  }
  const int16 = sampleFormat === 'int16';
  let dither = opts.dither === undefined || opts.dither === null ? (int16 ? 'tpdf' : 'none') : opts.dither;
  if (!DITHERS.includes(dither)) throw invalidArg(`dither must be "tpdf" or "none" (got ${String(dither)})`);
  if (dither === 'tpdf' && !int16) throw invalidArg(`dither "tpdf" applies to 16-bit files only (sampleFormat int16); ${sampleFormat} files are not dithered`);
  const ditherSeed = opts.ditherSeed === undefined || opts.ditherSeed === null ? DEFAULT_SEED : opts.ditherSeed;
  if (!Number.isInteger(ditherSeed) || ditherSeed < 0 || ditherSeed > 0x7fffffff) {
    throw invalidArg(`ditherSeed must be an integer from 0 to ${0x7fffffff} (got ${String(ditherSeed)})`);
  }
  if (opts.ditherSeed !== undefined && opts.ditherSeed !== null && dither !== 'tpdf') throw invalidArg('ditherSeed is the seed of the 16-bit files\' dither; without it there is nothing to seed');
  const pairs = parsePairs(opts.pairs, channelCount);
  const bits = SAMPLE_FORMATS[sampleFormat].engineBits;
  const engineFormat = sampleFormat === 'int24' ? undefined : JSON.stringify([bits, dither === 'tpdf' ? 1 : 0, dither === 'tpdf' ? ditherSeed : 0]);
  const enginePairs = pairs.length ? JSON.stringify(pairs.flat()) : undefined;
  return { sampleFormat, dither, ditherSeed, pairs, engineFormat, enginePairs };
}

/**
 * Stereo pairs: "1-2,9-10" or [[1, 2], [9, 10]], each the left channel
 * before the right one, every channel within the session and in at most
 * one pair.
 * @param {string|number[][]|undefined|null} value
 * @param {number} channelCount
 * @returns {number[][]}
 */
function parsePairs(value, channelCount) {
  if (value === undefined || value === null || value === '') return [];
  let pairs;
  if (typeof value === 'string') {
    pairs = value.split(',').map((part) => {
      const m = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(part);
      if (!m) throw invalidArg(optionText`${option('pairs')}: "${part.trim()}" is not a pair of channels such as 1-2 (pairs are given as 1-2,9-10)`);
      return [Number(m[1]), Number(m[2])];
    });
  } else if (Array.isArray(value) && value.every((p) => Array.isArray(p) && p.length === 2)) {
    pairs = value;
  } else {
    throw invalidArg(optionText`${option('pairs')} must be a text such as "1-2,9-10" or a list of [left, right] channel pairs`);
  }
  const used = new Map();
  for (const [left, right] of pairs) {
    for (const c of [left, right]) {
      if (!Number.isInteger(c) || c < 1 || c > channelCount) {
        throw invalidArg(optionText`${option('pairs')}: channel ${String(c)} is not a channel of the session (1 to ${channelCount})`);
      }
    }
    if (left === right) throw invalidArg(optionText`${option('pairs')}: ${left}-${right} pairs channel ${left} with itself`);
    if (left > right) throw invalidArg(optionText`${option('pairs')}: ${left}-${right} is reversed; give the left channel first, the lower number (${right}-${left})`);
    for (const c of [left, right]) {
      if (used.has(c)) throw invalidArg(optionText`${option('pairs')}: channel ${c} is in two pairs (${used.get(c)} and ${left}-${right})`);
      used.set(c, `${left}-${right}`);
    }
  }
  return pairs.map(([l, r]) => [l, r]).sort((a, b) => a[0] - b[0]);
}

/** A side marker at the end of a name: "OH L", "Keys-Left", "Piano (R)". */
const SIDE = /^(.*?)[\s_-]*\(?\s*(l|left|r|right)\s*\)?$/i;

/**
 * The name of a pair's file and track: the left channel's name, without a
 * trailing L/Left when the right one's is the same with R/Right ("OH L" and
 * "OH R" → "OH"); the right one's when only it is named.
 * @param {string|undefined} left
 * @param {string|undefined} right
 * @returns {string|undefined}
 */
function pairName(left, right) {
  if (left === undefined) return right;
  const l = SIDE.exec(left);
  const r = right === undefined ? null : SIDE.exec(right);
  if (l && r && l[1] !== '' && /^l/i.test(l[2]) && /^r/i.test(r[2]) && l[1].toLowerCase() === r[1].toLowerCase()) return l[1];
  return left;
}

/**
 * The channel files of an extraction: one per selected channel, but one
 * per pair for the channels of pairs, at the place of its left channel.
 * @param {number[]} selected 1-based channels, in order
 * @param {OutputFormat} format
 * @returns {{ channel: number, right: number|undefined, layout: import('./channel-file').ChannelLayout }[]}
 */
function outputFiles(selected, format) {
  const rightOf = new Map(format.pairs.map(([l, r]) => [l, r]));
  const rights = new Set(format.pairs.map(([, r]) => r));
  return selected.filter((c) => !rights.has(c)).map((c) => ({
    channel: c,
    right: rightOf.get(c),
    layout: channelLayout(format.sampleFormat, rightOf.has(c) ? 2 : 1),
  }));
}

/** The bits per sample of a sample format, for the iXML chunk. */
function bitDepth(sampleFormat) {
  return SAMPLE_FORMATS[sampleFormat].bits;
}

module.exports = { BITS_FORMATS, DITHERS, parseOutputFormat, parsePairs, pairName, outputFiles, bitDepth };
