// The documentation keeps up with the code: every error code is in
// index.d.ts and in the README's table, every command and option of the
// command line is in the README, and every export has a declaration.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const mts = require('..');
const { root } = require('./helpers/fixtures.js');
const { runCli } = require('./helpers/package-fixtures.js');

const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const types = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');

test('every error code is declared and documented', () => {
  for (const code of Object.keys(mts.errorCodes)) {
    assert.match(types, new RegExp(`\\| '${code}'`), `${code} in index.d.ts`);
    assert.match(readme, new RegExp(`^\\| \`${code}\` \\|`, 'm'), `${code} in the README`);
  }
});

test('every export is declared', () => {
  for (const name of Object.keys(mts)) assert.match(types, new RegExp(`export (function|const|class) ${name}\\b`), name);
});

test('every command and option of the command line is in the README', () => {
  const commands = [...runCli(['--help']).stdout.matchAll(/^ {2}([a-z]+) /gm)].map((m) => m[1]);
  assert.ok(commands.length >= 7);
  for (const cmd of commands) {
    assert.match(readme, new RegExp(`mtsession ${cmd}\\b`), `command ${cmd}`);
    if (cmd === 'help') continue;
    const options = [...runCli([cmd, '--help']).stdout.matchAll(/^ {2}(?:-\w, )?(--[a-z-]+)/gm)].map((m) => m[1]).filter((o) => o !== '--help');
    for (const option of options) assert.ok(readme.includes(option), `${cmd} ${option} in the README`);
  }
});
