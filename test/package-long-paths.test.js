// Long paths through the whole library: a session built into a folder whose
// path is 300 or 1,000 bytes long, read back, and extracted into an output
// folder of the same length, sample for sample; the engine writes both
// inside a staging folder there, so its paths are longer still. The longest
// folder the builder takes, and one byte more, at the system's own limit.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { tmpDir, testSample, windowsLacks, writeWav } = require('./helpers/fixtures.js');
const { readChannelFile, as24 } = require('./helpers/package-fixtures.js');
const { MAX_PATH_BYTES, MAX_FOLDER_BYTES } = require('../lib/engine/engine-limits');
const { STAGE_PATH_BYTES } = require('../lib/files/unfinished-build');

const RATE = 8000;
const FRAMES = 3000;
const TRACKS = [{ file: 'kick.wav', channels: 1, bits: 16 }, { file: 'keys.wav', channels: 2, bits: 24 }];

/**
 * A path under `base` exactly `bytes` long: names of at most 200 bytes (a
 * name may have 255), the last one taking what is left; each name is its
 * number and `letter` repeated, '_' filling the bytes a letter of several
 * bytes leaves.
 */
function pathOfBytes(base, bytes, letter) {
  let p = base;
  for (let k = 0; Buffer.byteLength(p) < bytes; k++) {
    const room = bytes - Buffer.byteLength(p) - 1;
    assert.ok(room >= 1, `${base} leaves no room for a name in ${bytes} bytes`);
    const take = room > 250 ? 200 : room;
    let name = `${k} `.slice(0, take);
    while (Buffer.byteLength(name) + Buffer.byteLength(letter) <= take) name += letter;
    while (Buffer.byteLength(name) < take) name += '_';
    p = path.join(p, name);
  }
  assert.equal(Buffer.byteLength(p), bytes);
  return p;
}

function writeTracks(dir) {
  return TRACKS.map((s, track) => writeWav(path.join(dir, s.file), {
    channels: s.channels, bits: s.bits, rate: RATE, frames: FRAMES, sampleFn: (c, f) => testSample(track, c, f, s.bits),
  }).path);
}

/** The longest channel file name of an 8-channel session, as the engine writes it in the staging folder. */
const LONGEST_CHANNEL_NAME_BYTES = STAGE_PATH_BYTES + Buffer.byteLength(`${path.sep}Channel-8.WAV`);

// Paths are UTF-8 in the API: names beyond ASCII reach Windows as UTF-16.
for (const [bytes, session, output] of [[300, 's', 'o'], [1000, 's', 'o'], [300, 'ü', 'é—']]) {
  test(`a session folder and an output folder of ${bytes} bytes${session === 's' ? '' : ' of names beyond ASCII'}`, async (t) => {
    if (bytes + STAGE_PATH_BYTES > MAX_FOLDER_BYTES || bytes + LONGEST_CHANNEL_NAME_BYTES > MAX_PATH_BYTES) {
      t.skip(`this system opens paths of at most ${MAX_PATH_BYTES} bytes`);
      return;
    }
    const dir = tmpDir(t);
    const tracks = writeTracks(dir);
    const folder = pathOfBytes(dir, bytes, session);
    const built = await mts.buildSession({ folder, tracks, name: 'Long paths', threads: 2 });
    assert.equal(built.channels, 8);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['00000001.WAV', 'SE_LOG.BIN']);
    const info = await mts.readSessionLog(folder);
    assert.deepEqual([info.source, info.problems, info.name], ['log', [], 'Long paths']);

    const out = pathOfBytes(dir, bytes, output);
    const result = await mts.extract({ session: folder, out, channels: '1-3', threads: 2 });
    assert.deepEqual(result.channels, [1, 2, 3]);
    assert.deepEqual(fs.readdirSync(out).sort(), ['Channel-1.WAV', 'Channel-2.WAV', 'Channel-3.WAV']);
    // Channel 1 is the mono track, 2 and 3 the stereo track's two channels.
    const sources = [[0, 0, 16], [1, 0, 24], [1, 1, 24]];
    for (const [k, [track, c, bits]] of sources.entries()) {
      const got = readChannelFile(path.join(out, `Channel-${k + 1}.WAV`));
      assert.equal(got.rate, RATE);
      const want = Array.from({ length: FRAMES }, (_, f) => as24(testSample(track, c, f, bits), bits));
      assert.deepEqual(Array.from(got.samples.subarray(0, FRAMES)), want, `channel ${k + 1}`);
    }
  });
}

// Windows' own limit, 32,767 UTF-16 units, comes before the engine's byte
// bound for a path of one-byte names (and under wine the host's 4,095 bytes).
test('the longest session folder the builder takes is built; one byte more is refused before anything is written', { skip: windowsLacks('path of this many bytes of one-byte names: its limit is 32,767 UTF-16 units') }, async (t) => {
  const dir = tmpDir(t);
  const tracks = writeTracks(dir);
  const longest = MAX_FOLDER_BYTES - STAGE_PATH_BYTES;
  const folder = pathOfBytes(dir, longest, 'l');
  const built = await mts.buildSession({ folder, tracks, threads: 1 });
  assert.equal(built.fileCount, 1);
  assert.ok(fs.existsSync(path.join(folder, '00000001.WAV')));

  const tooLong = pathOfBytes(dir, longest + 1, 'm');
  await assert.rejects(mts.buildSession({ folder: tooLong, tracks }), {
    code: 'ERR_MTS_INVALID_ARG',
    message: `the session folder's path is ${longest + 1} bytes long, ${longest + 1 + STAGE_PATH_BYTES} with the folder for unfinished files inside it; the engine takes at most ${MAX_FOLDER_BYTES}: ${tooLong}`,
  });
  assert.equal(fs.existsSync(tooLong), false);
});
