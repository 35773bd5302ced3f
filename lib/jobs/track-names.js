// Readable names for extracted channel files: "03 Snare.wav" in place of the
// engine's "Channel-3.WAV". Names come as a plain list, as a map of channel
// number → name, or from a track sheet (CSV or TSV as spreadsheets save
// them, with or without a header row). A list with one name per selected
// channel names them in order; any other list is a track sheet of the
// session, name n for channel n. A list that names none of the selected
// channels is refused: that is always a mistake, never a choice.
'use strict';
const { invalidArg, option, optionText } = require('../common/errors');
const { listChannels } = require('../common/format');
const { cutToBytes } = require('../common/text-bytes');
const { OPTIONS, readOptions, readArgument, kinds } = require('../common/options');

/**
 * Characters that no common file system accepts in a name, control
 * characters (C0 and C1), and U+FFFD, which stands for bytes that were not
 * text and never belongs in a file name.
 */
const UNSAFE = /[/\\:*?"<>|\u0000-\u001f\u007f-\u009f\uFFFD]/g;
/** Names that Windows (and so FAT and exFAT cards used there) reserves for devices, with any extension. */
const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
/** A file name is at most 255 bytes on common file systems; the number, a space and ".wav" take the rest. */
const MAX_NAME_BYTES = 200;

/**
 * Header cells that name the channel column and the name column of a track
 * sheet, in English and in the words of German and French spreadsheets.
 * "Track" is either: a Track column of numbers is the channel, one of words
 * the name.
 */
const CHANNEL_HEADER = /^(channel|channels|ch|chan|#|no|nr|number|input|in|ch\s*#|channel\s*#|kanal|eingang|voie|entr[ée]e)$/i;
const TRACK_HEADER = /^(track|tracks|spur|piste)$/i;
/** Name columns, the most telling first: a sheet with "Name" and "Source" takes "Name". */
const NAME_HEADERS = [
  /^(name|names|track\s*name|nom|bezeichnung)$/i,
  /^(instrument|instr|inst)$/i,
  /^(source|quelle)$/i,
  TRACK_HEADER,
  /^(label|title|titel|titre)$/i,
];
/** Separators a spreadsheet saves CSV with: tab (TSV), semicolon (German, French locales), comma. */
const SEPARATORS = ['\t', ';', ','];
/** A channel number as sheets write it: "3", "03", "Ch 3", "Channel 3". */
const CHANNEL_CELL = /^(?:ch|chan|channel|kanal)?\s*(\d+)$/i;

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
      throw invalidArg(optionText`${option('names')}: ${names.length} names, but the session has only ${channelCount} channels; give one per selected channel, or one per session channel`);
    }
  } else if (names !== null && typeof names === 'object') {
    pairs = Object.entries(names).map(([k, v]) => {
      const c = Number(k);
      if (!Number.isInteger(c) || !selected.includes(c)) throw invalidArg(optionText`${option('names')}: channel ${k} is not among the channels being extracted`);
      return [c, v];
    });
  } else {
    throw invalidArg(optionText`${option('names')} must be a list of names or an object of channel number → name`);
  }
  const out = new Map();
  for (const [c, raw] of pairs) {
    if (raw === undefined || raw === null) continue;
    if (typeof raw !== 'string') throw invalidArg(optionText`${option('names')}: the name of channel ${c} must be a text`);
    if (cleanName(raw) !== '') out.set(c, raw);
  }
  return { names: out, unnamed: selected.filter((c) => !out.has(c)), outside };
}

/**
 * The names given, resolved once against the selected channels, as an
 * extraction uses them: the channel files' names, and the tracks' names as
 * the names given say them (not made file names, for the project files and
 * the iXML chunk; an unnamed channel is "Channel <n>").
 * @param {string[]|Record<number, string>|undefined|null} names see resolveNames(); none: no file names
 * @param {number[]} selected 1-based channel numbers being extracted
 * @param {number} channelCount channels of the session
 * @returns {{ fileNames: Map<number, string>, trackNames: Map<number, string> }} fileNames for the named
 *   channels, trackNames for every selected one
 */
