// Readable names for extracted channel files: "03 Snare.wav" in place of the
// engine's "Channel-3.WAV". A list with one name per selected channel names
// them in order; any other list is a track sheet of the session, name n for
// channel n.
'use strict';
const { invalidArg } = require('./errors');

/** Characters that no common file system accepts in a name. */
const UNSAFE = /[/\\:*?"<>|\u0000-\u001f]/g;

/**
 * Maps channel numbers to file names.
 * @param {string[]|Record<number, string>|undefined|null} names
 *   an array: one name per selected channel in order, or else name n for
 *   channel n (a track sheet, possibly shorter than the session); an object:
 *   channel number → name. A missing or empty name keeps the engine's name.
 * @param {number[]} selected 1-based channel numbers being extracted
 * @param {number} channelCount channels of the session
 * @returns {Map<number, string>} channel → file name, for the named channels
 */
function channelFileNames(names, selected, channelCount) {
  const out = new Map();
  if (names === undefined || names === null) return out;
  /** @type {[number, unknown][]} */
  let pairs;
  if (Array.isArray(names)) {
    if (names.length === selected.length) pairs = selected.map((c, i) => [c, names[i]]);
    else if (names.length <= channelCount) pairs = selected.map((c) => [c, names[c - 1]]);
    else {
      throw invalidArg(`names: ${names.length} names, but the session has only ${channelCount} channels; give one per selected channel, or one per session channel`);
    }
  } else if (typeof names === 'object') {
    pairs = Object.entries(names).map(([k, v]) => {
      const c = Number(k);
      if (!Number.isInteger(c) || !selected.includes(c)) throw invalidArg(`names: channel ${k} is not among the channels being extracted`);
      return [c, v];
    });
  } else {
    throw invalidArg('names must be a list of names or an object of channel number → name');
  }
  const width = Math.max(2, String(channelCount).length);
  const seen = new Map();
  for (const [c, raw] of pairs) {
    if (raw === undefined || raw === null) continue;
    if (typeof raw !== 'string') throw invalidArg(`names: the name of channel ${c} must be a text`);
    const name = cleanName(raw);
    if (name === '') continue;
    const file = `${String(c).padStart(width, '0')} ${name}${/\.wav$/i.test(name) ? '' : '.wav'}`;
    const key = file.toLowerCase();
    if (seen.has(key)) throw invalidArg(`names: channels ${seen.get(key)} and ${c} would both be named "${file}"`);
    seen.set(key, c);
    out.set(c, file);
  }
  return out;
}

/** A name made safe as a file name: unsafe characters become "_". */
function cleanName(name) {
  return name.replace(UNSAFE, '_').trim().replace(/[. ]+$/, '');
}

module.exports = { channelFileNames };
