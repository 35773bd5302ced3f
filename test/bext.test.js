// Time-stamped channel files: the bext chunk (place in the recording, the
// recording's date) and the iXML chunk (track name, channel, session)
// appended after the data, read back by this package and by independent
// readers (ffprobe, sox, sndfile-info, Python's wave and ElementTree, each
// when installed), with the audio bytes exactly as the engine wrote them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const mts = require('..');
const { tmpDir, testSample, writeWav } = require('./helpers/fixtures.js');
const { appendBext, readBext, BEXT_CHUNK_BYTES } = require('../lib/formats/bext');
const { readIxml } = require('../lib/formats/ixml');
const { sessionFile } = require('./helpers/session.js');
const { pcmWavHeader } = require('../lib/formats/wav-header');

const have = (cmd, arg = '-version') => !spawnSync(cmd, [arg], { stdio: 'ignore' }).error;

test('appendBext adds the chunk after the data and its pad byte, and only raises the RIFF size', (t) => {
  const dir = tmpDir(t);
  const cases = [
    ['even data', 6, false],
    ['odd data without its pad byte', 9, false],
    ['odd data with its pad byte counted', 9, true],
  ];
  for (const [what, dataBytes, padded] of cases) {
    const file = path.join(dir, `${dataBytes}${padded}.wav`);
    const header = pcmWavHeader({ channels: 1, bits: 24, rate: 8000, dataBytes });
    if (padded) header.writeUInt32LE(36 + dataBytes + 1, 4);
    const data = Buffer.from(Array.from({ length: dataBytes }, (_, i) => i + 1));
    fs.writeFileSync(file, Buffer.concat([header, data, Buffer.alloc(padded ? 1 : 0)]));
    appendBext(file, { timeReference: 2 ** 33 + 5, description: 'Gig' });
    const buf = fs.readFileSync(file);
    const dataEnd = 44 + dataBytes + (dataBytes % 2);
    assert.equal(buf.length, dataEnd + BEXT_CHUNK_BYTES, what);
    assert.equal(buf.readUInt32LE(4), buf.length - 8, `${what}: RIFF size`);
    assert.ok(buf.subarray(0, 4).equals(header.subarray(0, 4)) && buf.subarray(8, 44).equals(header.subarray(8, 44)), `${what}: header untouched but for the RIFF size`);
    assert.ok(buf.subarray(44, 44 + dataBytes).equals(data), `${what}: audio untouched`);
    if (dataBytes % 2) assert.equal(buf[44 + dataBytes], 0, `${what}: pad byte`);
    assert.equal(buf.toString('latin1', dataEnd, dataEnd + 4), 'bext', what);
    assert.deepEqual(readBext(buf), { description: 'Gig', originator: 'mtsession', originationDate: '', originationTime: '', timeReference: 2 ** 33 + 5, version: 1 }, what);
  }
  // A file whose RIFF size does not match its length is left alone.
  const odd = path.join(dir, 'odd.wav');
  const bytes = Buffer.concat([pcmWavHeader({ channels: 1, bits: 24, rate: 8000, dataBytes: 30 }), Buffer.alloc(6)]);
  fs.writeFileSync(odd, bytes);
  assert.throws(() => appendBext(odd, { timeReference: 0 }), /RIFF size \(66\) does not match its length \(50\)/);
  assert.ok(fs.readFileSync(odd).equals(bytes));
});

