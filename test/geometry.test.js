// The public sessionGeometry() against the worked layouts that the native
// builder's geometry is tested with too: one table, test/fixtures/
// session-geometry.txt, read by this file and by
// test/native/session_geometry_test.cpp, so that the JavaScript layer, which
// chooses the file count and reads logs with it, and the engine, which writes
// the files, lay a recording out alike. The table's columns are the names of
// sessionGeometry's fields; lastFileWords is the last file's slot in the
// session log (checked through the log that the encoder writes and the reader
// decodes), lastBlocks the last file's data in blocks.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { sessionGeometry, decodeSessionLog } = require('..');
const { encodeSessionLog } = require('../lib/formats/session-log');
const { FULL_FILE_SLOT_WORDS } = require('../lib/formats/geometry');

const BLOCK_BYTES = 32768;
const FULL_FILE_DATA_BYTES = 4294901760;

/** The rows of the worked layouts: { example, channels, frames, fileCount, …the columns a row checks }. */
function workedLayouts() {
  const lines = fs.readFileSync(path.join(__dirname, 'fixtures', 'session-geometry.txt'), 'utf8')
    .split('\n').filter((l) => l.trim() !== '' && !l.startsWith('#'));
  const columns = lines[0].trim().split(/\s+/);
  const numeric = columns.slice(0, -1);
  return lines.slice(1).map((line) => {
    const fields = line.trim().split(/\s+/);
    const row = { example: fields.slice(numeric.length).join(' ') };
    numeric.forEach((name, i) => {
      if (fields[i] !== '-') row[name] = Number(fields[i]);
    });
    return row;
  });
}

/** The last file's slot in a log written for this geometry, as the reader decodes it. */
function lastFileWords(g) {
  const log = encodeSessionLog({ logWord: 0, channels: g.channels, sampleRate: 48000, fileDataBytes: g.fileDataBytes, markerFrames: [], name: 'geometry' });
  const decoded = decodeSessionLog(log);
  assert.deepEqual(decoded.errors, []);
  assert.equal(decoded.frames, g.paddedFrames, 'the log gives the padded length back');
  return decoded.fileSlots[g.fileCount - 1];
}

/** The table's columns that are fields of sessionGeometry's result. */
const FIELDS = ['fileCount', 'paddedBytes', 'paddedFrames', 'logFrames', 'fullFileFrames', 'lastFrames', 'lastDataBytes'];

test('sessionGeometry gives the worked layouts of the native builder, and needs as many files', async (t) => {
  const rows = workedLayouts();
  assert.ok(rows.length >= 12, `${rows.length} worked layouts`);
  // A recording of no frames is the builder's only (see the table).
  for (const c of rows.filter((r) => r.frames >= 1)) {
    await t.test(c.example, () => {
      const g = sessionGeometry(c.channels, c.frames);
      for (const field of FIELDS) if (c[field] !== undefined) assert.equal(g[field], c[field], field);
      if (c.fullFileWords !== undefined) assert.equal(FULL_FILE_SLOT_WORDS, c.fullFileWords, 'fullFileWords');
      if (c.lastBlocks !== undefined) assert.equal(g.lastDataBytes / BLOCK_BYTES, c.lastBlocks, 'lastBlocks');
      if (c.lastFileWords !== undefined) assert.equal(lastFileWords(g), c.lastFileWords, 'lastFileWords');
      if (c.blocksAfterFirstFile !== undefined) {
        assert.equal(g.paddedBytes / BLOCK_BYTES - FULL_FILE_DATA_BYTES / BLOCK_BYTES, c.blocksAfterFirstFile);
      }
      assert.ok(g.lastFrames >= 1 && g.lastFrames <= g.fullFileFrames, `${c.channels} x ${c.frames}: last file of ${g.lastFrames} frames`);
      assert.deepEqual(g.fileDataBytes, [...Array(g.fileCount - 1).fill(FULL_FILE_DATA_BYTES), g.lastDataBytes]);
      assert.deepEqual(g.fileSizes, g.fileDataBytes.map((b) => BLOCK_BYTES + b));
    });
  }
});

test('sessionGeometry refuses what is not a session layout', () => {
  assert.throws(() => sessionGeometry(12, 1000), { name: 'RangeError', message: 'session channels must be 8, 16 or 32 (got 12)' });
  for (const frames of [-5, 1.5, Number.NaN]) {
    assert.throws(() => sessionGeometry(8, frames), { name: 'RangeError', message: `frames must be a whole number ≥ 0 (got ${frames})` });
  }
});
