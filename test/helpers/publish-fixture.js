// A small publish for the tests of lib/files/publish.js: three finished files in a
// call's staging folder (one of them for a region folder), published into
// a folder that may hold older files of the same names. Run as a program,
// it makes and publishes that set and kills itself at a given change, as a
// SIGKILL or a power cut would stop it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { createStage } = require('../../lib/files/staging');
const { publishStage, setLinkForTesting, setBeforeChangeForTesting } = require('../../lib/files/publish');

/** The final names, relative to the folder, and what the new files hold. */
const FILES = { 'a.wav': 'new a', 'b.wav': 'new b', 'R/c.wav': 'new c' };

/** What the folder holds before the publish: nothing, or older files of two of the names. */
function prepare(folder, { replace }) {
  fs.mkdirSync(path.join(folder, 'R'), { recursive: true });
  if (replace) {
    fs.writeFileSync(path.join(folder, 'a.wav'), 'old a');
    fs.writeFileSync(path.join(folder, 'R/c.wav'), 'old c');
  }
}

/** Stages the new files in a new staging folder of `folder` and publishes them. */
function stageAndPublish(folder, { replace, noHardLinks }) {
  if (noHardLinks) {
    setLinkForTesting(() => {
      throw Object.assign(new Error('operation not permitted'), { code: 'EPERM' });
    });
  }
  const stage = createStage(folder);
  fs.mkdirSync(path.join(stage, 'R'));
  const moves = Object.entries(FILES).map(([name, text]) => {
    const from = path.join(stage, name.replace('.wav', '.staged'));
    fs.writeFileSync(from, text);
    return { from, to: path.join(folder, name) };
  });
  try {
    return publishStage(stage, moves, { replace });
  } finally {
    setLinkForTesting();
  }
}

/** Every file under `folder` (staging folders included) with what it holds. */
function contents(folder) {
  const found = {};
  for (const e of fs.readdirSync(folder, { recursive: true })) {
    const p = path.join(folder, e);
    if (fs.lstatSync(p).isFile()) found[e.split(path.sep).join('/')] = fs.readFileSync(p, 'utf8');
  }
  return found;
}

// (The test runner also loads this file as a test of its own, with no arguments.)
if (require.main === module && process.argv[2] !== undefined) {
  const { folder, options, killAt } = JSON.parse(process.argv[2]);
  let n = 0;
  setBeforeChangeForTesting(() => {
    if (n++ === killAt) process.kill(process.pid, 'SIGKILL');
  });
  stageAndPublish(folder, options);
}

module.exports = { FILES, prepare, stageAndPublish, contents };
