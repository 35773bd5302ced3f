// Track sheets and names for channel files: how lists, CSV and TSV sheets are
// read, how names are paired with the selected channels, and how names that
// are not safe file names are cleaned.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { readTrackSheet, decodeSheetBytes, channelFileNames, cleanName, namesForSelection, resolveNames } = require('../lib/jobs/track-names');

test('sheets and lists are read into names by position or by channel number', () => {
  const cases = [
    ['plain list', 'Kick\nSnare\n\n', {}, ['Kick', 'Snare']],
    ['plain list with a comment and a comma inside a name', '# REC001\nDrums L\nBass, fretless\n', {}, ['Drums L', 'Bass, fretless']],
    ['CSV with header', 'Ch,Name\r\n1,Kick\r\n2,"Snare, top"\r\n', {}, { 1: 'Kick', 2: 'Snare, top' }],
    ['CSV with "#" and Track header, columns swapped', 'Track,#\nKick,2\nBass,5\n', {}, { 2: 'Kick', 5: 'Bass' }],
    ['CSV without header, numbered', '1,Kick\n3,Bass\n', {}, { 1: 'Kick', 3: 'Bass' }],
    ['CSV header with name column only', 'Name,Mic\nKick,D112\nSnare,SM57\n', {}, ['Kick', 'Snare']],
    ['TSV with header and BOM', '\uFEFFchannel\tname\tmic\n1\tKick\tD112\n2\t\tSM57\n', {}, { 1: 'Kick', 2: '' }],
    ['semicolon CSV with header', 'Channel;Name\n4;Keys\n', {}, { 4: 'Keys' }],
    ['semicolon CSV with a comma in a quoted field', 'Ch;Name;Notes\r\n1;Kick;\r\n2;Snare;"top, SM57"\r\n', {}, { 1: 'Kick', 2: 'Snare' }],
    ['Track column of numbers is the channel', 'Track,Instrument,Mic\n1,Kick,D112\n2,Snare,SM57\n', {}, { 1: 'Kick', 2: 'Snare' }],
    ['Track column of words is the name', 'Ch,Track,Mic\n1,Kick,D112\n2,Snare,SM57\n', {}, { 1: 'Kick', 2: 'Snare' }],
    ['plain list with semicolons in names', 'Vox; lead\nGuitar\n', {}, ['Vox; lead', 'Guitar']],
    ['quoted field with doubled quote and line break', 'ch,name\n1,"The ""big"" one"\n2,"two\nlines"\n', {}, { 1: 'The "big" one', 2: 'two\nlines' }],
    ['.csv file of names alone', 'Kick\nSnare\n', { fileName: 'sheet.csv' }, ['Kick', 'Snare']],
    ['.csv file of one column with its heading', 'Name\nKick\n"Snare, top"\n', { fileName: 'sheet.csv' }, ['Kick', 'Snare, top']],
    ['header cells of 40,000 dots and colons, at their end and inside', `Ch${'.:'.repeat(20000)},Name,N${'.:'.repeat(20000)}x\n1,Kick,D112\n`, {}, { 1: 'Kick' }],
  ];
  for (const [what, text, opts, want] of cases) assert.deepEqual(readTrackSheet(text, opts), want, what);
});

// Sheets as spreadsheets save them, byte for byte: each exporter's separator,
// quoting, line ends, byte order mark and encoding.
test('track sheets saved by spreadsheets are read into the names they hold', () => {
  const latin1 = (text) => Buffer.from(text, 'latin1');
  const utf8 = (text) => Buffer.from(text, 'utf8');
  const bom = (text) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), utf8(text)]);
  const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const cases = [
    ['Excel (English), CSV UTF-8: BOM, CRLF, a notes column with commas',
      bom('Ch,Name,Notes\r\n1,Kick,"D112, inside"\r\n2,Snare,"SM57, top"\r\n'), { 1: 'Kick', 2: 'Snare' }],
    ['Excel (German), CSV: semicolons, CRLF, Windows-1252, a comma in a quoted note',
      latin1('Kanal;Name;Notizen\r\n1;Kick;\r\n2;Snare;"top, SM57"\r\n3;J\xfcrgen Gesang;\r\n'), { 1: 'Kick', 2: 'Snare', 3: 'Jürgen Gesang' }],
    ['Excel (French), CSV: semicolons, "Voie" and "Nom"', latin1('Voie;Nom;Micro\r\n1;Grosse caisse;Beta 91\r\n2;Caisse claire;SM57\r\n'), { 1: 'Grosse caisse', 2: 'Caisse claire' }],
    ['Excel, Unicode text: UTF-16 with BOM, tabs', utf16('Channel\tName\r\n1\tKick\r\n2\tB\u00e4ss\r\n'), { 1: 'Kick', 2: 'Bäss' }],
    ['LibreOffice: LF, quoted text cells, trailing empty columns', utf8('"Ch","Name","",""\n1,"Kick","",""\n2,"Snare ""top""","",""\n'), { 1: 'Kick', 2: 'Snare "top"' }],
    ['Google Sheets: CRLF, no newline at the end, Track of numbers and Instrument', utf8('Track,Instrument,Mic\r\n1,Kick,D112\r\n2,Snare,SM57'), { 1: 'Kick', 2: 'Snare' }],
    ['Numbers: LF, # column, Source column, a blank row', utf8('#,Source,Stand\n1,Kick In,\n\n3,Bass DI,yes\n'), { 1: 'Kick In', 3: 'Bass DI' }],
    ['Excel for Mac, old: CR line ends', latin1('Input,Track\r1,Kick\r2,Snare\r'), { 1: 'Kick', 2: 'Snare' }],
    ['a title column before the channel, ch numbers written "Ch 1"', utf8('Name,Input\nKick,Ch 1\nSnare,Ch 2\n'), { 1: 'Kick', 2: 'Snare' }],
    ['no header, semicolons, numbered', utf8('1;Kick;D112\n2;Snare, top;SM57\n'), { 1: 'Kick', 2: 'Snare, top' }],
    ['a comment line before a header', utf8('# Friday gig\nCh,Name\n1,Kick\n'), { 1: 'Kick' }],
  ];
  for (const [what, bytes, want] of cases) {
    assert.deepEqual(readTrackSheet(bytes, { fileName: 'sheet.csv' }), want, what);
    // The names it gives are file names without a replacement character.
    const files = channelFileNames(want, Object.keys(want).map(Number), 32);
    for (const f of files.values()) assert.doesNotMatch(f, /\uFFFD/, what);
  }
});

