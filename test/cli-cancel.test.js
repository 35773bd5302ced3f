// Ctrl-C during `mtsession build`: the command ends at once with the
// signal's exit status, says so on stderr, and leaves no files behind.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { tmpDir, wavHeader } = require('./helpers/fixtures.js');
const { BIN } = require('./helpers/package-fixtures.js');

test('Ctrl-C cancels a build and removes what it had written', async (t) => {
  const dir = tmpDir(t);
  const frames = 48000 * 120;
  const track = path.join(dir, 'long.wav');
  fs.writeFileSync(track, Buffer.concat([wavHeader({ channels: 1, bits: 24, rate: 48000, dataBytes: frames * 3 }), Buffer.alloc(frames * 3, 0x22)]));
  const folder = path.join(dir, 'S');
  const child = spawn(process.execPath, [BIN, 'build', folder, track, '--channels', '32'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let done = null;
  ended.then((r) => { done = r; });
  // Wait until the engine has started writing, then press Ctrl-C.
  while (!done && !fs.existsSync(path.join(folder, 'SE_LOG.BIN'))) await new Promise((r) => setTimeout(r, 5));
  if (done) {
    t.skip('the build ended before it could be interrupted');
    return;
  }
  child.kill('SIGINT');
  const { code, signal } = await ended;
  if (code === 0) {
    t.skip('the build finished before the signal came');
    return;
  }
  assert.equal(signal, 'SIGINT');
  assert.match(stderr, /^mtsession: cancelled; the files this command had written were removed\n$/);
  assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder) : [], []);
});
