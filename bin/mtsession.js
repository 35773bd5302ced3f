#!/usr/bin/env node
// The mtsession command-line tool; see lib/cli/cli.js.
'use strict';

// Output piped into a reader that stops early (`mtsession info … | head`):
// end quietly instead of with an EPIPE error.
for (const stream of [process.stdout, process.stderr]) {
  stream.on('error', (err) => {
    if (err.code === 'EPIPE') process.exit(process.exitCode || 0);
    throw err;
  });
}

require('../lib/cli/cli').main(process.argv.slice(2)).then((code) => {
  process.exitCode = code;
});
