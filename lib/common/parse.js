// Readers of the values that people type: times ("90", "1:30", "1:02:03"),
// channel lists ("1-8,12"), marker lists and track-name lists. Each refuses
// what it cannot read exactly with a message that says what is accepted.
'use strict';
const { MtsError, invalidArg, option, optionText } = require('./errors');
const { readArgument, kinds } = require('./options');

/**
 * A time in whole seconds: a number of seconds, or "s", "m:ss", "h:mm:ss".
 * The engine works in whole seconds, so a fraction is refused, not rounded.
 * @param {number|string} value
 * @param {string} what the option's name, for messages
 * @returns {number}
 */
function parseTime(value, what = 'time') {
  // `what` goes into every message below.
  kinds.text(what, 'what');
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value < 0) throw invalidArg(optionText`${option(what)} must be a time of 0 s or more (got ${value})`);
    if (!Number.isInteger(value)) throw fractionError(what, String(value));
    return value;
  }
  if (typeof value !== 'string') throw invalidArg(optionText`${option(what)} must be seconds or m:ss / h:mm:ss (got ${typeof value})`);
  const text = value.trim();
  if (/^\d+(:\d+){0,2}\.\d*$/.test(text) || /^\d+(:\d+){0,2},\d+$/.test(text)) throw fractionError(what, text);
  const m = /^(\d+)(?::(\d+))?(?::(\d+))?$/.exec(text);
  if (!m) throw invalidArg(optionText`${option(what)} must be seconds or m:ss / h:mm:ss, e.g. 90, 1:30 or 1:02:03 (got "${value}")`);
  const parts = m.slice(1).filter((p) => p !== undefined).map(Number);
  for (let i = 1; i < parts.length; i++) {
    if (parts[i] > 59) throw invalidArg(optionText`${option(what)}: ${parts[i]} is not a valid number of ${i === parts.length - 1 ? 'seconds' : 'minutes'} in "${value}" (0 to 59)`);
  }
  const seconds = parts.reduce((acc, p) => acc * 60 + p, 0);
  if (!Number.isSafeInteger(seconds)) throw invalidArg(optionText`${option(what)} is too large (got "${value}")`);
  return seconds;
}

/**
 * A place in a recording, exact to the sample: seconds with a fraction
 * (90.5, "1:30.250", "1:02:03.5"), or a sample position ("4320000s"). Held
 * as a fraction of integers, so that frameAt() rounds once: to the nearest
 * sample, a half sample up.
 * @param {number|string} value
 * @param {string} what the option's name, for messages
 * @returns {{ frameAt: (rate: number) => number, text: string }}
 */
function parseTimeExact(value, what = 'time') {
  kinds.text(what, 'what');
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value < 0) throw invalidArg(optionText`${option(what)} must be a time of 0 s or more (got ${value})`);
    return parseTimeExact(Number.isInteger(value) ? String(value) : value.toFixed(9).replace(/0+$/, ''), what);
  }
  if (typeof value !== 'string') throw invalidArg(optionText`${option(what)} must be seconds, m:ss / h:mm:ss or a sample position (got ${typeof value})`);
  const text = value.trim();
  const samples = /^(\d+)\s*s$/.exec(text);
  if (samples) {
    const frame = Number(samples[1]);
    if (!Number.isSafeInteger(frame)) throw invalidArg(optionText`${option(what)} is too large (got "${value}")`);
    return { frameAt: () => frame, text };
  }
  const m = /^(\d+(?::\d+){0,2})(?:\.(\d{1,9}))?$/.exec(text);
  if (!m) throw invalidArg(optionText`${option(what)} must be seconds, m:ss or h:mm:ss with an optional fraction, or a sample position, e.g. 90, 1:30.250 or 4320000s (got "${value}")`);
  const whole = parseTime(m[1], what);
  const digits = m[2] || '';
  const scale = 10n ** BigInt(digits.length);
  const units = BigInt(whole) * scale + BigInt(digits || '0');
  return {
    // round(units / scale × rate), a half up: floor((2 × units × rate + scale) / (2 × scale)).
    frameAt: (rate) => Number((2n * units * BigInt(rate) + scale) / (2n * scale)),
    text,
  };
}

