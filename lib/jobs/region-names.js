// Names for the regions of an extraction by markers ("Intro", "Song A", …):
// a list, one per region in order, or a sheet saved from a spreadsheet whose
// song (or title, name, region) column gives them, with an optional column
// of region numbers. A named region's folder is "01 Song A", and its
// project files carry its name; unnamed regions keep "Region-01".
'use strict';
const { invalidArg } = require('../common/errors');
const { cleanName, splitRows, firstLineSeparator } = require('./track-names');

/** Header cells of the name column, best first, and of the region-number column. */
const NAME_HEADERS = [/^(song|songs|song\s*name|title|titles)$/i, /^(name|names|region\s*name)$/i, /^(region|regions)$/i];
const NUMBER_HEADER = /^(#|no\.?|nr\.?|number|region|region\s*#|regions)$/i;

/**
 * Reads region names from the text of a file: a sheet with a header naming
 * its song/title/name/region column (CSV or TSV; a sheet of that column
 * alone too), or one name per line ("#" starts a comment line).
 * @param {string} text
 * @returns {string[]|Record<number, string>} names in region order, or region number → name
 */
function readRegionNames(text) {
  const body = String(text).replace(/^\uFEFF/, '');
  // "#" starts a comment line, but a sheet's heading may begin with "#" (its number column).
  const all = body.split(/\r?\n|\r/).filter((l) => l.trim() !== '');
  const lines = all.filter((l, i) => !l.startsWith('#') || (i === 0 && /[,;\t]/.test(l)));
  if (lines.length === 0) return [];
  // The separator of track sheets: a semicolon sheet with a comma in a quoted note is a semicolon sheet.
  const sep = firstLineSeparator(lines[0]);
  const header = sep ? splitRows(lines[0], sep)[0] : [];
  const nameCol = NAME_HEADERS.map((re) => header.findIndex((c) => re.test(c))).find((i) => i >= 0);
  if (sep === null || nameCol === undefined) {
    const plain = all.filter((l) => !l.startsWith('#'));
    // A one-column sheet keeps its heading: a first line that is only a heading word, with names after it.
    const headed = plain.length > 1 && NAME_HEADERS.some((re) => re.test(plain[0].trim()));
    return plain.slice(headed ? 1 : 0).map((l) => l.trim());
  }
  const rows = splitRows(lines.slice(1).join('\n'), sep);
  const numberCol = header.findIndex((c, i) => i !== nameCol && NUMBER_HEADER.test(c));
  if (numberCol < 0) return rows.map((r) => r[nameCol] || '');
  /** @type {Record<number, string>} */
  const byNumber = {};
  rows.forEach((r, i) => {
    const n = r[numberCol] || '';
    if (!/^\d+$/.test(n) || Number(n) < 1) throw invalidArg(`region names: row ${i + 2} of the sheet has "${n}" as its region; a region number from 1 was expected`);
    byNumber[Number(n)] = r[nameCol] || '';
  });
  return byNumber;
}

/**
 * The name of each region, by its index from 1, with the warnings of names
 * that are left over.
 * @param {string[]|Record<number, string>|undefined|null} names
 * @param {number} regionCount
 * @returns {{ names: Map<number, string>, warnings: string[] }}
 */
function resolveRegionNames(names, regionCount) {
  const out = new Map();
  const warnings = [];
  if (names === undefined || names === null) return { names: out, warnings };
  let pairs;
  if (Array.isArray(names)) pairs = names.map((n, i) => [i + 1, n]);
  else if (typeof names === 'object') pairs = Object.entries(names).map(([k, v]) => [Number(k), v]);
  else throw invalidArg('regionNames must be a list of names (one per region, in order) or an object of region number → name');
  const beyond = [];
  for (const [i, raw] of pairs) {
    if (raw === undefined || raw === null || cleanName(String(raw)) === '') continue;
    if (typeof raw !== 'string') throw invalidArg(`regionNames: the name of region ${i} must be a text`);
    if (!Number.isInteger(i) || i < 1 || i > regionCount) beyond.push(raw);
    else out.set(i, raw);
  }
  if (beyond.length) warnings.push(`${beyond.length} region name${beyond.length === 1 ? '' : 's'} beyond the ${regionCount} region${regionCount === 1 ? '' : 's'} left unused: ${beyond.join(', ')}`);
  const unnamed = Array.from({ length: regionCount }, (_, i) => i + 1).filter((i) => !out.has(i));
  if (out.size && unnamed.length) warnings.push(`no name for region${unnamed.length === 1 ? '' : 's'} ${unnamed.join(', ')}; ${unnamed.length === 1 ? 'it keeps its' : 'they keep their'} Region-<nn> folder`);
  return { names: out, warnings };
}

/** A region's folder name: "01 Song A" when it is named, "Region-01" otherwise. */
function regionFolderName(index, width, name) {
  const number = String(index).padStart(width, '0');
  return name === undefined ? `Region-${number}` : `${number} ${cleanName(name)}`;
}

module.exports = { readRegionNames, resolveRegionNames, regionFolderName };
