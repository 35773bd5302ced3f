// One native call in a process of its own, so that its peak memory can be
// read: prints { seconds, peakBytes } as JSON. Jobs are registered by the
// benchmark files: node bench/child.js <job> <params as JSON>.
'use strict';
const path = require('node:path');

const jobs = {
  buildSession(p) {
    const { buildSession } = require(path.join(__dirname, '..', 'build', 'Release', 'buildsession.node'));
    buildSession(...p.args);
  },
  extract(p) {
    const { extract } = require(path.join(__dirname, '..', 'build', 'Release', 'extract.node'));
    extract(...p.args);
  },
};

const [job, json] = process.argv.slice(2);
const params = JSON.parse(json);
const baseline = process.resourceUsage().maxRSS * 1024;
const t0 = process.hrtime.bigint();
jobs[job](params);
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const peakBytes = process.resourceUsage().maxRSS * 1024;
console.log(JSON.stringify({ seconds, peakBytes, baselineBytes: baseline }));
