#!/usr/bin/env node
// The mtsession command-line tool; see lib/cli.js.
'use strict';
require('../lib/cli').main(process.argv.slice(2)).then((code) => {
  process.exitCode = code;
});
