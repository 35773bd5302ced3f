// The owner record that a call leaves where a later run must tell whether
// the call is still running: in its staging folder (lib/files/staging.js)
// and in the overwrite lock (lib/files/overwrite.js). It is JSON of the
// process's id, its host and, where the system tells, when the process
// started, so that a reused id is not taken for it.
'use strict';
const fs = require('node:fs');
const os = require('node:os');

/** What identifies this process to a later run: its id, its host and when it started (or null). */
function ownerRecord() {
  return { pid: process.pid, host: os.hostname(), started: processStart(process.pid) };
}

/** This process's owner record as the file holds it. */
function ownerText() {
  return JSON.stringify(ownerRecord());
}

/** The start time of process `pid` as /proc gives it, or null where there is none. */
function processStart(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    // The command name (field 2) may hold spaces and parentheses: fields are counted after its last ")".
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] || null;
  } catch {
    return null;
  }
}

/** The owner record in `file`, or null when there is none that can be read. */
function readOwnerRecord(file) {
  try {
    const owner = JSON.parse(fs.readFileSync(file, 'utf8'));
    return owner && typeof owner === 'object' ? owner : null;
  } catch {
    return null;
  }
}

/** Whether the process an owner record names is running (on this host; another host's is taken as running). */
function ownerAlive(owner) {
  if (!owner || !Number.isInteger(owner.pid) || owner.pid <= 0) return false;
  if (owner.host !== os.hostname()) return true;
  if (owner.pid === process.pid) return owner.started === processStart(process.pid);
  try {
    process.kill(owner.pid, 0);
  } catch (err) {
    if (err.code !== 'EPERM') return false;
  }
  return owner.started === null || owner.started === undefined || owner.started === processStart(owner.pid);
}

module.exports = { ownerText, readOwnerRecord, ownerAlive };
