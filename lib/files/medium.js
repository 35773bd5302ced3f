// What a job's files are on: memory (tmpfs, ramfs: the file system type
// from statfs) or a device. Only memory needs no flush before a job is done
// (lib/files/flush.js). The kernel's /sys/block/*/queue/rotational flag is not
// asked: virtual disks and loop devices report it as they were made, not as
// the medium behind them is, and the default worker count does not depend
// on it (lib/common/options.js).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { linuxMemoryFileSystemTypes } = require('../common/engine-facts');

/**
 * statfs f_type of the file systems that live in memory (tmpfs, ramfs), the
 * engine's list too. The numbers are Linux's. On macOS f_type is an index of
 * its own and the engine knows a tmpfs by its f_fstypename, which Node's
 * statfs does not give; a macOS rule here would need that name. Until then a
 * macOS tmpfs counts as a device here (a flush phase with nothing to write
 * out) and as memory in the engine.
 */
const MEMORY_FS_TYPES = new Set(linuxMemoryFileSystemTypes);

/** The nearest folder at or above `p` that exists. */
function existingAt(p) {
  let at = path.resolve(p);
  while (!fs.existsSync(at) && path.dirname(at) !== at) at = path.dirname(at);
  return at;
}

/** 'memory' when `p` (or the nearest existing folder above it) is on tmpfs or ramfs, else 'device'. */
function mediumOf(p) {
  try {
    return MEMORY_FS_TYPES.has(fs.statfsSync(existingAt(p)).type) ? 'memory' : 'device';
  } catch {
    return 'device';
  }
}

module.exports = { mediumOf };
