// The checks every written project set must pass, shared by the writers'
// tests and the extraction's: the .dawproject as a zip (unzip -t, its local
// headers, Python's zipfile), against both schemas (xmllint), and read back
// by Python's ElementTree into a placement table; the .RPP read by the
// reference parser into the same table; labels back to exact samples. Each
// reader that is missing is skipped with a diagnostic saying why.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { crc32 } = require('../../lib/projects/zip');

const REFERENCE = path.resolve(__dirname, '..', '..', '..', 'shared', 'reference');
const SCHEMAS = ['Project.xsd', 'MetaData.xsd'].map((f) => path.join(REFERENCE, 'dawproject', f));
const RPP_READER = path.join(REFERENCE, 'rpp');
const READER = path.join(__dirname, 'read-project.py');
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

/**
 * Checks the project set `base` in `folder` against the tracks and markers
 * it must place (samples in the recording); the labels count from the
 * tracks' first sample, where Audacity puts imported tracks.
 * @param {import('node:test').TestContext} t
 * @param {{ dir: string, folder: string, base: string, rate: number, tracks: { name: string, sample: number, frames: number, file: string }[], markers: number[] }} expected
 */
function checkProjectSet(t, { dir, folder, base, rate, tracks, markers }) {
  const origin = Math.min(...tracks.map((tr) => tr.sample));
  const dawFile = path.join(folder, `${base}.dawproject`);
  const rppFile = path.join(folder, `${base}.RPP`);
  const labelFile = path.join(folder, `${base} markers.txt`);
  assert.deepEqual(fs.readdirSync(folder).filter((n) => !/\.wav$/i.test(n)).sort(), [`${base} markers.txt`, `${base}.RPP`, `${base}.dawproject`].sort());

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
      return { name: p.tracks.find((tr) => tr.id === lane.track).name, sample: sampleOf(clip.time, rate), frames: sampleOf(clip.audio.duration, rate), file: path.resolve(folder, clip.audio.path) };
    }), tracks);
    if (markers.length === 0) assert.equal(p.markers, null, 'no Markers without a Marker');
    else {
      assert.deepEqual(p.arrangementOrder, ['Lanes', 'Markers']);
      assert.equal(p.markers.timeUnit, 'seconds');
      assert.deepEqual(p.markers.list.map((m) => sampleOf(m.time, rate)), markers);
      assert.ok(p.markers.list.every((m) => typeof m.name === 'string' && m.name !== ''), 'every marker has a name');
    }
  } else t.diagnostic(`${PYTHON} is not there; the .dawproject was not read back`);

  if (haveUnzip) {
    const z = spawnSync('unzip', ['-t', dawFile], { encoding: 'utf8' });
    assert.equal(z.status, 0, z.stdout + z.stderr);
    assert.match(z.stdout, /No errors detected/);
  } else t.diagnostic('unzip is not installed; unzip -t was not run');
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
      const xml = path.join(dir, `${base}-${entry}`);
      fs.writeFileSync(xml, unstored(zip, entry));
      const v = spawnSync('xmllint', ['--noout', '--schema', schema, xml], { encoding: 'utf8' });
      assert.equal(v.status, 0, v.stderr);
      assert.match(v.stderr, /validates/);
    }
  } else t.diagnostic(haveXmllint ? `the DAWproject schemas are not in ${path.dirname(SCHEMAS[0])}` : 'xmllint is not installed (Debian: libxml2-utils); the schemas were not checked');

  if (haveRppReader) {
    const p = readBack('reaper', rppFile);
    assert.equal(p.tag, 'REAPER_PROJECT');
    assert.deepEqual(p.sampleRate, [String(rate), '1', '0']);
    assert.deepEqual(p.tracks.map((tr) => {
      const item = tr.items[0];
      assert.equal(tr.items.length, 1);
      assert.equal(item.sourceType, 'WAVE');
      assert.equal(item.name, tr.name);
      return { name: tr.name, sample: sampleOf(item.position, rate), frames: sampleOf(item.length, rate), file: path.resolve(folder, item.file) };
    }), tracks);
    assert.deepEqual(p.markers.map((m) => sampleOf(m.time, rate)), markers);
    assert.deepEqual(p.markers.map((m) => m.n), markers.map((_, i) => String(i + 1)));
  } else t.diagnostic(`${rppSkip}; the .RPP was not read back`);

  const labels = fs.readFileSync(labelFile, 'utf8').split('\n').filter((l) => l !== '').map((l) => l.split('\t'));
  assert.deepEqual(labels.map(([start, end]) => [origin + sampleOf(start, rate), origin + sampleOf(end, rate)]), markers.map((m) => [m, m]));
  assert.ok(labels.every(([start, , name]) => /^\d+\.\d{6}$/.test(start) && name !== ''));
}

module.exports = { checkProjectSet, readBack, havePython, haveRppReader, rppSkip, PYTHON, haveUnzip };
