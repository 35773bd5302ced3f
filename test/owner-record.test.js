// The owner record in a staging folder (.owner) and in the overwrite lock:
// the same contents, and the same decision of whether its call still runs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { tmpDir } = require('./helpers/fixtures');
const { createStage, stageInUse, removeStage, OWNER_NAME } = require('../lib/files/staging');
const { lockForOverwrite, staleLock, LOCK_NAME } = require('../lib/files/overwrite');

test('a staging folder and an overwrite lock hold the same owner record: this process, its host, its start', (t) => {
  const folder = tmpDir(t);
  const stage = createStage(folder);
  const release = lockForOverwrite(folder);
  try {
    const owner = fs.readFileSync(path.join(stage, OWNER_NAME), 'utf8');
    assert.equal(fs.readFileSync(path.join(folder, LOCK_NAME), 'utf8'), owner);
    const record = JSON.parse(owner);
    assert.deepEqual(Object.keys(record), ['pid', 'host', 'started']);
    assert.equal(record.pid, process.pid);
    assert.equal(record.host, os.hostname());
  } finally {
    release();
    removeStage(stage);
  }
});

test('whether an owner record\'s call still runs is decided alike for a staging folder and a lock', (t) => {
  const mine = JSON.parse(fs.readFileSync(path.join(createStage(tmpDir(t)), OWNER_NAME), 'utf8'));
  const rows = [
    { name: 'this process', text: JSON.stringify(mine), running: true },
    { name: 'another host\'s process', text: JSON.stringify({ ...mine, host: `not-${os.hostname()}` }), running: true },
    { name: 'a process that is gone', text: JSON.stringify({ pid: 2 ** 22 + 1, host: os.hostname(), started: null }), running: false },
    { name: 'this id with another start (a reused id)', text: JSON.stringify({ ...mine, started: 'another start' }), running: false },
    { name: 'no process id', text: JSON.stringify({ pid: 0, host: os.hostname(), started: null }), running: false },
    { name: 'not a record', text: 'not JSON', running: false },
    { name: 'empty', text: '', running: false },
  ];
  for (const row of rows) {
    const folder = tmpDir(t);
    const stage = path.join(folder, '.mts-unfinished-000000');
    fs.mkdirSync(stage);
    fs.writeFileSync(path.join(stage, OWNER_NAME), row.text);
    fs.writeFileSync(path.join(folder, LOCK_NAME), row.text);
    assert.equal(stageInUse(stage), row.running, `${row.name}: the staging folder`);
    assert.equal(staleLock(folder), row.running ? null : path.join(folder, LOCK_NAME), `${row.name}: the lock`);
  }
});
