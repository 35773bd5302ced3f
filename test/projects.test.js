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
const { secondsText, labelSecondsText } = require('../lib/projects/text');
const { cleanName } = require('../lib/track-names');

const REFERENCE = path.resolve(__dirname, '..', '..', 'shared', 'reference');
const SCHEMAS = ['Project.xsd', 'MetaData.xsd'].map((f) => path.join(REFERENCE, 'dawproject', f));
const RPP_READER = path.join(REFERENCE, 'rpp');
const READER = path.join(__dirname, 'helpers', 'read-project.py');
/** Debian's own Python, which sees Debian's python3-ply and python3-attr. */
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

const works = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  return !r.error && r.status === 0;
};
const haveUnzip = works('unzip', ['-v']);
const haveXmllint = works('xmllint', ['--version']);
const havePython = works(PYTHON, ['-c', 'import zipfile, xml.etree.ElementTree']);
const haveRppReader = fs.existsSync(path.join(RPP_READER, 'rpp')) && works(PYTHON, ['-c', 'import ply, attr']);
const rppSkip = !fs.existsSync(path.join(RPP_READER, 'rpp'))
  ? `the reference RPP reader is not at ${RPP_READER}`
  : 'python3-ply and python3-attr are not installed (the reference RPP reader needs them)';

