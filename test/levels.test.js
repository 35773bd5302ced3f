// Level scans: peak and RMS per channel against a plain model of the
// samples, silent and clipped channels, windows, progress and cancelling,
// and the command line's `info --levels` and `extract --skip-silent`.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { scanLevels } = require('../lib/jobs/levels');
const { formatLevels } = require('../lib/common/format');
const { tmpDir, windowsLacks } = require('./helpers/fixtures.js');
const { writeHandSession, runCli } = require('./helpers/package-fixtures.js');
const shim = require('./helpers/fault-shim.js');

const RATE = 8000;
const CHANNELS = 8;
const MAX24 = 0x7fffff;

/** What each channel holds at frame f, as a 24-bit sample. */
const SIGNALS = [
  (f) => (f % 2 ? MAX24 : -MAX24 - 1), // full-scale square: every sample clipped
  (f) => Math.round(Math.sin(f / 7) * 0x400000), // about half scale
  () => 0, // dead input
  (f) => (f % 3) - 1, // noise in the last bit: about -138 dBFS
  (f) => (f === 5000 ? MAX24 : 1000), // one full-scale sample
  (f) => (f >= 2 * RATE ? 20000 : 0), // silent in the first two seconds
  (f) => -(f % 50000), // negative only
  (f) => 3000 * ((f * 7919) % 9) - 12000, // quiet but there
];

/** The plain model: peak and RMS over frames [a, b). */
function model(ch, a, b) {
  let peak = 0;
  let energy = 0;
  let clips = 0;
  for (let f = a; f < b; f++) {
    const v = SIGNALS[ch](f) * 256;
    peak = Math.max(peak, Math.abs(v));
    energy += (v / 256) ** 2;
    if (Math.abs(v) >= 0x7fffff00) clips++;
  }
  return { peakDb: peak ? 20 * Math.log10(peak / 2 ** 31) : -Infinity, rmsDb: energy ? 10 * Math.log10(energy / (b - a) / 2 ** 46) : -Infinity, clips };
}

function handSession(dir) {
  const folder = path.join(dir, 'HAND');
  // 32 blocks of 8 channels: 32,768 frames, 4.096 s.
  const { frames } = writeHandSession(folder, { channels: CHANNELS, rate: RATE, blocks: 32, sampleFn: (c, f) => SIGNALS[c](f) });
  return { folder, frames };
}

