// Project files beside the channel files: each .dawproject is checked as a
// zip (unzip -t, its local headers, Python's zipfile), against both schemas
// (xmllint) and by a placement table read back by Python's ElementTree; each
// .RPP is read by the reference parser with the same table; labels are read
// back to exact samples. The cases are extraction results of the shapes that
// matter (a window from 1:30, regions that start past 0, 44.1 kHz, a
// session of two files, positions past 2^32 and near 2^40 samples), written
// against placeholder channel files: the writers read no audio.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tmpDir } = require('./helpers/fixtures.js');
const { writeProjects, projectFiles, parseProjectFormats } = require('../lib/projects');
const { zipStored, crc32 } = require('../lib/projects/zip');
const { checkProjectSet, readBack, havePython, haveRppReader, rppSkip, PYTHON, haveUnzip } = require('./helpers/project-check.js');
const { secondsText, labelSecondsText } = require('../lib/projects/text');
const { cleanName } = require('../lib/jobs/track-names');

/**
 * An extraction's result of the given shape, with an empty placeholder file
 * for every channel file.
 */
function resultOf(dir, { rate, name = 'Friday gig', markers = [], regions }) {
  const out = path.join(dir, 'tracks');
  const result = {
    out,
    sampleRate: rate,
    session: { name, folder: path.join(dir, 'REC001'), markers: markers.map((frame, i) => ({ index: i + 1, frame, seconds: frame / rate })) },
    regions: regions.map((r, i) => {
      const folder = regions.length > 1 ? path.join(out, `Region-0${i + 1}`) : out;
      fs.mkdirSync(folder, { recursive: true });
      return {
        index: i + 1,
        name: r.name,
        from: Math.floor(r.start / rate),
        to: Math.floor(r.start / rate) + r.frames / rate,
        frames: r.frames,
        timeReference: r.start,
        folder,
        files: r.tracks.map(([channel, trackName], k) => {
          const file = path.join(folder, `${String(channel).padStart(2, '0')} ${cleanName(trackName)}.wav`);
          fs.writeFileSync(file, '');
          return { channel, name: trackName, path: file, frames: r.frames, timeReference: r.start + (r.offsets ? r.offsets[k] : 0) };
        }),
      };
    }),
  };
  return result;
}

const PLACEMENT_CASES = [
  {
    what: 'a window from 1:30 at 48 kHz',
    rate: 48000,
    markers: [48000 * 30, 48000 * 100 + 17, 48000 * 200],
    regions: [{ start: 90 * 48000, frames: 110 * 48000 + 333, tracks: [[1, 'Kick'], [2, 'Snare'], [12, 'Vox']] }],
  },
  {
    what: 'regions by markers at 44.1 kHz, the first at 0:07',
    rate: 44100,
    markers: [44100 * 7 + 5, 44100 * 61, 44100 * 61 + 1],
    regions: [
      { name: 'Intro', start: 44100 * 7, frames: 44100 * 54, tracks: [[1, 'Kick'], [2, 'Bass']] },
      { name: 'Song A', start: 44100 * 61, frames: 44100 * 3 + 1023, tracks: [[1, 'Kick'], [2, 'Bass']] },
    ],
  },
  {
    what: 'a two-file session at 48 kHz, the window across the files',
    rate: 48000,
    // 8 channels: the first file holds 134,215,680 frames.
    markers: [134215680 - 48000, 134215680 + 480000],
    regions: [{ start: 2790 * 48000, frames: 16 * 48000 + 160, tracks: [[3, 'OH L'], [4, 'OH R']] }],
  },
  {
    what: 'positions past 2^32 samples at 96 kHz',
    rate: 96000,
    markers: [2 ** 32 + 7],
    regions: [{ start: 44740 * 96000, frames: 96000 * 60, tracks: [[1, 'Kick']] }],
  },
  {
    what: 'a clip and a marker near 2^40 samples at 192 kHz',
    rate: 192000,
    markers: [2 ** 40 - 1],
    regions: [{ start: Math.floor((2 ** 40 - 192000 * 10) / 192000) * 192000, frames: 192000 * 20 + 1, tracks: [[1, 'Room'], [2, 'Ambience']] }],
  },
];