test('a sheet that is not UTF-8 is read as Windows-1252, and says so', () => {
  const sheet = Buffer.from('Ch,Name\r\n1,J\xfcrgen\r\n2,\x93Voc\x94\r\n', 'latin1');
  const decoded = decodeSheetBytes(sheet, 's.csv');
  assert.equal(decoded.encoding, 'windows-1252');
  assert.match(decoded.note, /s\.csv is not UTF-8; it was read as Windows-1252/);
  assert.deepEqual(readTrackSheet(decoded.text), { 1: 'Jürgen', 2: '\u201cVoc\u201d' });
  for (const [what, bytes] of [['UTF-8', Buffer.from('Ch,Name\n1,Jürgen\n')], ['UTF-8 with BOM', Buffer.from('\uFEFFCh,Name\n1,Jürgen\n')]]) {
    const d = decodeSheetBytes(bytes);
    assert.equal(d.note, null, what);
    assert.deepEqual(readTrackSheet(d.text), { 1: 'Jürgen' }, what);
  }
});

test('a sheet that names a channel twice or has no channel number is refused', () => {
  assert.throws(() => readTrackSheet('ch,name\n1,Kick\n1,Snare\n'), /names channel 1 twice/);
  assert.throws(() => readTrackSheet('ch,name\nx,Kick\n'), /row 1 of the sheet has "x" as its channel/);
});

test('names are paired with the selected channels; none named is refused, the unnamed are told', () => {
  const cases = [
    ['one per selected channel, in order', ['A', 'B', 'C'], [5, 6, 7], { names: [5, 6, 7], unnamed: [] }],
    ['a list of the session, line n for channel n', ['A', 'B'], [1, 2, 3], { names: [1, 2], unnamed: [3] }],
    ['a sheet by number cut to the selection', { 1: 'K', 3: 'B', 40: 'X' }, [1, 2, 3], { names: [1, 3], unnamed: [2], beyond: [40] }],
    ['empty names do not count', ['A', '', 'C'], [1, 2, 3], { names: [1, 3], unnamed: [2] }],
  ];
  for (const [what, sheet, selected, want] of cases) {
    const r = namesForSelection(sheet, selected, 32);
    const files = channelFileNames(r.names, selected, 32);
    assert.deepEqual([...files.keys()], want.names, what);
    assert.deepEqual([...resolveNames(r.names, selected, 32).names.keys()], want.names, `${what}: the names as extract() resolves them`);
    assert.deepEqual(r.unnamed, want.unnamed, what);
    if (want.beyond) assert.deepEqual(r.beyond, want.beyond, what);
  }
  assert.throws(() => namesForSelection(['A', 'B'], [5, 6, 7], 8), /2 names for 3 selected channels \(5-7\) is read as a track sheet.*names none of channels 5-7/);
  assert.throws(() => namesForSelection({ 1: 'Kick' }, [2, 3], 8), /name none of the selected channels \(2-3\)/);
  assert.throws(() => channelFileNames(['A', 'B'], [5, 6, 7], 8), (err) => err.code === 'ERR_MTS_INVALID_ARG');
});

test('names that are not safe file names are cleaned, and no two channels share a file', () => {
  const cases = [
    ['Tom/Floor', 'Tom_Floor'], ['a\\b:c', 'a_b_c'], ['tab\there', 'tab_here'], ['bell\u0007', 'bell_'],
    ['CON', '_CON'], ['nul.txt', '_nul.txt'], ['Com1', '_Com1'], ['.', ''], ['..', ''], ['Vox. ', 'Vox'],
    ['x'.repeat(300), 'x'.repeat(200)], ['Console', 'Console'], ['J\uFFFDrgen', 'J_rgen'], ['C1\u0085', 'C1_'],
    // Long runs of dots and spaces, inside a name and at its end, of a name of 20,000 characters and more.
    [`a${' .'.repeat(10000)}b`, `a${' .'.repeat(99)} `], [`Vox${'. '.repeat(10000)}`, 'Vox'], ['.'.repeat(20000), ''],
    ['é'.repeat(20000), 'é'.repeat(100)],
  ];
  for (const [raw, want] of cases) assert.equal(cleanName(raw), want, raw);
  const files = channelFileNames(['Kick', 'Kick', '..', 'kick.WAV'], [1, 2, 3, 4], 8);
  assert.deepEqual([...files.entries()], [[1, '01 Kick.wav'], [2, '02 Kick.wav'], [4, '04 kick.WAV']]);
  assert.equal(new Set([...files.values()].map((f) => f.toLowerCase())).size, files.size);
});
