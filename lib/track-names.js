// Readable names for extracted channel files: "03 Snare.wav" in place of the
// engine's "Channel-3.WAV". Names come as a plain list, as a map of channel
// number → name, or from a track sheet (CSV or TSV as spreadsheets save
// them, with or without a header row). A list with one name per selected
// channel names them in order; any other list is a track sheet of the
// session, name n for channel n. A list that names none of the selected
// channels is refused: that is always a mistake, never a choice.
'use strict';
const { invalidArg } = require('./errors');
const { listChannels } = require('./format');
const { cutToBytes } = require('./text-bytes');

/** Characters that no common file system accepts in a name, and control characters. */
const UNSAFE = /[/\\:*?"<>|\u0000-\u001f\u007f]/g;
/** Names that Windows (and so FAT and exFAT cards used there) reserves for devices, with any extension. */
const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
/** A file name is at most 255 bytes on common file systems; the number, a space and ".wav" take the rest. */
const MAX_NAME_BYTES = 200;

/** Header cells that name the channel column and the name column of a track sheet. */
const CHANNEL_HEADER = /^(channel|channels|ch|chan|#|no|nr|number|input|in|ch\s*#|channel\s*#)\.?$/i;
const NAME_HEADER = /^(name|names|track|tracks|track\s*name|instrument|source|label|title)$/i;

/**
 * @typedef {object} NameResolution
 * @property {Map<number, string>} names channel → name (raw, not yet cleaned), for the selected channels that are named
 * @property {number[]} unnamed selected channels without a name
 * @property {number[]} outside channels that the sheet names but that are not selected
 */

/**
 * Pairs names with the selected channels by today's rule: an array of exactly
 * one name per selected channel names them in order; any other array names
 * channel n with entry n − 1; an object names channels by number.
 * @param {string[]|Record<number, string>} names
 * @param {number[]} selected 1-based channels being extracted
 * @param {number} channelCount channels of the session
 * @returns {NameResolution}
 */
function resolveNames(names, selected, channelCount) {
  /** @type {[number, unknown][]} */
  let pairs;
  const outside = [];
  if (Array.isArray(names)) {
    if (names.length === selected.length) pairs = selected.map((c, i) => [c, names[i]]);
    else if (names.length <= channelCount) {
      pairs = selected.map((c) => [c, names[c - 1]]);
      names.forEach((n, i) => {
        if (typeof n === 'string' && n.trim() !== '' && !selected.includes(i + 1)) outside.push(i + 1);
      });
    } else {
      throw invalidArg(`names: ${names.length} names, but the session has only ${channelCount} channels; give one per selected channel, or one per session channel`);
    }
  } else if (names !== null && typeof names === 'object') {
    pairs = Object.entries(names).map(([k, v]) => {
      const c = Number(k);
      if (!Number.isInteger(c) || !selected.includes(c)) throw invalidArg(`names: channel ${k} is not among the channels being extracted`);
      return [c, v];
    });
  } else {
    throw invalidArg('names must be a list of names or an object of channel number → name');
  }
  const out = new Map();
  for (const [c, raw] of pairs) {
    if (raw === undefined || raw === null) continue;
    if (typeof raw !== 'string') throw invalidArg(`names: the name of channel ${c} must be a text`);
    if (cleanName(raw) !== '') out.set(c, raw);
  }
  return { names: out, unnamed: selected.filter((c) => !out.has(c)), outside };
}

/**
 * Maps channel numbers to file names.
 * @param {string[]|Record<number, string>|undefined|null} names see resolveNames()
 * @param {number[]} selected 1-based channel numbers being extracted
 * @param {number} channelCount channels of the session
 * @returns {Map<number, string>} channel → file name, for the named channels
 */
function channelFileNames(names, selected, channelCount) {
  const out = new Map();
  if (names === undefined || names === null) return out;
  const resolved = resolveNames(names, selected, channelCount);
  if (resolved.names.size === 0) throw noneNamed(names, selected, channelCount);
  const width = Math.max(2, String(channelCount).length);
  const seen = new Map();
  for (const [c, raw] of resolved.names) {
    const name = cleanName(raw);
    const file = `${String(c).padStart(width, '0')} ${name}${/\.wav$/i.test(name) ? '' : '.wav'}`;
    // The number in front keeps names apart; this guards a rule change.
    const key = file.toLowerCase();
    if (seen.has(key)) throw invalidArg(`names: channels ${seen.get(key)} and ${c} would both be named "${file}"`);
    seen.set(key, c);
    out.set(c, file);
  }
  return out;
}

/**
 * The names of the tracks as the names given say them (not made file
 * names), for the project files and the iXML chunk; an unnamed channel is
 * "Channel <n>".
 * @param {string[]|Record<number, string>|undefined|null} names see resolveNames()
 * @param {number[]} selected
 * @param {number} channelCount
 * @returns {Map<number, string>} channel → name, for every selected channel
 */
function trackNames(names, selected, channelCount) {
  const given = names === undefined || names === null ? new Map() : resolveNames(names, selected, channelCount).names;
  return new Map(selected.map((c) => [c, given.has(c) ? given.get(c) : `Channel ${c}`]));
}

/** The refusal of a list that names none of the selected channels, saying how it was read. */
function noneNamed(names, selected, channelCount) {
  const list = listChannels(selected);
  if (Array.isArray(names)) {
    const n = names.length;
    if (n === 0) return invalidArg('names: the list of names is empty');
    return invalidArg(`names: ${n} name${n === 1 ? '' : 's'} for ${selected.length} selected channel${selected.length === 1 ? '' : 's'} (${list}) is read as a track sheet of the session's ${channelCount} channels (name n for channel n), and it names none of channels ${list}; give exactly one name per selected channel, or a sheet that covers them`);
  }
  return invalidArg(`names: the names given name none of the selected channels (${list})`);
}

/**
 * A name made safe as a file name: path separators, characters that common
 * file systems refuse and control characters become "_"; trailing dots and
 * spaces (which Windows drops) go; a reserved device name gets a "_" in
 * front; very long names are cut. "." and ".." become empty (no name).
 */
function cleanName(name) {
  let clean = String(name).normalize('NFC').replace(UNSAFE, '_').trim().replace(/[. ]+$/, '');
  if (/^\.+$/.test(clean)) clean = '';
  if (RESERVED.test(clean)) clean = `_${clean}`;
  return cutToBytes(clean, MAX_NAME_BYTES);
}

/**
 * Splits CSV or TSV text into rows of cells: quoted fields may hold the
 * separator, line breaks and doubled quotes ("" for ").
 * @param {string} text
 * @param {string} sep "," or "\t" (";" as some spreadsheets save CSV)
 * @returns {string[][]}
 */
function splitRows(text, sep) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        cell += '"';
        i += 2;
        continue;
      }
      if (ch === '"') quoted = false;
      else cell += ch;
      i++;
      continue;
    }
    if (ch === '"' && cell.trim() === '') {
      quoted = true;
      cell = '';
    } else if (ch === sep) {
      row.push(cell);
      cell = '';
    } else if (ch === '\n' || ch === '\r') {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
      if (ch === '\r' && text[i + 1] === '\n') i++;
    } else {
      cell += ch;
    }
    i++;
  }
  if (cell !== '' || row.length) {
    row.push(cell);
    rows.push(row);
  }
  return rows.map((r) => r.map((c) => c.trim()));
}

