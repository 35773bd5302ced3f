// Region names from a list or a sheet, as --region-names and regionNames
// take them: which column names the regions, numbered rows, and what is
// said about names left over or regions left unnamed.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { readRegionNames, resolveRegionNames, regionFolderName } = require('../lib/jobs/region-names');

test('region names are read from lists and sheets', () => {
  const cases = [
    ['one name per line, comments and blank lines skipped', '# songs\nIntro\n\nSong A\nSong B\n', ['Intro', 'Song A', 'Song B']],
    ['a comment with a comma first', '# songs, in order\nIntro\n', ['Intro']],
    ['a sheet with a song column', 'Region,Song,Key\n1,Intro,E\n2,"Song A, live",A\n', { 1: 'Intro', 2: 'Song A, live' }],
    ['a TSV sheet with a title column and no numbers', 'Title\tBPM\nIntro\t90\nOutro\t120\n', ['Intro', 'Outro']],
    ['a region column alone names the regions', 'region\nIntro\nSong A\n', ['Intro', 'Song A']],
    ['numbered rows out of order', '#;Name\r\n3;Song B\r\n1;Intro\r\n', { 1: 'Intro', 3: 'Song B' }],
    ['a semicolon sheet with commas in quoted fields', 'Nr;Song;"Notes, tempo"\r\n1;Intro;"slow, quiet"\r\n2;Song A;\r\n', { 1: 'Intro', 2: 'Song A' }],
    ['a byte-order mark', '\uFEFFSong\nIntro\n', ['Intro']],
    ['a comma-free line is a name even with a header-like word', 'Song\n', ['Song']],
  ];
  for (const [what, text, expected] of cases) assert.deepEqual(readRegionNames(text), expected, what);
  assert.throws(() => readRegionNames('#,Song\nx,Intro\n'), { code: 'ERR_MTS_INVALID_ARG', message: /row 2 of the sheet has "x" as its region/ });
});

test('names are paired with regions by number, and what is left over is said', () => {
  const cases = [
    ['one per region', ['Intro', 'Song A'], 2, [[1, 'Intro'], [2, 'Song A']], []],
    ['more names than regions', ['Intro', 'Song A', 'Encore'], 2, [[1, 'Intro'], [2, 'Song A']], ['1 region name beyond the 2 regions left unused: Encore']],
    ['fewer names than regions', ['Intro'], 3, [[1, 'Intro']], ['no name for regions 2, 3; they keep their Region-<nn> folder']],
    ['by number, a blank name skipped', { 2: 'Song A', 1: '  ' }, 2, [[2, 'Song A']], ['no name for region 1; it keeps its Region-<nn> folder']],
    ['none', undefined, 2, [], []],
  ];
  for (const [what, names, count, pairs, warnings] of cases) {
    const r = resolveRegionNames(names, count);
    assert.deepEqual([...r.names], pairs, what);
    assert.deepEqual(r.warnings, warnings, what);
  }
  assert.throws(() => resolveRegionNames('Intro', 2), { code: 'ERR_MTS_INVALID_ARG' });
  assert.deepEqual([regionFolderName(2, 2, 'Song: A/B'), regionFolderName(3, 2, undefined), regionFolderName(7, 3, 'Outro')], ['02 Song_ A_B', 'Region-03', '007 Outro']);
});