test('every project places every track and marker at its exact sample', async (t) => {
  for (const c of PLACEMENT_CASES) {
    await t.test(c.what, async (tt) => {
      const dir = tmpDir(tt);
      const result = resultOf(dir, c);
      const written = await writeProjects(result, 'all');
      assert.deepEqual(written.warnings, []);
      const { rate } = c;
      assert.equal(written.files.length, 3 * result.regions.length);
      for (const r of result.regions) {
        const base = r.name || 'Friday gig';
        const inRegion = c.markers.filter((m) => m >= r.timeReference && m < r.timeReference + r.frames);
        const expectedTracks = r.files.map((f) => ({ name: f.name, sample: f.timeReference, frames: f.frames, file: f.path }));
        checkProjectSet(tt, { dir, folder: r.folder, base, rate, tracks: expectedTracks, markers: inRegion });
      }
    });
  }
  if (!haveRppReader) t.diagnostic(rppSkip);
});


test('names keep their characters in DAWproject and RPP; control characters are removed', async (t) => {
  const QUOTING = [
    // [what, name, as written in both, as written in RPP when different]
    ['XML specials', 'Kick & <Snare> "top"', 'Kick & <Snare> "top"'],
    ['an apostrophe and a double quote', `Rock'n'roll "live"`, `Rock'n'roll "live"`],
    ['a backtick and both quotes', 'a`b"c', 'a`b"c'],
    ['all three quote characters', `It's "the" \`one\``, `It's "the" \`one\``, `It's "the" 'one'`],
    ['a pipe first', '| Bus', '| Bus'],
    ['a tab', 'Gtr\tDI', 'Gtr\tDI'],
    ['non-ASCII', 'Chœur – Ünïcode 東京 🎸', 'Chœur – Ünïcode 東京 🎸'],
    ['leading and trailing spaces', '  Vox  ', '  Vox  '],
    ['a line break and other control characters', 'Line\none\r\u0001\u007f', 'Lineone'],
    ['a closing angle bracket alone', '>', '>'],
  ];
  const dir = tmpDir(t);
  const rate = 48000;
  const result = resultOf(dir, {
    rate,
    name: 'Q & "A"',
    markers: [rate],
    regions: [{ start: 0, frames: 2 * rate, tracks: QUOTING.map(([, name], i) => [i + 1, name]) }],
  });
  const written = await writeProjects(result, ['dawproject', 'reaper']);
  assert.equal(written.warnings.length, 1);
  assert.match(written.warnings[0], /backticks are written as '/);
  const base = 'Q & _A_';
  const folder = result.regions[0].folder;
  if (havePython) {
    const p = readBack('dawproject', path.join(folder, `${base}.dawproject`));
    assert.deepEqual(p.tracks.slice(0, -1).map((tr) => tr.name), QUOTING.map(([, , xml]) => xml));
    assert.deepEqual(p.lanes.map((lane) => lane.clips[0].name), QUOTING.map(([, , xml]) => xml));
    assert.equal(p.title, 'Q & "A"');
  } else t.diagnostic(`${PYTHON} is not there; the names were not read back from XML`);
  if (haveRppReader) {
    const p = readBack('reaper', path.join(folder, `${base}.RPP`));
    assert.deepEqual(p.tracks.map((tr) => tr.name), QUOTING.map(([, , xml, rpp]) => rpp || xml));
    assert.deepEqual(p.tracks.map((tr) => path.resolve(folder, tr.items[0].file)), result.regions[0].files.map((f) => f.path));
  } else t.diagnostic(`${rppSkip}; the names were not read back from RPP`);
});

test('seconds as text read back as the exact sample, labels too, at every common rate', () => {
  const rates = [44100, 48000, 88200, 96000, 176400, 192000];
  const edges = [0, 1, 2, 1023, 44099, 2 ** 31 - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1, 2 ** 40 - 1, 2 ** 40];
  // A fixed linear congruential sequence: the same cases on every run.
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return seed;
  };
  for (const rate of rates) {
    const frames = [...edges, ...Array.from({ length: 5000 }, () => (next() * 2 ** 9 + (next() % 2 ** 9)) % 2 ** 40)];
    for (const frame of frames) {
      const s = secondsText(frame, rate);
      assert.doesNotMatch(s, /e/i, `${frame} at ${rate} Hz: no exponent`);
      assert.equal(Math.round(Number(s) * rate), frame, `${frame} at ${rate} Hz as ${s}`);
      assert.equal(Math.round(Number(labelSecondsText(frame, rate)) * rate), frame, `${frame} at ${rate} Hz as a label`);
    }
  }
  assert.throws(() => secondsText(-1, 48000), /whole number ≥ 0/);
  assert.throws(() => secondsText(NaN, 48000), /whole number ≥ 0/);
});