/** The separator of a sheet, or null for a plain list of one name per line. */
function sheetSeparator(lines, isSheetFile) {
  if (lines.some((l) => l.includes('\t'))) return '\t';
  const firstCells = (sep) => lines.map((l) => l.split(sep)[0].replace(/^"|"$/g, '').trim());
  for (const sep of [',', ';']) {
    if (!lines.some((l) => l.includes(sep))) continue;
    const header = lines[0].split(sep).map((c) => c.replace(/^"|"$/g, '').trim());
    if (header.some((c) => CHANNEL_HEADER.test(c) || NAME_HEADER.test(c)) && header.length > 1) return sep;
    if (isSheetFile && sep === ',') return sep;
    // "1,Kick" on every line: channel numbers in the first column.
    const rest = firstCells(sep).filter((c, i) => c !== '' || lines[i].trim() !== '');
    if (rest.length && rest.every((c) => /^\d+$/.test(c)) && lines.every((l) => l.trim() === '' || l.includes(sep))) return sep;
  }
  return null;
}

/**
 * Reads the text of a names file: a plain list (one name per line, "#" starts
 * a comment line), or a CSV/TSV track sheet with or without a header row
 * whose columns are the channel (channel, ch, #, …) and the name (name,
 * track, …). Without a header, a first column of numbers is the channel.
 * @param {string} text
 * @param {{ fileName?: string }} [options] a ".csv" or ".tsv" name marks a sheet even without commas or header
 * @returns {string[]|Record<number, string>} a list (today's rule applies) or channel number → name
 */