function extractionNames(names, selected, channelCount) {
  const given = names === undefined || names === null ? new Map() : resolveNames(names, selected, channelCount).names;
  if (given.size === 0 && names !== undefined && names !== null) throw noneNamed(names, selected, channelCount);
  return {
    fileNames: fileNamesOf(given, channelCount),
    trackNames: new Map(selected.map((c) => [c, given.has(c) ? given.get(c) : `Channel ${c}`])),
  };
}

/**
 * Maps channel numbers to file names.
 * @param {string[]|Record<number, string>|undefined|null} names see resolveNames()
 * @param {number[]} selected 1-based channel numbers being extracted
 * @param {number} channelCount channels of the session
 * @returns {Map<number, string>} channel → file name, for the named channels
 */
function channelFileNames(names, selected, channelCount) {
  return extractionNames(names, selected, channelCount).fileNames;
}

/** The file name of each named channel (`named`: channel → name as given). */
function fileNamesOf(named, channelCount) {
  const out = new Map();
  const width = Math.max(2, String(channelCount).length);
  const seen = new Map();
  for (const [c, raw] of named) {
    const name = cleanName(raw);
    const file = `${String(c).padStart(width, '0')} ${name}${/\.wav$/i.test(name) ? '' : '.wav'}`;
    // The number in front keeps names apart; this guards a rule change.
    const key = file.toLowerCase();
    if (seen.has(key)) throw invalidArg(optionText`${option('names')}: channels ${seen.get(key)} and ${c} would both be named "${file}"`);
    seen.set(key, c);
    out.set(c, file);
  }
  return out;
}

/** The refusal of a list that names none of the selected channels, saying how it was read. */
function noneNamed(names, selected, channelCount) {
  const list = listChannels(selected);
  if (Array.isArray(names)) {
    const n = names.length;
    if (n === 0) return invalidArg(optionText`${option('names')}: the list of names is empty`);
    return invalidArg(optionText`${option('names')}: ${n} name${n === 1 ? '' : 's'} for ${selected.length} selected channel${selected.length === 1 ? '' : 's'} (${list}) is read as a track sheet of the session's ${channelCount} channels (name n for channel n), and it names none of channels ${list}; give exactly one name per selected channel, or a sheet that covers them`);
  }
  return invalidArg(optionText`${option('names')}: the names given name none of the selected channels (${list})`);
}

/**
 * A name made safe as a file name: path separators, characters that common
 * file systems refuse and control characters become "_"; trailing dots and
 * spaces (which Windows drops) go; a reserved device name gets a "_" in
 * front; very long names are cut. "." and ".." become empty (no name).
 */
function cleanName(name) {
  let clean = trimEndOf(String(name).normalize('NFC').replace(UNSAFE, '_').trim(), '. ');
  if (/^\.+$/.test(clean)) clean = '';
  if (RESERVED.test(clean)) clean = `_${clean}`;
  return cutToBytes(clean, MAX_NAME_BYTES);
}

/**
 * `text` without any of the characters of `chars` at its end. A loop, not a
 * pattern such as /[. ]+$/: that is tried again from every such character
 * inside the text, so a long run of them that does not end the text takes
 * time that grows with the square of its length.
 */
function trimEndOf(text, chars) {
  let end = text.length;
  while (end > 0 && chars.includes(text[end - 1])) end--;
  return text.slice(0, end);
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

/** Cells of a header row made comparable: "Ch." and "Name:" read as "ch" and "name". */
function headerCell(cell) {
  return trimEndOf(cell.trim(), '.:').trim();
}

/**
 * The separator of a sheet: the one of tab, semicolon and comma found most
 * often outside quotes in its first line (tab, then semicolon on a tie), or
 * null when the line holds none of them.
 */
function firstLineSeparator(line) {
  const counts = new Map(SEPARATORS.map((sep) => [sep, 0]));
  let quoted = false;
  for (const ch of line) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && counts.has(ch)) counts.set(ch, counts.get(ch) + 1);
  }
  let best = null;
  for (const sep of SEPARATORS) if (counts.get(sep) > (best === null ? 0 : counts.get(best))) best = sep;
  return best;
}

