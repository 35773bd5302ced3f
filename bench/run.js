// npm run bench: runs every bench/*.bench.js in one process, one after another.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const files = fs.readdirSync(__dirname).filter((f) => f.endsWith('.bench.js')).sort();
(async () => {
  for (const f of files) {
    await require(path.join(__dirname, f)).run();
  }
})().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