/**
 * The from/to window of a call at a session's rate, exact to the sample:
 * frames [startFrame, endFrame), endFrame null for a window open to the
 * recording's end. Both extract() and scanLevels() read their window here,
 * so that they accept the same times and refuse an empty window alike
 * (ERR_MTS_WINDOW). Where the window lies against the recording is the
 * caller's to check.
 * @param {{ from?: number|string|null, to?: number|string|null }} opts
 * @param {number} rate frames per second
 * @returns {{ startFrame: number, endFrame: number|null }}
 */
function parseWindow({ from, to }, rate) {
  const startFrame = from === undefined || from === null ? 0 : parseTimeExact(from, 'from').frameAt(rate);
  const endFrame = to === undefined || to === null ? null : parseTimeExact(to, 'to').frameAt(rate);
  if (endFrame !== null && endFrame <= startFrame) {
    throw new MtsError('ERR_MTS_WINDOW', optionText`the window ${formatTime(startFrame / rate)}–${formatTime(endFrame / rate)} is empty: ${option('to')} must come after ${option('from')}`);
  }
  return { startFrame, endFrame };
}

function fractionError(what, text) {
  return invalidArg(optionText`${option(what)} must be whole seconds (got ${text}); the engine cuts sessions at whole seconds only`);
}

/** Seconds as "m:ss" or "h:mm:ss"; fractions of a second shown to the millisecond. */
function formatTime(seconds) {
  const whole = Math.floor(seconds);
  const ms = Math.round((seconds - whole) * 1000);
  const s = whole % 60;
  const m = Math.floor(whole / 60) % 60;
  const h = Math.floor(whole / 3600);
  const frac = ms > 0 ? `.${String(ms).padStart(3, '0')}` : '';
  const ss = String(s).padStart(2, '0') + frac;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/**
 * 1-based channel numbers from "1-8,12", an array of numbers (or such
 * strings), or a single number. The result is sorted and without repeats.
 * @param {string|number|Array<number|string>} value
 * @param {number} channelCount channels of the session
 * @returns {number[]}
 */
function parseChannels(value, channelCount) {
  const given = readArgument(value, kinds.textNumberOrList, 'channels');
  readArgument(channelCount, kinds.number, 'channelCount');
  const items = Array.isArray(given) ? given : typeof given === 'number' ? [given] : given.split(',');
  const out = new Set();
  for (const raw of items) {
    if (typeof raw === 'number') {
      addRange(out, raw, raw, String(raw), channelCount);
      continue;
    }
    const item = String(raw).trim();
    const m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(item);
    if (!m) throw invalidArg(optionText`${option('channels')}: "${item}" is not a channel number or range; use e.g. 1-8,12`);
    addRange(out, Number(m[1]), m[2] === undefined ? Number(m[1]) : Number(m[2]), item, channelCount);
  }
  if (out.size === 0) throw invalidArg(optionText`${option('channels')}: no channel was given`);
  return [...out].sort((a, b) => a - b);
}

function addRange(out, first, last, text, channelCount) {
  if (Number.isInteger(first) && Number.isInteger(last) && first >= 1 && last < first) {
    throw invalidArg(optionText`${option('channels')}: the range "${text}" is reversed; write it from low to high, ${last}-${first}`);
  }
  if (!Number.isInteger(first) || !Number.isInteger(last) || first < 1 || last < first) {
    throw invalidArg(optionText`${option('channels')}: "${text}" is not a valid channel number or range (channels count from 1)`);
  }
  if (last > channelCount) throw invalidArg(optionText`${option('channels')}: ${last} is beyond the session's ${channelCount} channels`);
  for (let c = first; c <= last; c++) out.add(c);
}

/**
 * Marker times from "0:30,4:10" or an array of times; whole seconds, in the
 * order given.
 * @param {string|Array<number|string>} value
 * @returns {number[]}
 */
function parseMarkers(value) {
  const items = Array.isArray(value) ? value : String(value).split(',').map((s) => s.trim()).filter((s) => s !== '');
  return items.map((t, i) => parseTime(t, `marker ${i + 1}`));
}

/** Track names from "Kick,Snare,…" (a comma inside a name: use a names file). */
function parseNameList(text) {
  return String(text).split(',').map((s) => s.trim());
}

/** Track names from the text of a names file: one name per line, "#" starts a comment line. */
function parseNameFile(text) {
  const lines = String(text).replace(/^\uFEFF/, '').split(/\r?\n/).filter((l) => !l.startsWith('#')).map((l) => l.trim());
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

module.exports = { parseTime, parseTimeExact, parseWindow, formatTime, parseChannels, parseMarkers, parseNameList, parseNameFile };