test('extracted channel files carry their place in the recording, and other readers still read them', async (t) => {
  const dir = tmpDir(t);
  const rate = 8000;
  const stem = writeWav(path.join(dir, 'a.wav'), { channels: 1, bits: 24, rate, frames: 5 * rate, sampleFn: (c, f) => testSample(0, c, f, 24) });
  const folder = path.join(dir, 'REC');
  await mts.buildSession({ folder, tracks: [stem.path], name: 'Friday gig', markers: [1, 3] });
  // The recorder's last write to the file, 5 s of audio after the recording began at 21:30:05 (local time).
  const lastWrite = new Date(2026, 11, 24, 21, 30, 10);
  fs.utimesSync(sessionFile(folder, 1), lastWrite, lastWrite);
  const name = 'Snare & <"top">';
  const windowed = await mts.extract({ session: folder, out: path.join(dir, 'w'), channels: '1', from: 2, to: 4, names: [name] });
  const regions = await mts.extract({ session: folder, out: path.join(dir, 'r'), channels: '1', byMarkers: true });
  const files = [[windowed.files[0].path, 2 * rate, name], ...regions.files.map((f, i) => [f.path, [1, 3][i] * rate, 'Channel 1'])];
  for (const [file, timeReference, trackName] of files) {
    const buf = fs.readFileSync(file);
    assert.deepEqual(readBext(buf), { description: 'Friday gig', originator: 'mtsession', originationDate: '2026-12-24', originationTime: '21:30:05', timeReference, version: 1 }, file);
    const ixml = readIxml(buf);
    const field = (tag) => new RegExp(`<${tag}>([^<]*)</${tag}>`).exec(ixml)[1];
    assert.equal(field('NAME'), trackName.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'), file);
    assert.deepEqual([field('CHANNEL_INDEX'), field('PROJECT'), field('FILE_SAMPLE_RATE'), field('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'), field('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI')],
      ['1', 'Friday gig', String(rate), String(timeReference), '0'], file);
    assert.ok(buf.indexOf('bext') < buf.indexOf('iXML'), 'iXML after bext');
    const dataBytes = buf.readUInt32LE(40);
    const first = timeReference;
    for (let i = 0; i < dataBytes / 3; i += 997) {
      assert.equal(buf.readIntLE(44 + 3 * i, 3), first + i < 5 * rate ? testSample(0, 0, first + i, 24) : 0, `${file} sample ${i}`);
    }
  }
  const [file, timeReference, trackName] = files[0];
  const frames = 2 * rate;

  await t.test('ffprobe shows the time reference and ffmpeg decodes every sample', (tt) => {
    if (!have('ffprobe') || !have('ffmpeg')) return tt.skip('ffmpeg is not installed');
    const r = spawnSync('ffprobe', ['-v', 'warning', '-show_entries', 'format_tags=time_reference,comment', '-of', 'json', file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '', 'no warning');
    const tags = JSON.parse(r.stdout).format.tags;
    assert.equal(tags.time_reference, String(timeReference));
    assert.equal(tags.comment, 'Friday gig', 'the description, shown by ffprobe as comment');
    const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's24le', '-'], { maxBuffer: 1 << 24 });
    assert.equal(raw.status, 0, String(raw.stderr));
    assert.ok(raw.stdout.equals(fs.readFileSync(file).subarray(44, 44 + 3 * frames)), 'ffmpeg reads the audio bytes and nothing else');
  });

  await t.test('sox reads the length', (tt) => {
    if (!have('sox', '--version')) return tt.skip('sox is not installed');
    const r = spawnSync('sox', ['--i', '-s', file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), String(frames));
    assert.doesNotMatch(r.stderr, /warn|fail/i);
  });

  await t.test('sndfile-info lists the bext chunk', (tt) => {
    const r = spawnSync('sndfile-info', [file], { encoding: 'utf8' });
    if (r.error) return tt.skip('sndfile-info is not installed');
    assert.match(r.stdout, /bext/);
    assert.match(r.stdout, new RegExp(`Frames\\s*:\\s*${frames}`));
    assert.doesNotMatch(r.stdout, /\*\*\*|should be/i);
  });

  await t.test("Python's wave reads every frame", (tt) => {
    const py = 'import sys, wave\nw = wave.open(sys.argv[1])\nd = w.readframes(w.getnframes())\nprint(w.getnframes(), w.getsampwidth(), len(d))';
    const r = spawnSync('python3', ['-c', py, file], { encoding: 'utf8' });
    if (r.error) return tt.skip('python3 is not installed');
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '', 'no warning');
    assert.equal(r.stdout.trim(), `${frames} 3 ${3 * frames}`);
  });

  await t.test("Python's ElementTree reads the iXML chunk, found by walking the RIFF chunks", (tt) => {
    const py = [
      'import sys, struct, xml.etree.ElementTree as ET',
      'b = open(sys.argv[1], "rb").read()',
      'o = 12',
      'while o + 8 <= len(b):',
      '    tag, n = b[o:o + 4], struct.unpack("<I", b[o + 4:o + 8])[0]',
      '    if tag == b"iXML":',
      '        x = ET.fromstring(b[o + 8:o + 8 + n])',
      '        print(x.findtext("TRACK_LIST/TRACK/NAME")); print(x.findtext("PROJECT"))',
      '    o += 8 + n + (n % 2)',
    ].join('\n');
    const r = spawnSync('python3', ['-c', py, file], { encoding: 'utf8' });
    if (r.error) return tt.skip('python3 is not installed');
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `${trackName}\nFriday gig\n`);
  });
});
