// extract with project files: a real session at 44.1 kHz extracted with a
// window (--from) and by named markers (regions that start past 0), each
// region's project set checked like the writers' own (test/helpers/
// project-check.js) against what the channel files themselves hold: their
// bext time reference, their length and their names. And the project files
// go the channel files' way: listed by a dry run, refused when their name is
// taken, replaced with overwrite, gone again after a cancel.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { tmpDir, testSample, writeWav } = require('./helpers/fixtures.js');
const { runCli } = require('./helpers/package-fixtures.js');
const { checkProjectSet } = require('./helpers/project-check.js');
const { readBext } = require('../lib/formats/bext');

const RATE = 44100;
const SECONDS = 10;
const MARKERS = [3, 7];
const NAMES = ['Kick', 'Snare & <Hat>'];

/** A 10-second session at 44.1 kHz of two mono stems, "Friday gig", markers at 0:03 and 0:07. */
async function session(dir) {
  const stems = NAMES.map((_, j) => writeWav(path.join(dir, `s${j}.wav`), {
    channels: 1, bits: 24, rate: RATE, frames: SECONDS * RATE, sampleFn: (c, f) => testSample(j, c, f, 24),
  }).path);
  const folder = path.join(dir, 'REC001');
  await mts.buildSession({ folder, tracks: stems, name: 'Friday gig', markers: MARKERS });
  return folder;
}

/** The tracks a region's project must place, from the channel files themselves. */
function tracksOf(files) {
  return files.map((f, i) => {
    const buf = fs.readFileSync(f.path);
    return { name: NAMES[i], sample: readBext(buf).timeReference, frames: buf.readUInt32LE(40) / 3, file: f.path };
  });
}

const markersIn = (from, frames) => MARKERS.map((s) => s * RATE).filter((m) => m >= from && m < from + frames);

test('extract --project all places the tracks of a window and of named regions, and the session\'s markers', async (t) => {
  const dir = tmpDir(t);
  const folder = await session(dir);

  const out = path.join(dir, 'window');
  const x = runCli(['extract', folder, '--channels', '1-2', '--names', NAMES.join(','), '--from', '2', '--to', '9', '--project', 'all', '--out', out]);
  assert.equal(x.status, 0, x.stderr);
  assert.match(x.stdout, /^ {2}Projects {2}Friday gig\.dawproject, Friday gig\.RPP, Friday gig markers\.txt$/m);
  const windowFiles = ['01 Kick.wav', '02 Snare & _Hat_.wav'].map((n) => ({ path: path.join(out, n) }));
  const tracks = tracksOf(windowFiles);
  assert.deepEqual(tracks.map((tr) => [tr.sample, tr.frames]), [[2 * RATE, 7 * RATE], [2 * RATE, 7 * RATE]]);
  checkProjectSet(t, { dir, folder: out, base: 'Friday gig', rate: RATE, tracks, markers: markersIn(2 * RATE, 7 * RATE) });

  const songs = await mts.extract({ session: folder, out: path.join(dir, 'songs'), names: NAMES, channels: '1-2', byMarkers: true, regionNames: ['Verse', 'Chorus'], project: ['labels', 'reaper', 'dawproject'] });
  assert.ok(songs.warnings.includes('the audio before the first marker (0:00–0:03) is in no region and was not extracted'), songs.warnings.join('; '));
  assert.deepEqual(songs.regions.map((r) => [path.basename(r.folder), r.name]), [['01 Verse', 'Verse'], ['02 Chorus', 'Chorus']]);
  assert.deepEqual(songs.projects.map((p) => path.relative(songs.out, p.path)), [
    path.join('01 Verse', 'Verse.dawproject'), path.join('01 Verse', 'Verse.RPP'), path.join('01 Verse', 'Verse markers.txt'),
    path.join('02 Chorus', 'Chorus.dawproject'), path.join('02 Chorus', 'Chorus.RPP'), path.join('02 Chorus', 'Chorus markers.txt'),
  ]);
  for (const r of songs.regions) {
    checkProjectSet(t, { dir, folder: r.folder, base: r.name, rate: RATE, tracks: tracksOf(r.files), markers: markersIn(r.from * RATE, r.frames) });
  }
  const labels = fs.readFileSync(path.join(songs.regions[1].folder, 'Chorus markers.txt'), 'utf8');
  assert.equal(labels, '0.000000\t0.000000\tChorus\n', 'the marker that starts a named region carries its name, at the tracks\' start');
});