/** What the reader helper makes of a project file. */
function readBack(kind, file) {
  const r = spawnSync(PYTHON, [READER, kind, file], { encoding: 'utf8', env: { ...process.env, PYTHONPATH: RPP_READER } });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

/** The sample a time text stands for. */
const sampleOf = (text, rate) => {
  const t = Number(text);
  assert.ok(Number.isFinite(t) && t >= 0, `time ${text} is a finite number ≥ 0`);
  return Math.round(t * rate);
};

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
        const dawFile = path.join(r.folder, `${base}.dawproject`);
        const rppFile = path.join(r.folder, `${base}.RPP`);
        const labelFile = path.join(r.folder, `${base} markers.txt`);
        assert.deepEqual(fs.readdirSync(r.folder).filter((n) => !n.endsWith('.wav')).sort(), [`${base} markers.txt`, `${base}.RPP`, `${base}.dawproject`].sort());

        if (havePython) {
          const p = readBack('dawproject', dawFile);
          assert.equal(p.bad, null, 'zipfile finds every CRC-32 right');
          assert.deepEqual(p.entries.map((e) => [e.name, e.method, e.flags & 0x0808]), [['project.xml', 0, 0x0800], ['metadata.xml', 0, 0x0800]], 'stored, UTF-8 names, no data descriptors');
          assert.equal(new Set(p.ids).size, p.ids.length, 'ids are unique');
          assert.ok(p.ids.every((id) => /^[A-Za-z_]/.test(id)), 'no id starts with a digit');
          assert.ok(p.refs.every((ref) => p.ids.includes(ref)), 'every track= and destination= names an id');
          assert.ok(p.times.every((x) => Number.isFinite(Number(x)) && Number(x) >= 0), 'every time is finite and ≥ 0');
          assert.equal(p.rootTimeUnit, 'seconds');
          assert.deepEqual(p.tempo, { unit: 'bpm', value: '120' });
          assert.equal(p.title, base);
          const master = p.tracks.find((tr) => tr.role === 'master');
          assert.equal(master.name, 'Master');
          assert.ok(p.tracks.filter((tr) => tr !== master).every((tr) => tr.destination === master.id || p.ids.includes(tr.destination)));
          assert.deepEqual(p.lanes.map((lane) => {
            const clip = lane.clips[0];
            assert.equal(lane.clips.length, 1);
            assert.equal(clip.audio.external, 'true');
            assert.equal(clip.audio.sampleRate, String(rate));
            assert.equal(clip.audio.channels, '1');
            assert.equal(sampleOf(clip.duration, rate), sampleOf(clip.audio.duration, rate));
            return { name: p.tracks.find((tr) => tr.id === lane.track).name, sample: sampleOf(clip.time, rate), frames: sampleOf(clip.audio.duration, rate), file: path.resolve(r.folder, clip.audio.path) };
          }), expectedTracks);
          if (inRegion.length === 0) assert.equal(p.markers, null, 'no Markers without a Marker');
          else {
            assert.deepEqual(p.arrangementOrder, ['Lanes', 'Markers']);
            assert.equal(p.markers.timeUnit, 'seconds');
            assert.deepEqual(p.markers.list.map((m) => sampleOf(m.time, rate)), inRegion);
            assert.ok(p.markers.list.every((m) => typeof m.name === 'string' && m.name !== ''), 'every marker has a name');
          }
        } else tt.diagnostic(`${PYTHON} is not there; the .dawproject was not read back`);

        if (haveUnzip) {
          const z = spawnSync('unzip', ['-t', dawFile], { encoding: 'utf8' });
          assert.equal(z.status, 0, z.stdout + z.stderr);
          assert.match(z.stdout, /No errors detected/);
        } else tt.diagnostic('unzip is not installed; unzip -t was not run');
        // The local headers themselves: CRC-32 and sizes there, flag bit 3 (data descriptor) clear.
        const zip = fs.readFileSync(dawFile);
        for (let off = 0; zip.readUInt32LE(off) === 0x04034b50;) {
          const flags = zip.readUInt16LE(off + 6);
          const size = zip.readUInt32LE(off + 18);
          const nameBytes = zip.readUInt16LE(off + 26);
          const data = zip.subarray(off + 30 + nameBytes, off + 30 + nameBytes + size);
          assert.equal(flags & 0x08, 0);
          assert.equal(zip.readUInt32LE(off + 14), crc32(data));
          assert.equal(zip.readUInt32LE(off + 22), size);
          off += 30 + nameBytes + size;
        }

        if (haveXmllint && SCHEMAS.every((s) => fs.existsSync(s))) {
          const entries = { 'project.xml': SCHEMAS[0], 'metadata.xml': SCHEMAS[1] };
          for (const [entry, schema] of Object.entries(entries)) {
            const xml = path.join(dir, `${r.index}-${entry}`);
            fs.writeFileSync(xml, unstored(zip, entry));
            const v = spawnSync('xmllint', ['--noout', '--schema', schema, xml], { encoding: 'utf8' });
            assert.equal(v.status, 0, v.stderr);
            assert.match(v.stderr, /validates/);
          }
        } else tt.diagnostic(haveXmllint ? `the DAWproject schemas are not in ${path.dirname(SCHEMAS[0])}` : 'xmllint is not installed (Debian: libxml2-utils); the schemas were not checked');

        if (haveRppReader) {
          const p = readBack('reaper', rppFile);
          assert.equal(p.tag, 'REAPER_PROJECT');
          assert.deepEqual(p.sampleRate, [String(rate), '1', '0']);
          assert.deepEqual(p.tracks.map((tr) => {
            const item = tr.items[0];
            assert.equal(tr.items.length, 1);
            assert.equal(item.sourceType, 'WAVE');
            assert.equal(item.name, tr.name);
            return { name: tr.name, sample: sampleOf(item.position, rate), frames: sampleOf(item.length, rate), file: path.resolve(r.folder, item.file) };
          }), expectedTracks);
          assert.deepEqual(p.markers.map((m) => sampleOf(m.time, rate)), inRegion);
          assert.deepEqual(p.markers.map((m) => m.n), inRegion.map((_, i) => String(i + 1)));
        } else tt.diagnostic(`${rppSkip}; the .RPP was not read back`);

        const labels = fs.readFileSync(labelFile, 'utf8').split('\n').filter((l) => l !== '').map((l) => l.split('\t'));
        assert.deepEqual(labels.map(([start, end]) => [sampleOf(start, rate), sampleOf(end, rate)]), inRegion.map((m) => [m, m]));
        assert.ok(labels.every(([start, , name]) => /^\d+\.\d{6}$/.test(start) && name !== ''));
      }
    });
  }
  if (!haveRppReader) t.diagnostic(rppSkip);
});

/** The data of a stored zip entry, found through the local headers. */
function unstored(zip, name) {
  for (let off = 0; zip.readUInt32LE(off) === 0x04034b50;) {
    const size = zip.readUInt32LE(off + 18);
    const nameBytes = zip.readUInt16LE(off + 26);
    const start = off + 30 + nameBytes;
    if (zip.toString('utf8', off + 30, start) === name) return zip.subarray(start, start + size);
    off = start + size;
  }
  throw new Error(`${name} is not in the zip`);
}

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
});
