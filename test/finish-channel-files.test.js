// An extraction finishes each channel file (cut or trimmed to its window,
// then its bext and iXML chunks added) through one descriptor: counted under
// the fault shim, a staged channel file is opened for writing by the engine
// and once more, whatever its window asks of it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, writeWav, testSample } = require('./helpers/fixtures');
const { shimOrSkip, shimEnv, runCli, readCallLog } = require('./helpers/fault-shim');

test('each staged channel file is opened for writing twice: by the engine, then once to finish it', async (t) => {
  const dir = tmpDir(t, 'mts-finish-');
  const so = shimOrSkip(t, dir);
  if (!so) return;
  const stem = path.join(dir, 'stem.wav');
  writeWav(stem, { channels: 1, bits: 24, rate: 8000, frames: 12000, sampleFn: (c, f) => testSample(0, c, f, 24) });
  const session = path.join(dir, 'S');
  const built = await runCli(['build', session, stem, '--channels', '8']);
  assert.equal(built.status, 0, built.stderr);
  // The recording is 1.5 s; the engine writes whole seconds.
  const windows = [
    { name: 'whole seconds (chunks only)', args: ['--to', '1'] },
    { name: 'an open end (trimmed)', args: [] },
    { name: 'a start within a second (cut)', args: ['--from', '0.5', '--to', '1'] },
    { name: 'a pair, cut', args: ['--from', '0.5', '--pairs', '1-2'] },
  ];
  for (const [i, w] of windows.entries()) {
    const root = path.join(dir, `case-${i + 1}`);
    fs.mkdirSync(root);
    const log = path.join(dir, `case-${i + 1}.calls`);
    const r = await runCli(['extract', session, '--out', path.join(root, 'T'), '--channels', '1-3', ...w.args, '--threads', '1', '--progress', 'none'], { env: shimEnv(so, { root, mode: 'count', log }) });
    assert.equal(r.status, 0, `${w.name}: ${r.stderr}`);
    /** @type {Map<string, number>} */
    const opens = new Map();
    for (const c of readCallLog(log, root)) {
      if (c.op === 'open' && /\.mts-unfinished-[0-9a-z]+[\\/]Channel-[0-9-]+\.WAV$/.test(c.paths[0])) opens.set(c.paths[0], (opens.get(c.paths[0]) || 0) + 1);
    }
    assert.ok(opens.size >= 2, `${w.name}: the channel files are seen (${[...opens.keys()].join(', ')})`);
    for (const [p, n] of opens) assert.equal(n, 2, `${w.name}: ${path.basename(p)} opened for writing ${n} times`);
  }
});