test('peak, RMS, silent and clipped channels agree with a plain model, over the recording and windows', async (t) => {
  const { folder, frames } = handSession(tmpDir(t));
  const cases = [
    ['the whole recording', {}, 0, frames],
    ['a window', { from: 0, to: 2 }, 0, 2 * RATE],
    ['a window to the end', { from: '0:03' }, 3 * RATE, frames],
    ['a window past the end', { from: 1, to: 60 }, RATE, frames],
    ['a window of fractions: its whole seconds', { from: '0.5', to: '12000s' }, 0, 2 * RATE],
  ];
  for (const [what, window, a, b] of cases) {
    const scan = await scanLevels(folder, { ...window, threads: 3 });
    assert.equal(scan.frames, b - a, what);
    for (const l of scan.channels) {
      const want = model(l.channel - 1, a, b);
      const near = (x, y) => (x === y) || Math.abs(x - y) < 1e-9;
      assert.ok(near(l.peakDb, want.peakDb), `${what}: channel ${l.channel} peak ${l.peakDb}, expected ${want.peakDb}`);
      assert.ok(near(l.rmsDb, want.rmsDb), `${what}: channel ${l.channel} RMS ${l.rmsDb}, expected ${want.rmsDb}`);
      assert.equal(l.clippedSamples, want.clips, `${what}: channel ${l.channel} clipped samples`);
      assert.equal(l.silent, want.peakDb < -90, `${what}: channel ${l.channel} silent`);
    }
  }
  const whole = await scanLevels(folder);
  assert.deepEqual(whole.silent, [3, 4]);
  assert.deepEqual(whole.clipped, [1, 5]);
  assert.deepEqual((await scanLevels(folder, { to: 2 })).silent, [3, 4, 6]);
  assert.deepEqual((await scanLevels(folder, { silenceDb: -140 })).silent, [3], 'the threshold is settable');
  assert.equal(mts.scanLevels, scanLevels);
  const bars = formatLevels(whole, { bars: true });
  assert.match(bars, /^ {2}2 +-6\.0 +-9\.0 +\[#{11}-\] *$/m, 'half scale: 54 of 60 dB');
  assert.match(bars, /^ {2}3 +-inf +-inf +\[-{12}\] +silent$/m);
});

test('scanLevels refuses what it cannot measure, reports progress and can be cancelled', async (t) => {
  const { folder } = handSession(tmpDir(t));
  const refusals = [
    [{ from: 2, to: 1 }, 'ERR_MTS_WINDOW', /window 0:02–0:01 is empty: to must come after from/],
    [{ from: '1.5', to: '1.25' }, 'ERR_MTS_WINDOW', /window 0:01\.500–0:01\.250 is empty/],
    [{ from: 10 }, 'ERR_MTS_WINDOW', /starts at 0:10, at or after the end/],
    [{ silenceDb: 3 }, 'ERR_MTS_INVALID_ARG', /silenceDb must be a level in dBFS of 0 or less/],
    [{ threads: 0 }, 'ERR_MTS_INVALID_ARG', /threads must be a whole number/],
  ];
  for (const [opts, code, message] of refusals) await assert.rejects(scanLevels(folder, opts), { code, message });

  const reports = [];
  const scan = await scanLevels(folder, { onProgress: (p) => reports.push(p) });
  assert.equal(reports[0].bytesDone, 0);
  assert.deepEqual(reports[reports.length - 1], { bytesDone: scan.bytesRead, bytesTotal: scan.bytesRead, phase: 'done' });
  assert.ok(reports.every((p, i) => i === 0 || p.bytesDone >= reports[i - 1].bytesDone));

  const reason = new Error('stop');
  const controller = new AbortController();
  const late = [];
  const scanning = scanLevels(folder, {
    signal: controller.signal,
    onProgress: (p) => {
      late.push(p);
      controller.abort(reason);
    },
  });
  await assert.rejects(scanning, (err) => err === reason);
  assert.equal(late.length, 1, 'no progress after the cancel');
  const aborted = new AbortController();
  aborted.abort(reason);
  await assert.rejects(scanLevels(folder, { signal: aborted.signal }), (err) => err === reason);
});

test('extract({ skipSilent }) measures while it splits: silent channels are not published, listed or in project files', async (t) => {
  const dir = tmpDir(t);
  const { folder } = handSession(dir);
  const names = (r) => r.files.map((f) => path.basename(f.path));

  // Over 0-2 s channels 3, 4 and 6 are silent; a pair is left out only when both its channels are.
  const out = path.join(dir, 'two');
  fs.mkdirSync(out);
  fs.writeFileSync(path.join(out, 'Channel-3.WAV'), 'not ours');
  const two = await mts.extract({ session: folder, out, to: 2, skipSilent: true, pairs: '3-4,5-6', project: 'reaper', overwrite: true, threads: 3 });
  assert.deepEqual(names(two), ['Channel-1.WAV', 'Channel-2.WAV', 'Channel-5-6.WAV', 'Channel-7.WAV', 'Channel-8.WAV']);
  assert.deepEqual(two.channels, [1, 2, 5, 6, 7, 8]);
  assert.deepEqual([two.skipped.silenceDb, two.skipped.channels, two.skipped.levels.map((l) => [l.channel, l.peakDb])], [-90, [3, 4], [[3, -Infinity], [4, model(3, 0, 2 * RATE).peakDb]]]);
  assert.deepEqual(fs.readdirSync(out).sort(), ['Channel-1.WAV', 'Channel-2.WAV', 'Channel-3.WAV', 'Channel-5-6.WAV', 'Channel-7.WAV', 'Channel-8.WAV', 'hand.RPP']);
  assert.equal(fs.readFileSync(path.join(out, 'Channel-3.WAV'), 'utf8'), 'not ours', 'a file of a channel left out is not replaced');
  const rpp = fs.readFileSync(path.join(out, 'hand.RPP'), 'utf8');
  assert.ok(rpp.includes('Channel-5-6.WAV') && !rpp.includes('Channel-3-4.WAV'), 'the project file holds the published files only');

  // With markers: silent over all regions together. Channel 6 is silent in the first region only, and stays in both.
  const marked = path.join(dir, 'MARKED');
  writeHandSession(marked, { channels: CHANNELS, rate: RATE, blocks: 32, markerFrames: [RATE / 2, 1.5 * RATE], sampleFn: (c, f) => SIGNALS[c](f) });
  const regions = await mts.extract({ session: marked, out: path.join(dir, 'regions'), byMarkers: true, skipSilent: true, silenceDb: -140 });
  assert.deepEqual(regions.regions.map((r) => r.files.map((f) => f.channel)), [[1, 2, 4, 5, 6, 7, 8], [1, 2, 4, 5, 6, 7, 8]]);
  assert.deepEqual(regions.skipped.channels, [3]);

  // Every selected channel silent: nothing is written, not even the output folder.
  const none = await mts.extract({ session: folder, out: path.join(dir, 'none'), channels: '3-4', skipSilent: true });
  assert.deepEqual([none.files, none.projects, none.channels, none.skipped.channels], [[], [], [], [3, 4]]);
  assert.match(none.warnings.join('\n'), /every selected channel is silent \(peak below -90 dBFS\): 3-4; nothing was written/);
  assert.equal(fs.existsSync(path.join(dir, 'none')), false);

  // A dry run reads no audio: it lists every selected channel and says so.
  const dry = await mts.extract({ session: folder, out: path.join(dir, 'dry'), channels: '3-4', skipSilent: true, dryRun: true });
  assert.deepEqual(dry.channels, [3, 4]);
  assert.match(dry.warnings.join('\n'), /a dry run reads no audio, so it cannot tell which channels are silent: it lists every selected channel/);
  await assert.rejects(mts.extract({ session: folder, out: path.join(dir, 'x'), silenceDb: -80 }), { code: 'ERR_MTS_INVALID_ARG', message: /silenceDb is for skipSilent: true/ });
  await assert.rejects(mts.extract({ session: folder, out: path.join(dir, 'x'), skipSilent: true, silenceDb: 1 }), { code: 'ERR_MTS_INVALID_ARG', message: /silenceDb must be a level in dBFS of 0 or less/ });
  assert.equal(fs.existsSync(path.join(dir, 'x')), false);
});

test('extract({ skipSilent }) measures the frames the files keep, not the whole seconds the engine reads', async (t) => {
  const dir = tmpDir(t);
  const folder = path.join(dir, 'EDGES');
  const LOUD = 0x400000;
  const QUIET = 3; // about -129 dBFS
  const signals = [
    () => 1000,
    (f) => (f < 1.2 * RATE ? LOUD : 0), // audible only before 1.2 s
    (f) => (f < 2.6 * RATE ? 0 : LOUD), // audible only from 2.6 s
    (f) => (f >= 1.5 * RATE && f < 2.5 * RATE ? QUIET : LOUD), // quiet only in 1.5-2.5 s
  ];
  writeHandSession(folder, { channels: CHANNELS, rate: RATE, blocks: 32, markerFrames: [1.5 * RATE, 2.5 * RATE], sampleFn: (c, f) => (c < signals.length ? signals[c](f) : 0) });
  const quietDb = 20 * Math.log10(QUIET / 2 ** 23);
  const near = (x, y) => Math.abs(x - y) < 1e-9;

  // 1.5-2.5 s: the engine reads 1-3 s, where channels 2, 3 and 4 are loud.
  const window = await mts.extract({ session: folder, out: path.join(dir, 'window'), channels: '1-4', from: 1.5, to: 2.5, skipSilent: true });
  assert.deepEqual(window.files.map((f) => path.basename(f.path)), ['Channel-1.WAV']);
  assert.deepEqual(window.skipped.channels, [2, 3, 4]);
  const four = window.skipped.levels.find((l) => l.channel === 4);
  assert.ok(near(four.peakDb, quietDb) && near(four.rmsDb, quietDb), `channel 4 over the kept frames: peak ${four.peakDb}, RMS ${four.rmsDb}, expected ${quietDb}`);

  // By markers: channel 2's audio lies before the first marker, in no region.
  const marked = await mts.extract({ session: folder, out: path.join(dir, 'marked'), channels: '1-4', byMarkers: true, skipSilent: true });
  assert.deepEqual(marked.regions.map((r) => r.files.map((f) => f.channel)), [[1, 3, 4], [1, 3, 4]]);
  assert.deepEqual([marked.skipped.channels, marked.skipped.levels[0].peakDb], [[2], -Infinity]);
});

test('extract --skip-silent with every channel silent: a staging folder that cannot be removed is a warning naming it, the reason and clean', async (t) => {
  const dir = tmpDir(t);
  const so = shim.shimOrSkip(t, dir);
  if (!so) return;
  const { folder } = handSession(dir);
  const out = path.join(dir, 'none');
  const args = ['extract', folder, '--skip-silent', '--channels', '3', '--out', out, '--threads', '1', '--progress', 'none'];
  // Counted once, then failed with EIO at the removal of the staging folder.
  const log = path.join(dir, 'calls');
  const counted = await shim.runCli(args, { env: shim.shimEnv(so, { root: dir, mode: 'count', log }) });
  assert.equal(counted.status, 0, counted.stderr);
  const removal = shim.readCallLog(log, dir).find((c) => c.signature === 'rmdir /none/.mts-unfinished-*');
  assert.ok(removal, 'the run removes its staging folder');
  const r = await shim.runCli(args, { env: shim.shimEnv(so, { root: dir, mode: 'errno', errno: 'EIO', at: removal.k }) });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /the selected channel is silent .*; nothing was written/);
  const stage = fs.readdirSync(out).find((n) => n.startsWith('.mts-unfinished-'));
  assert.ok(stage, 'the staging folder is left');
  assert.ok(r.stderr.includes(`nothing was written, but the folder for unfinished files ${path.join(out, stage)} could not be removed (EIO: i/o error, rmdir`), r.stderr);
  assert.match(r.stderr, / mtsession clean \S*none removes it/);
  const cleaned = runCli(['clean', out]);
  assert.equal(cleaned.status, 0, cleaned.stderr);
  assert.deepEqual(fs.readdirSync(out), []);
});

test('info --levels prints a table or JSON; extract --skip-silent leaves silent channels out and says which', async (t) => {
  const dir = tmpDir(t);
  const { folder } = handSession(dir);
  const table = runCli(['info', folder, '--levels']);
  assert.equal(table.status, 0, table.stderr);
  assert.match(table.stdout, /^Levels +0:00–0:04\.096, 32,768 frames; silent: peak below -90 dBFS$/m);
  assert.match(table.stdout, /^ {2}1 +0\.0 +0\.0 +clipped \(32,768 samples at full scale\)$/m);
  assert.match(table.stdout, /^ {2}3 +-inf +-inf +silent$/m);
  assert.match(table.stdout, /^ {2}5 +0\.0 +-45\.2 +clipped \(1 sample at full scale\)$/m);
  assert.match(table.stdout, /2 silent \(3-4\), 2 clipped \(1, 5\)/);
  const json = JSON.parse(runCli(['info', folder, '--levels', '--from', '1', '--to', '2', '--silence', '-140', '--json']).stdout);
  assert.deepEqual([json.levels.from, json.levels.to, json.levels.silenceDb, json.levels.silent], [1, 2, -140, [3, 6]]);
  assert.equal(json.levels.channels[2].peakDb, null, 'digital silence has no level in JSON');
  assert.equal(json.channels, 8, 'the session is still there');

  const out = path.join(dir, 'tracks');
  const x = runCli(['extract', folder, '--skip-silent', '--to', '2', '--names', 'K,S,Dead,Hum,Pop,Late,Neg,Noise', '--out', out]);
  assert.equal(x.status, 0, x.stderr);
  assert.equal(x.stderr, 'mtsession: note: --skip-silent leaves out silent channels 3-4, 6 (peak below -90 dBFS)\n');
  assert.deepEqual(fs.readdirSync(out).sort(), ['01 K.wav', '02 S.wav', '05 Pop.wav', '07 Neg.wav', '08 Noise.wav']);
  // Nothing written: the command prints the library's warnings, each once, and nothing more.
  const nothing = [
    ['3-4', /^every selected channel is silent \(peak below -90 dBFS\): 3-4; nothing was written$/],
    ['3', /^the selected channel is silent \(peak below -90 dBFS\): 3; nothing was written$/],
  ];
  for (const [channels, said] of nothing) {
    const library = await mts.extract({ session: folder, skipSilent: true, channels, out: path.join(dir, `library-${channels}`) });
    assert.equal(library.warnings.length, 1, library.warnings.join('\n'));
    assert.match(library.warnings[0], said);
    const none = runCli(['extract', folder, '--skip-silent', '--channels', channels, '--out', path.join(dir, `none-${channels}`)]);
    assert.equal(none.status, 0, none.stderr);
    assert.equal(none.stderr, `mtsession: warning: ${library.warnings[0]}\n`);
    assert.equal(fs.existsSync(path.join(dir, `none-${channels}`)), false);
    // --json still gives the result on stdout: no files, the silent channels.
    const asJson = runCli(['extract', folder, '--skip-silent', '--channels', channels, '--out', path.join(dir, `json-${channels}`), '--json']);
    assert.equal(asJson.status, 0, asJson.stderr);
    const result = JSON.parse(asJson.stdout);
    assert.deepEqual([result.files, result.channels, result.skipped.channels], [[], [], library.skipped.channels]);
    assert.deepEqual(result.warnings, library.warnings);
  }

  const usage = [
    [['info', folder, '--silence', '-80'], /--silence is for --levels/],
    [['info', folder, '--levels', '--silence', 'loud'], /--silence must be a level in dBFS of 0 or below, e.g. -80 \(got "loud"\)/],
    [['info', folder, '--levels', '--silence', `-1${' '.repeat(100000)}x`], /--silence must be a level in dBFS of 0 or below, e.g. -80 \(got "-1 /],
    [['extract', folder, '--silence', '-80', '--out', path.join(dir, 'y')], /--silence is for --skip-silent/],
  ];
  const shortLines = windowsLacks('command lines longer than 32,767 characters');
  if (shortLines) {
    t.diagnostic(`the case of a 100,000-character argument is left out: ${shortLines}`);
    usage.splice(2, 1);
  }
  for (const [args, message] of usage) {
    const r = runCli(args);
    assert.equal(r.status, 2, r.stderr);
    assert.match(r.stderr, message);
  }
});
