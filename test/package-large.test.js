// Opt-in (MTS_LARGE_TESTS=1): a real two-file session, about 4.3 GB on disk,
// built from long stems through the library (the shared large fixture,
// test/helpers/large-session.js), read back and extracted across the
// boundary between its files.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const mts = require('..');
const { tmpDir } = require('./helpers/fixtures.js');
const { readChannelFile, as24 } = require('./helpers/package-fixtures.js');
const { largeSession, largeTests } = require('./helpers/large-session.js');

const RATE = 48000;
// 8 channels: a full session file holds 4,294,901,760 / 32 = 134,215,680 frames (2,796.16 s).
const FILE_FRAMES = 134215680;

test('large: a two-file session built, read and extracted across its files', largeTests, async (t) => {
  const dir = tmpDir(t);
  const large = await largeSession();
  const FRAMES = large.frames;
  assert.equal(large.rate, RATE);
  assert.deepEqual(large.markers, [2790]);

  const built = large.built;
  assert.equal(built.fileCount, 2);
  const info = await mts.readSessionLog(built.folder);
  assert.deepEqual(info.problems, []);
  assert.equal(info.fileCount, 2);
  assert.equal(info.files[0].sizeBytes, 32768 + 4294901760);
  assert.equal(info.files[1].startFrame, FILE_FRAMES);
  // The files hold the recording to a block's precision, and one block more for the full file,
  // which the log does not count: that block is silence after the last built frame.
  assert.ok(info.frames >= FRAMES + 1024 && info.frames < FRAMES + 2 * 1024, `${info.frames} frames`);
  assert.equal(info.frames - info.logFrames, 1024);

  const check = (file, firstFrame, count) => {
    const got = readChannelFile(file);
    assert.equal(got.samples.length, count);
    for (let i = 0; i < count; i++) {
      const f = firstFrame + i;
      const want = f < FRAMES ? as24(large.sample(0, f), 16) : 0;
      if (got.samples[i] !== want) assert.fail(`frame ${f}: ${got.samples[i]}, expected ${want}`);
    }
  };
  const across = await mts.extract({ session: info, out: path.join(dir, 'a'), channels: 1, from: 2795, to: 2798 });
  check(across.files[0].path, 2795 * RATE, 3 * RATE);
  const regions = await mts.extract({ session: info, out: path.join(dir, 'b'), channels: '1', byMarkers: true });
  check(regions.files[0].path, 2790 * RATE, info.frames - 2790 * RATE);
});