function readTrackSheet(text, options = {}) {
  const body = String(text).replace(/^\uFEFF/, '');
  const isSheetFile = /\.(csv|tsv)$/i.test(options.fileName || '');
  const lines = body.split(/\r?\n|\r/);
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  const firstLine = lines.findIndex((l) => l.trim() !== '');
  const sep = firstLine < 0 ? null : sheetSeparator(lines.slice(firstLine), isSheetFile);
  if (sep === null) {
    // A one-column sheet saved from a spreadsheet still has its heading.
    if (isSheetFile && firstLine >= 0 && NAME_HEADER.test(lines[firstLine].replace(/^"|"$/g, '').trim())) return plainList(lines.slice(firstLine + 1));
    return plainList(lines);
  }

  let rows = splitRows(lines.join('\n'), sep);
  while (rows.length && rows[0].every((c) => c === '')) rows.shift();
  let channelCol = -1;
  let nameCol = -1;
  const header = rows[0];
  const headerChannel = header.findIndex((c) => CHANNEL_HEADER.test(c));
  const headerName = header.findIndex((c) => NAME_HEADER.test(c));
  if (headerChannel >= 0 || headerName >= 0) {
    rows = rows.slice(1);
    channelCol = headerChannel;
    nameCol = headerName >= 0 ? headerName : header.findIndex((_, i) => i !== headerChannel);
    if (nameCol < 0) throw invalidArg(`names: the sheet's header (${header.join(', ')}) has no name column`);
  } else {
    rows = rows.filter((r) => !(r.length === 1 && r[0].startsWith('#')));
    const numbered = rows.filter((r) => r.some((c) => c !== '')).every((r) => /^\d+$/.test(r[0]) && r.length > 1);
    channelCol = numbered ? 0 : -1;
    nameCol = numbered ? 1 : 0;
  }
  if (channelCol < 0) return rows.map((r) => r[nameCol] || '');
  /** @type {Record<number, string>} */
  const byChannel = {};
  rows.forEach((r, i) => {
    const ch = (r[channelCol] || '').replace(/^(ch|channel)\s*/i, '');
    const name = r[nameCol] || '';
    if (ch === '' && name === '') return;
    if (!/^\d+$/.test(ch) || Number(ch) < 1) throw invalidArg(`names: row ${i + 1} of the sheet has "${r[channelCol] || ''}" as its channel; a channel number from 1 was expected`);
    const c = Number(ch);
    if (byChannel[c] !== undefined) throw invalidArg(`names: the sheet names channel ${c} twice ("${byChannel[c]}" and "${name}")`);
    byChannel[c] = name;
  });
  return byChannel;
}

function plainList(lines) {
  const out = lines.filter((l) => !l.startsWith('#')).map((l) => l.trim());
  while (out.length && out[out.length - 1] === '') out.pop();
  return out;
}

/**
 * Turns a sheet read by readTrackSheet() into names for extract(), against
 * the selected channels, and says what it leaves out. A sheet by channel
 * number is cut to the selected channels.
 * @param {string[]|Record<number, string>} sheet
 * @param {number[]} selected
 * @param {number} channelCount
 * @returns {{ names: string[]|Record<number, string>, unnamed: number[], outside: number[], beyond: number[] }}
 */
function namesForSelection(sheet, selected, channelCount) {
  if (Array.isArray(sheet)) {
    const r = resolveNames(sheet, selected, channelCount);
    if (r.names.size === 0) throw noneNamed(sheet, selected, channelCount);
    return { names: sheet, unnamed: r.unnamed, outside: r.outside, beyond: [] };
  }
  const names = {};
  const outside = [];
  const beyond = [];
  for (const [k, v] of Object.entries(sheet)) {
    const c = Number(k);
    if (c > channelCount) beyond.push(c);
    else if (!selected.includes(c)) {
      if (cleanName(v) !== '') outside.push(c);
    } else names[c] = v;
  }
  const r = resolveNames(names, selected, channelCount);
  if (r.names.size === 0) throw noneNamed(names, selected, channelCount);
  return { names, unnamed: r.unnamed, outside, beyond };
}

module.exports = { channelFileNames, trackNames, cleanName, splitRows, readTrackSheet, namesForSelection, resolveNames };
