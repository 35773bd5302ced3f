// The medium of a job's files: memory (tmpfs) or a device, which takes a
// flush phase; a folder that does not exist yet is judged by the nearest one
// above it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { mediumOf } = require('../lib/files/medium');
const { needsFlush } = require('../lib/files/flush');
const { tmpDir, tmpfsMount } = require('./helpers/fixtures.js');

const TMPFS = 0x01021994;

test('the medium of a path: memory on tmpfs, a device elsewhere, the nearest existing folder for a new one', (t) => {
  const mem = tmpfsMount(t, 'mts-medium-', 'size=1m');
  const disk = tmpDir(t);
  const diskIsMemory = fs.statfsSync(disk).type === TMPFS;
  // The system's own tmpfs, there without root where /dev/shm is one.
  const shm = fs.existsSync('/dev/shm') && fs.statfsSync('/dev/shm').type === TMPFS ? '/dev/shm' : null;
  const cases = [
    ...(mem ? [[mem, 'memory'], [path.join(mem, 'not', 'yet'), 'memory']] : []),
    ...(shm ? [[shm, 'memory']] : []),
    [disk, diskIsMemory ? 'memory' : 'device'],
    [path.join(disk, 'new', 'folder'), diskIsMemory ? 'memory' : 'device'],
  ];
  if (!mem && !shm) t.diagnostic('no tmpfs here (mounting one needs root, and /dev/shm is none): the memory cases are skipped');
  for (const [p, want] of cases) {
    assert.equal(mediumOf(p), want, p);
    assert.equal(needsFlush(p), want === 'device', `${p}: a flush phase only on a device`);
  }
});
