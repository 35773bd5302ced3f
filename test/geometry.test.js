// The public sessionGeometry() against the worked layouts that the native
// builder's geometry is tested with (test/native/session_geometry_test.cpp),
// so that the JavaScript layer, which chooses the file count and reads logs
// with it, and the engine, which writes the files, lay a recording out alike.
// Native field → JavaScript: padded_bytes → paddedBytes, total_frames →
// paddedFrames, log_frames → logFrames, full_file_frames → fullFileFrames,
// last_frames → lastFrames, last_bytes → lastDataBytes; last_file_words is
// the last file's slot in the session log (checked through the log that the
// repair writes and the reader decodes), last_blocks the last file's data in
// blocks.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { sessionGeometry, decodeSessionLog } = require('..');
const { encodeSessionLog } = require('../lib/repair');

const BLOCK_BYTES = 32768;
const FULL_FILE_DATA_BYTES = 4294901760;

/** The last file's slot in a log written for this geometry, as the reader decodes it. */
function lastFileWords(g) {
  const log = encodeSessionLog({ logWord: 0, channels: g.channels, sampleRate: 48000, fileDataBytes: g.fileDataBytes, markerFrames: [], name: 'geometry' });
  const decoded = decodeSessionLog(log);
  assert.deepEqual(decoded.errors, []);
  assert.equal(decoded.frames, g.paddedFrames, 'the log gives the padded length back');
  return decoded.fileSlots[g.fileCount - 1];
}

test('sessionGeometry gives the worked layouts of the native builder', async (t) => {
  const cases = [
    {
      name: 'one file of 32 channels',
      channels: 32,
      frames: 480000,
      want: {
        paddedBytes: 61440000, paddedFrames: 480000, logFrames: 479744, fullFileFrames: 33553664, fileCount: 1, lastFrames: 480000, lastDataBytes: 61440000,
      },
      lastFileWords: 15351808,
      lastBlocks: 1875,
    },
    ...[1, 1000, 1024].map((frames) => ({
      name: `${frames} frames of 8 channels, padded to one block`,
      channels: 8,
      frames,
      want: { paddedBytes: 32768, paddedFrames: 1024, logFrames: 0, fileCount: 1, lastDataBytes: 32768 },
      lastFileWords: 0,
      lastBlocks: 1,
    })),
    { name: 'one frame past a block', channels: 8, frames: 1025, want: { fileCount: 1 }, lastBlocks: 2 },
    {
      name: 'two files of 32 channels: the last file one block longer',
      channels: 32,
      frames: 40000000,
      want: { fileCount: 2, lastFrames: 6446336, lastDataBytes: 825131008 },
      lastBlocks: 25181,
      // The recording needs 25,180 blocks after the first file's 131,070.
      recordingBlocksAfterFirstFile: 25180,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const g = sessionGeometry(c.channels, c.frames);
      for (const [field, value] of Object.entries(c.want)) assert.equal(g[field], value, field);
      assert.equal(g.lastDataBytes / BLOCK_BYTES, c.lastBlocks, 'last_blocks');
      if (c.lastFileWords !== undefined) assert.equal(lastFileWords(g), c.lastFileWords, 'last_file_words');
      if (c.recordingBlocksAfterFirstFile !== undefined) {
        assert.equal(g.paddedBytes / BLOCK_BYTES - FULL_FILE_DATA_BYTES / BLOCK_BYTES, c.recordingBlocksAfterFirstFile);
      }
      assert.deepEqual(g.fileDataBytes, [...Array(g.fileCount - 1).fill(FULL_FILE_DATA_BYTES), g.lastDataBytes]);
      assert.deepEqual(g.fileSizes, g.fileDataBytes.map((b) => BLOCK_BYTES + b));
    });
  }
});

test('sessionGeometry needs as many files as the native builder', () => {
  // channels, frames, files: the native filesNeeded() table, with its full-file edges.
  const cases = [
    [8, 1, 1],
    [32, 480000, 1],
    [32, 33553664, 1], // exactly full_file_frames
    [32, 33553665, 2],
    [32, 40000000, 2],
    [8, 134214656, 1],
    [8, 134214657, 2],
    [8, 2147483647, 17],
    [32, 2147483647, 65],
  ];
  for (const [channels, frames, files] of cases) {
    const g = sessionGeometry(channels, frames);
    assert.equal(g.fileCount, files, `${channels} x ${frames}`);
    assert.ok(g.lastFrames >= 1 && g.lastFrames <= g.fullFileFrames, `${channels} x ${frames}: last file of ${g.lastFrames} frames`);
  }
});

test('sessionGeometry refuses what is not a session layout', () => {
  assert.throws(() => sessionGeometry(12, 1000), { name: 'RangeError', message: 'session channels must be 8, 16 or 32 (got 12)' });
  for (const frames of [-5, 1.5, Number.NaN]) {
    assert.throws(() => sessionGeometry(8, frames), { name: 'RangeError', message: `frames must be a whole number ≥ 0 (got ${frames})` });
  }
});
