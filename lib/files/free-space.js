// Free space of the file system a job writes to, and the refusal of a job
// that would not fit: better to say so before a long job than to fail near
// its end with a disk full of half-written files.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError } = require('../common/errors');
const { formatBytes } = require('../common/format');

/**
 * The bytes available to this user on the file system that holds `target`
 * (or would hold it: the nearest folder above it that exists).
 * @param {string} target
 * @returns {{ freeBytes: number|null, where: string }} null when the file system does not tell
 */
function freeSpace(target) {
  let where = path.resolve(target);
  while (!fs.existsSync(where)) {
    const up = path.dirname(where);
    if (up === where) break;
    where = up;
  }
  try {
    const st = fs.statfsSync(where);
    return { freeBytes: Number(st.bavail) * Number(st.bsize), where };
  } catch {
    return { freeBytes: null, where };
  }
}

/**
 * The refusal of a job that needs more than the free space, or null.
 * @param {{ bytesNeeded: number, freeBytes: number|null, where: string }} plan
 */
function noSpaceError(plan) {
  if (plan.freeBytes === null || plan.bytesNeeded <= plan.freeBytes) return null;
  return new MtsError('ERR_MTS_NO_SPACE',
    `not enough free space: the job writes ${formatBytes(plan.bytesNeeded)}, the file system of ${plan.where} has ${formatBytes(plan.freeBytes)} free; nothing was written`,
    { path: plan.where });
}

/** Throws noSpaceError(plan) when there is one. */
function assertFreeSpace(plan) {
  const err = noSpaceError(plan);
  if (err) throw err;
}

module.exports = { freeSpace, noSpaceError, assertFreeSpace };