test('the stored zip: the standard CRC-32 check value, and unzip and zipfile read what it writes', (t) => {
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
  assert.equal(crc32(Buffer.alloc(0)), 0);
  const dir = tmpDir(t);
  const entries = [
    { name: 'empty.txt', data: Buffer.alloc(0) },
    { name: 'odd.bin', data: Buffer.from([0xff, 0x00, 0x7f]) },
    { name: 'Ünïcode/東京.xml', data: Buffer.from('<a/>') },
  ];
  const file = path.join(dir, 'a.zip');
  fs.writeFileSync(file, zipStored(entries, { date: new Date(2026, 11, 24, 21, 30, 14) }));
  if (haveUnzip) {
    const z = spawnSync('unzip', ['-Z', '-T', file], { encoding: 'utf8' });
    assert.equal(z.status, 0, z.stderr);
    assert.match(z.stdout, /20261224\.213014/);
    assert.equal(spawnSync('unzip', ['-t', file]).status, 0);
  } else t.diagnostic('unzip is not installed; unzip -t was not run');
  if (havePython) {
    const py = 'import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\nprint(json.dumps([z.testzip(), [[i.filename, list(z.read(i))] for i in z.infolist()]]))';
    const r = spawnSync(PYTHON, ['-c', py, file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), [null, entries.map((e) => [e.name, [...e.data]])]);
  } else t.diagnostic(`${PYTHON} is not there; zipfile did not read the archive`);
});

test('formats are named, and what exists is refused unless overwritten', async (t) => {
  assert.deepEqual(parseProjectFormats('all'), ['dawproject', 'reaper', 'labels']);
  assert.deepEqual(parseProjectFormats('labels, DAWproject'), ['dawproject', 'labels']);
  assert.deepEqual(parseProjectFormats(['reaper']), ['reaper']);
  assert.throws(() => parseProjectFormats('ableton'), { code: 'ERR_MTS_INVALID_ARG', message: /unknown format "ableton"; choose from dawproject, reaper, labels or all/ });
  assert.throws(() => parseProjectFormats(''), { code: 'ERR_MTS_INVALID_ARG' });
  await assert.rejects(writeProjects({ files: [] }, 'all'), { code: 'ERR_MTS_INVALID_ARG', message: /what extract\(\) resolved with/ });

  const dir = tmpDir(t);
  const result = resultOf(dir, { rate: 48000, regions: [{ start: 0, frames: 48000, tracks: [[1, 'Kick']] }] });
  const folder = result.regions[0].folder;
  const rpp = path.join(folder, 'Friday gig.RPP');
  fs.writeFileSync(rpp, 'mine');
  const dry = await writeProjects(result, 'all', { dryRun: true });
  assert.deepEqual(dry.files.map((f) => [path.basename(f.path), f.exists]), [['Friday gig.dawproject', false], ['Friday gig.RPP', true], ['Friday gig markers.txt', false]]);
  await assert.rejects(writeProjects(result, 'all'), { code: 'ERR_MTS_EXISTS', path: rpp });
  assert.deepEqual(fs.readdirSync(folder).sort(), ['01 Kick.wav', 'Friday gig.RPP'], 'nothing written, no staging folder left');
  assert.equal(fs.readFileSync(rpp, 'utf8'), 'mine');
  await writeProjects(result, 'all', { overwrite: true });
  assert.match(fs.readFileSync(rpp, 'utf8'), /^<REAPER_PROJECT/);
  assert.equal(projectFiles(result, ['labels']).files[0].bytes.length, 0, 'no markers: an empty label file');

  // A result from before tracks had names and time references: both come from the file and the region.
  const older = { ...result, regions: result.regions.map((r) => ({ ...r, timeReference: undefined, from: 3, files: [
    { channel: 2, path: path.join(r.folder, '02 Snare top.wav'), frames: 10 },
    { channel: 3, path: path.join(r.folder, 'Channel-3.WAV'), frames: 10 },
  ] })) };
  const rpp2 = projectFiles(older, ['reaper']).files[0].bytes.toString('utf8');
  assert.match(rpp2, /NAME "Snare top"\n[^]*POSITION 3\n[^]*FILE "02 Snare top\.wav"/);
  assert.match(rpp2, /NAME "Channel 3"\n[^]*FILE "Channel-3\.WAV"/);
});