/** Whether a cell holds a channel number ("3", "03", "Ch 3"). */
function isChannelCell(cell) {
  return CHANNEL_CELL.test(cell);
}

/**
 * Which columns of a sheet hold the channel and the name. With a header
 * row: a channel column (Ch, Channel, #, Input, …) or a Track column that
 * holds numbers is the channel; the name is the most telling of Name,
 * Instrument, Source, Track (holding words), Label. Without one: a first
 * column of numbers is the channel and the next the name.
 * @param {string[][]} rows the sheet's rows, blank rows left out
 * @returns {{ header: boolean, channelCol: number, nameCol: number }}
 */
function sheetColumns(rows) {
  const header = rows[0].map(headerCell);
  const body = rows.slice(1);
  // Empty cells do not count against a column of numbers.
  const holdsNumbers = (col) => {
    const cells = body.map((r) => r[col] || '').filter((c) => c !== '');
    return cells.length > 0 && cells.every(isChannelCell);
  };
  const known = header.some((c) => CHANNEL_HEADER.test(c) || NAME_HEADERS.some((re) => re.test(c)));
  if (!known) {
    const numbered = rows.every((r) => r.length > 1 && isChannelCell(r[0]));
    return { header: false, channelCol: numbered ? 0 : -1, nameCol: numbered ? 1 : 0 };
  }
  let channelCol = header.findIndex((c) => CHANNEL_HEADER.test(c));
  if (channelCol < 0) channelCol = header.findIndex((c, i) => TRACK_HEADER.test(c) && holdsNumbers(i));
  if (channelCol < 0 && header[0] === '' && holdsNumbers(0)) channelCol = 0;
  let nameCol = -1;
  for (const re of NAME_HEADERS) {
    nameCol = header.findIndex((c, i) => i !== channelCol && re.test(c));
    if (nameCol >= 0) break;
  }
  if (nameCol < 0) nameCol = header.findIndex((c, i) => i !== channelCol && c !== '');
  if (nameCol < 0) throw invalidArg(optionText`${option('names')}: the sheet's header (${rows[0].join(', ')}) has no name column; name one Name, Instrument, Source or Track`);
  return { header: true, channelCol, nameCol };
}

/**
 * Reads the text of a names file: a plain list (one name per line, "#" starts
 * a comment line), or a track sheet as spreadsheets save it — CSV with
 * commas or semicolons, or TSV; quoted fields may hold separators, line
 * breaks and doubled quotes — with or without a header row (see
 * sheetColumns()). The separator is the one of the first line. Given bytes,
 * it reads them as decodeSheetBytes() does.
 * @param {string|Uint8Array} text
 * @param {{ fileName?: string }} [options] a ".csv" or ".tsv" name marks a one-column file with a heading as a sheet
 * @returns {string[]|Record<number, string>} a list (today's rule applies) or channel number → name
 */
