// One native call in a process of its own, so that its peak memory can be
// read: prints { seconds, peakBytes } as JSON. Jobs are registered by the
// benchmark files: node bench/child.js <job> <params as JSON>.
'use strict';
const fs = require('node:fs');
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

/** A field of /proc/self/status in bytes (Linux), or null. */
function statusBytes(field) {
  try {
    const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync('/proc/self/status', 'utf8'));
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

const [job, json] = process.argv.slice(2);
const params = JSON.parse(json);
const baseline = process.resourceUsage().maxRSS * 1024;
// Where the kernel allows it, restart the resident high-water mark so that
// callPeakBytes is the peak during the call alone (node's start-up peak can
// hide a call that needs less).
let callBaseBytes = null;
try {
  fs.writeFileSync('/proc/self/clear_refs', '5');
  callBaseBytes = statusBytes('VmRSS');
} catch {
  // not Linux, or not permitted: only peakBytes
}
const t0 = process.hrtime.bigint();
jobs[job](params);
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const peakBytes = process.resourceUsage().maxRSS * 1024;
const callPeakBytes = callBaseBytes === null ? null : statusBytes('VmHWM');
console.log(JSON.stringify({ seconds, peakBytes, baselineBytes: baseline, callBaseBytes, callPeakBytes }));