test('project files are listed by a dry run, refused when taken, replaced with overwrite, and gone after a cancel', async (t) => {
  const dir = tmpDir(t);
  const folder = await session(dir);
  const out = path.join(dir, 'tracks');
  const opts = { session: folder, out, channels: '1', from: 1, to: 2, project: 'reaper,dawproject' };

  const plan = await mts.extract({ ...opts, dryRun: true });
  assert.deepEqual(plan.files.map((f) => [path.basename(f.path), f.project || f.channel, f.exists]), [['Channel-1.WAV', 1, false], ['Friday gig.dawproject', 'dawproject', false], ['Friday gig.RPP', 'reaper', false]]);
  assert.equal(plan.bytesToWrite, plan.files.reduce((n, f) => n + f.bytes, 0));
  assert.equal(fs.existsSync(out), false, 'a dry run writes nothing');
  const shown = runCli(['extract', folder, '--channels', '1', '--from', '1', '--to', '2', '--project', 'reaper', '--out', out, '--dry-run']);
  assert.match(shown.stdout, /^ {6}Friday gig\.RPP +\d+ bytes$/m);
  assert.match(shown.stdout, /^Writes +1 channel file, 1 project file, /m);

  fs.mkdirSync(out);
  const rpp = path.join(out, 'Friday gig.RPP');
  fs.writeFileSync(rpp, 'mine');
  await assert.rejects(mts.extract(opts), { code: 'ERR_MTS_EXISTS', path: rpp });
  assert.deepEqual(fs.readdirSync(out), ['Friday gig.RPP'], 'nothing written, not even the channel file');
  assert.equal(fs.readFileSync(rpp, 'utf8'), 'mine');
  const cli = runCli(['extract', folder, '--channels', '1', '--from', '1', '--to', '2', '--project', 'reaper', '--out', out]);
  assert.equal(cli.status, 1);
  assert.match(cli.stderr, /Friday gig\.RPP already exists/);

  const replaced = await mts.extract({ ...opts, overwrite: true });
  assert.deepEqual(replaced.projects.map((p) => path.basename(p.path)), ['Friday gig.dawproject', 'Friday gig.RPP']);
  assert.match(fs.readFileSync(rpp, 'utf8'), /^<REAPER_PROJECT /);

  const fresh = path.join(dir, 'cancelled');
  const controller = new AbortController();
  const reason = new Error('stop');
  await assert.rejects(mts.extract({ ...opts, out: fresh, onProgress: () => controller.abort(reason), signal: controller.signal }), (err) => err === reason);
  assert.equal(fs.existsSync(fresh), false, 'the cancelled call removed what it made');

  const sheet = path.join(dir, 'songs.csv');
  fs.writeFileSync(sheet, '#,Song,Key\n2,"Chorus, live",A\n1,Verse,E\n');
  const bySheet = runCli(['extract', folder, '--channels', '1', '--by-markers', '--region-names', sheet, '--project', 'labels', '--out', path.join(dir, 'sheet'), '--dry-run']);
  assert.equal(bySheet.status, 0, bySheet.stderr);
  assert.match(bySheet.stdout, /^Region 1 .* into .*01 Verse$/m);
  assert.match(bySheet.stdout, /^Region 2 .* into .*02 Chorus, live$/m);
  assert.match(bySheet.stdout, /^ {6}Chorus, live markers\.txt +\d+ bytes$/m);
  const unnamed = runCli(['extract', folder, '--channels', '1', '--region-names', 'A,B', '--out', path.join(dir, 'x')]);
  assert.equal(unnamed.status, 2);
  assert.match(unnamed.stderr, /--region-names names the regions of --by-markers/);

  await assert.rejects(mts.extract({ ...opts, project: 'ableton' }), { code: 'ERR_MTS_INVALID_ARG', message: /unknown format "ableton"/ });
  await assert.rejects(mts.extract({ ...opts, regionNames: ['A'] }), { code: 'ERR_MTS_INVALID_ARG', message: /regionNames names the regions of byMarkers/ });
});
