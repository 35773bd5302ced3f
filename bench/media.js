// Emulated media for the benchmarks, set up and torn down by the bench
// itself: a spinning disk (bench/hddsim.c, a FUSE disk model, under a loop
// device with ext4) and a card (a loop device over a file on the ordinary
// disk, with ext4, reads throttled with the cgroup v1 blkio controller). Each
// needs root, loop devices and the tools named; a medium that cannot be had
// is skipped with the reason, never a failure.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const BLKIO = '/sys/fs/cgroup/blkio';
const MEMORY = '/sys/fs/cgroup/memory';
/** The card's sequential read limit, bytes/s. */
const CARD_READ_BPS = 90e6;

function sh(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.error || r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.error ? r.error.message : r.stderr.trim()}`);
  return r.stdout.trim();
}

function haveTool(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' }).status === 0;
}

/** Why emulated media cannot be set up here, or null. */
function blocker(tools) {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'needs root';
  if (!fs.existsSync('/dev/loop-control')) return 'no loop devices';
  const missing = tools.filter((t) => !haveTool(t));
  return missing.length ? `missing ${missing.join(', ')}` : null;
}

/** Drops the page cache, so that the next read comes from the medium. */
function dropCaches() {
  try {
    spawnSync('sync');
    fs.writeFileSync('/proc/sys/vm/drop_caches', '3');
    return true;
  } catch {
    return false;
  }
}

/** Waits until `fn()` is true, up to `ms`. */
function waitFor(fn, ms) {
  const until = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > until) return false;
    spawnSync('sleep', ['0.1']);
  }
  return true;
}

function loopMajorMinor(dev) {
  const st = fs.statSync(dev);
  return `${Math.floor(st.rdev / 256) & 0xfff}:${st.rdev & 0xff}`;
}

/** ext4 on a new loop device over `image`, mounted on a new folder. */
function ext4Loop(image, label, undo) {
  const dev = sh('losetup', ['-f', '--show', '--direct-io=on', image]);
  undo.push(() => sh('losetup', ['-d', dev]));
  sh('mkfs.ext4', ['-q', '-F', '-E', 'lazy_itable_init=0,lazy_journal_init=0', dev]);
  const mnt = fs.mkdtempSync(path.join(os.tmpdir(), `mts-${label}-`));
  undo.push(() => fs.rmdirSync(mnt));
  sh('mount', [dev, mnt]);
  undo.push(() => sh('umount', [mnt]));
  return { dev, mnt };
}

function runUndo(undo) {
  for (const f of undo.reverse()) {
    try {
      f();
    } catch (err) {
      console.log(`  (teardown: ${err.message})`);
    }
  }
}

/**
 * The spinning disk: { name, dir, teardown, stats() } or { name, skipped }.
 * @param {number} sizeBytes the disk's size
 */
function spinningDisk(sizeBytes) {
  const why = blocker(['gcc', 'pkg-config', 'losetup', 'mkfs.ext4', 'fusermount3']) ||
    (fs.existsSync('/dev/fuse') ? null : 'no /dev/fuse');
  if (why) return { name: 'hdd', skipped: why };
  const undo = [];
  try {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mts-hddsim-'));
    undo.push(() => fs.rmSync(work, { recursive: true, force: true }));
    const bin = path.join(work, 'hddsim');
    const flags = spawnSync('pkg-config', ['fuse3', '--cflags', '--libs'], { encoding: 'utf8' });
    if (flags.status !== 0) return { name: 'hdd', skipped: 'missing libfuse3-dev (pkg-config fuse3)' };
    sh('gcc', ['-O2', path.join(__dirname, 'hddsim.c'), '-o', bin, ...flags.stdout.trim().split(/\s+/), '-lm', '-lpthread']);
    const fuseDir = path.join(work, 'fuse');
    fs.mkdirSync(fuseDir);
    const backing = fs.existsSync('/dev/shm') ? fs.mkdtempSync('/dev/shm/mts-hddsim-') : work;
    undo.push(() => fs.rmSync(backing, { recursive: true, force: true }));
    const child = spawn(bin, ['-f', '-o', 'max_read=1048576', '-o', 'max_threads=16', fuseDir], {
      env: { ...process.env, HDDSIM_BACKING: path.join(backing, 'hdd.img'), HDDSIM_SIZE: String(sizeBytes) },
      stdio: 'ignore',
    });
    undo.push(() => {
      spawnSync('fusermount3', ['-u', fuseDir]);
      child.kill();
    });
    if (!waitFor(() => fs.existsSync(path.join(fuseDir, 'img')), 10000)) throw new Error('the FUSE disk did not appear');
    const { mnt } = ext4Loop(path.join(fuseDir, 'img'), 'hdd', undo);
    return {
      name: 'hdd', dir: mnt, teardown: () => runUndo(undo),
      stats: () => fs.readFileSync(path.join(fuseDir, 'stats'), 'utf8').trim(),
    };
  } catch (err) {
    runUndo(undo);
    return { name: 'hdd', skipped: err.message };
  }
}

/**
 * The card: ext4 on a loop device whose reads the blkio controller holds to
 * CARD_READ_BPS for the processes in its group. enter() moves this process
 * (and so the children it starts) into the group, leave() out again.
 * @param {number} sizeBytes
 */
function card(sizeBytes) {
  const why = blocker(['losetup', 'mkfs.ext4']) || (fs.existsSync(path.join(BLKIO, 'cgroup.procs')) ? null : 'no cgroup v1 blkio controller');
  if (why) return { name: 'card', skipped: why };
  const undo = [];
  try {
    const base = process.env.MTS_BENCH_DISK_DIR || os.tmpdir();
    const work = fs.mkdtempSync(path.join(base, 'mts-card-'));
    undo.push(() => fs.rmSync(work, { recursive: true, force: true }));
    const image = path.join(work, 'card.img');
    fs.closeSync(fs.openSync(image, 'w'));
    fs.truncateSync(image, sizeBytes);
    const { dev, mnt } = ext4Loop(image, 'card', undo);
    const group = fs.mkdtempSync(path.join(BLKIO, 'mts-card-'));
    undo.push(() => fs.rmdirSync(group));
    fs.writeFileSync(path.join(group, 'blkio.throttle.read_bps_device'), `${loopMajorMinor(dev)} ${CARD_READ_BPS}`);
    return {
      name: 'card', dir: mnt, teardown: () => runUndo(undo), readBps: CARD_READ_BPS,
      enter: () => fs.writeFileSync(path.join(group, 'cgroup.procs'), String(process.pid)),
      leave: () => fs.writeFileSync(path.join(BLKIO, 'cgroup.procs'), String(process.pid)),
    };
  } catch (err) {
    runUndo(undo);
    return { name: 'card', skipped: err.message };
  }
}

/**
 * A memory cgroup of `limitBytes`, for a child that must run with memory
 * short: { wrap(cmd, args) → [cmd, args], teardown } or { skipped }.
 */
function shortMemory(limitBytes) {
  if (!fs.existsSync(path.join(MEMORY, 'cgroup.procs'))) return { skipped: 'no cgroup v1 memory controller' };
  if (blocker([])) return { skipped: blocker([]) };
  const group = fs.mkdtempSync(path.join(MEMORY, 'mts-bench-'));
  fs.writeFileSync(path.join(group, 'memory.limit_in_bytes'), String(limitBytes));
  return {
    wrap: (cmd, args) => ['sh', ['-c', `echo $$ > ${group}/cgroup.procs && exec "$0" "$@"`, cmd, ...args]],
    teardown: () => {
      try {
        fs.rmdirSync(group);
      } catch (err) {
        console.log(`  (teardown: ${err.message})`);
      }
    },
  };
}

module.exports = { spinningDisk, card, shortMemory, dropCaches, CARD_READ_BPS };