function readTrackSheet(text, options = {}) {
  const given = readArgument(text, kinds.textOrBytes, 'text');
  const { fileName } = readOptions(options, OPTIONS.readTrackSheet);
  const body = (typeof given === 'string' ? given : decodeSheetBytes(given).text).replace(/^\uFEFF/, '');
  const isSheetFile = /\.(csv|tsv)$/i.test(fileName || '');
  const lines = body.split(/\r?\n|\r/);
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  // A comment line ("# REC001") is not a sheet's first line; a header cell "#" ("#,Name") is.
  const firstLine = lines.findIndex((l) => l.trim() !== '' && !/^#(?![\t;,])/.test(l));
  const sep = firstLine < 0 ? null : firstLineSeparator(lines[firstLine]);
  let rows = sep === null ? [] : splitRows(lines.slice(firstLine).join('\n'), sep).filter((r) => r.some((c) => c !== ''));
  // A first line of separators is a sheet when it is a header, when the file says it is one, or when it numbers the channels.
  const columns = rows.length ? sheetColumns(rows) : null;
  if (!columns || (!columns.header && columns.channelCol < 0 && !(isSheetFile && sep !== null))) {
    // A one-column sheet saved from a spreadsheet still has its heading.
    const first = firstLine < 0 ? '' : headerCell(lines[firstLine].replace(/^"|"$/g, ''));
    if (isSheetFile && NAME_HEADERS.some((re) => re.test(first))) return plainList(lines.slice(firstLine + 1).map((l) => l.replace(/^"(.*)"$/, '$1').replace(/""/g, '"')));
    return plainList(lines);
  }
  const { channelCol, nameCol } = columns;
  if (columns.header) rows = rows.slice(1);
  else rows = rows.filter((r) => !(r.length === 1 && r[0].startsWith('#')));
  if (channelCol < 0) {
    const names = rows.map((r) => r[nameCol] || '');
    while (names.length && names[names.length - 1] === '') names.pop();
    return names;
  }
  /** @type {Record<number, string>} */
  const byChannel = {};
  rows.forEach((r, i) => {
    const cell = r[channelCol] || '';
    const name = r[nameCol] || '';
    if (cell === '' && name === '') return;
    const m = CHANNEL_CELL.exec(cell);
    if (!m || Number(m[1]) < 1) throw invalidArg(optionText`${option('names')}: row ${i + 1} of the sheet has "${cell}" as its channel; a channel number from 1 was expected (or leave the row out)`);
    const c = Number(m[1]);
    if (byChannel[c] !== undefined) throw invalidArg(optionText`${option('names')}: the sheet names channel ${c} twice ("${byChannel[c]}" and "${name}", row ${i + 1}); give each channel one row`);
    byChannel[c] = name;
  });
  return byChannel;
}

/**
 * Windows-1252 differs from ISO-8859-1 in 0x80–0x9F only, where it has
 * letters and punctuation (“ ” € …); its five unassigned bytes stay C1
 * controls, which cleanName() replaces. Node's own decoder of the label
 * gives ISO-8859-1 there, so the table is here.
 */
const WINDOWS_1252_HIGH = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';

function decodeWindows1252(buf) {
  let text = '';
  for (const byte of buf) text += byte >= 0x80 && byte <= 0x9f ? WINDOWS_1252_HIGH[byte - 0x80] : String.fromCharCode(byte);
  return text;
}

/**
 * The text of a names file's bytes: UTF-8 (with or without a byte order
 * mark), UTF-16 with its byte order mark (Excel's "Unicode text"), and
 * otherwise Windows-1252, in which Excel saves plain CSV in western
 * locales; `note` then says so, since the names might be meant otherwise.
 * @param {Uint8Array} bytes
 * @param {string} [fileName] for the note
 * @returns {{ text: string, encoding: 'utf-8'|'utf-16le'|'utf-16be'|'windows-1252', note: string|null }}
 */
function decodeSheetBytes(bytes, fileName = 'the names file') {
  const buf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (buf[0] === 0xff && buf[1] === 0xfe) return { text: new TextDecoder('utf-16le').decode(buf.subarray(2)), encoding: 'utf-16le', note: null };
  if (buf[0] === 0xfe && buf[1] === 0xff) return { text: new TextDecoder('utf-16be').decode(buf.subarray(2)), encoding: 'utf-16be', note: null };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(buf), encoding: 'utf-8', note: null };
  } catch {
    const text = decodeWindows1252(buf);
    return { text, encoding: 'windows-1252', note: `${fileName} is not UTF-8; it was read as Windows-1252 (save it as "CSV UTF-8" if its names look wrong)` };
  }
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

module.exports = { extractionNames, channelFileNames, cleanName, splitRows, firstLineSeparator, readTrackSheet, decodeSheetBytes, namesForSelection, resolveNames };
