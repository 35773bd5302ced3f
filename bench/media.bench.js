// Media benchmark: a 32-channel session and its 32 mono stems on each medium
// a user may have -- tmpfs, the ordinary disk (ext4) with a cold and a warm
// cache, an emulated spinning disk and an emulated card (bench/media.js) --
// and each job (split of 32 and of 8 channels, build, level scan) with the
// library's default worker count and with others, against dd of the session
// and cp of the stems on the same medium in the same run (and ffmpeg's split
// where installed). Every figure is the median of MTS_BENCH_MEDIA_RUNS (3)
// runs, each timed inside its own process around the call; on every medium
// but tmpfs and "warm" the page cache is dropped before each run. Media that
// cannot be set up (not root, no FUSE, no loop devices) are skipped, saying
// why. Also: what one engine call costs beyond the engine, with a Worker per
// call and with one Worker per job. MTS_BENCH_MEDIA_SECONDS sets the
// session's length (180), MTS_BENCH_MEDIA the media (tmpfs,ext4,hdd,card),
// MTS_BENCH_MEDIA_JOBS the jobs (split32,split8,build,levels) and
// MTS_BENCH_MEDIA_THREADS the worker counts besides the default (e.g. 1,8).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { scratchBase, diskScratchDir, fsType, have, writeStems, medianOf } = require('./common.js');
const media = require('./media.js');
const { threadCount } = require('../lib/common/options');

const RATE = 48000;
const CHANNELS = 32;
// MTS_BENCH_ROOT: another checkout whose add-ons and level scan to measure (a before/after comparison).
const ROOT = process.env.MTS_BENCH_ROOT ? path.resolve(process.env.MTS_BENCH_ROOT) : path.join(__dirname, '..');
const ADDONS = path.join(ROOT, 'build', 'Release');
const EIGHT = [0, 5, 9, 14, 18, 23, 27, 31];

/** Targets: medium → job → ratio to its reference, at the default worker count. */
const TARGETS = {
  tmpfs: { build: 1.25, split32: 0.30, split8: 0.15 },
  hdd: { split32: 1.1, split8: 1.1, build: 1.2, levels: 1.1 },
  card: { split32: 1.05, split8: 1.05, build: 1.05, levels: 1.05 },
};

/** Runs a command (after dropping the cache when `cold`); its wall time in seconds. */
function timed(cmd, args, cold) {
  if (cold) media.dropCaches();
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.error || r.status !== 0) throw new Error(`${cmd} failed: ${r.error ? r.error.message : r.stderr.toString().slice(-400)}`);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

/** One call in a fresh node process, timed there around the call: `script` sets `call` (a function, maybe async). */
function timedNode(script, cold) {
  if (cold) media.dropCaches();
  const code = `${script}
    const t0 = process.hrtime.bigint();
    Promise.resolve(call()).then(() => console.log(Number(process.hrtime.bigint() - t0) / 1e9));`;
  const r = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`job failed: ${r.stderr.slice(-400)}`);
  return Number(r.stdout.trim().split('\n').pop());
}

function buildArgs(folder, stems, frames, threads) {
  return [RATE, folder, 0, CHANNELS, 1, 0, 'bench', '[]', '[]', threads, frames, JSON.stringify(stems),
    JSON.stringify(stems.map(() => 44)), JSON.stringify(stems.map(() => 1)), JSON.stringify(stems.map(() => 3))];
}

function extractArgs(file, out, seconds, threads, selected) {
  const flags = Array.from({ length: CHANNELS }, (_, c) => (selected.includes(c) ? 1 : 0));
  return [RATE, CHANNELS, threads, JSON.stringify([file]), JSON.stringify([`${out}/`]), 0, JSON.stringify([0, seconds]), JSON.stringify(flags)];
}

const nativeCall = (fn, args) => `const a = require(${JSON.stringify(path.join(ADDONS, fn === 'buildSession' ? 'buildsession.node' : 'extract.node'))});
  const call = () => a.${fn}(...${JSON.stringify(args)});`;

/** The jobs of one medium: name → (threads, cold) → seconds; each cleans up after itself. */
function jobsOn(dir, { stems, session, folder, seconds, frames }) {
  const fresh = (name) => fs.mkdtempSync(path.join(dir, `${name}-`));
  const split = (selected) => (threads, cold) => {
    const out = fresh('out');
    try {
      return timedNode(nativeCall('extract', extractArgs(session, out, seconds, threads, selected)), cold);
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  };
  return {
    split32: split(Array.from({ length: CHANNELS }, (_, c) => c)),
    split8: split(EIGHT),
    build: (threads, cold) => {
      const out = fresh('build');
      try {
        return timedNode(nativeCall('buildSession', buildArgs(out, stems, frames, threads)), cold);
      } finally {
        fs.rmSync(out, { recursive: true, force: true });
      }
    },
    levels: (threads, cold) => timedNode(`const { scanLevels } = require(${JSON.stringify(path.join(ROOT, 'lib', 'jobs', 'levels.js'))});
      const call = () => scanLevels(${JSON.stringify(folder)}, { threads: ${threads} });`, cold),
  };
}

/** The references of one medium: dd of the session, cp of the stems, ffmpeg's splits. */
function referencesOn(dir, { stems, session }, cold, runs, jobs) {
  const refs = {};
  const any = (...names) => names.some((n) => jobs.includes(n));
  if (any('split32', 'split8', 'levels')) refs.dd = medianOf(Array.from({ length: runs }, () => timed('dd', [`if=${session}`, 'of=/dev/null', 'bs=1M'], cold)));
  if (any('split32', 'split8', 'levels')) refs['cp session'] = medianOf(Array.from({ length: runs }, () => {
    const copy = path.join(dir, 'copy.WAV');
    try {
      return timed('cp', [session, copy], cold);
    } finally {
      fs.rmSync(copy, { force: true });
    }
  }));
  if (any('build')) refs.cp = medianOf(Array.from({ length: runs }, () => {
    const copy = fs.mkdtempSync(path.join(dir, 'cp-'));
    try {
      return timed('cp', [...stems, copy], cold);
    } finally {
      fs.rmSync(copy, { recursive: true, force: true });
    }
  }));
  if (have('ffmpeg')) {
    for (const [name, selected] of [['split32', Array.from({ length: CHANNELS }, (_, c) => c)], ['split8', EIGHT]]) {
      if (!any(name)) continue;
      refs[`ffmpeg ${name}`] = medianOf(Array.from({ length: runs }, () => {
        const out = fs.mkdtempSync(path.join(dir, 'ffmpeg-'));
        try {
          return timed('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', session,
            ...selected.flatMap((c) => ['-map_channel', `0.0.${c}`, '-c:a', 'pcm_s24le', path.join(out, `${c + 1}.wav`)])], cold);
        } finally {
          fs.rmSync(out, { recursive: true, force: true });
        }
      }));
    }
  }
  return refs;
}

/** Stems and a session built from them, in `dir`. */
function prepare(dir, seconds) {
  const frames = seconds * RATE;
  const stemDir = fs.mkdtempSync(path.join(dir, 'stems-'));
  const stems = writeStems(stemDir, CHANNELS, frames, RATE);
  const folder = fs.mkdtempSync(path.join(dir, 'session-'));
  timedNode(nativeCall('buildSession', buildArgs(folder, stems, frames, 4)), false);
  spawnSync('sync');
  return { stems, folder, session: path.join(folder, '00000001.WAV'), seconds, frames };
}

/** Measures one medium and prints its rows of the table. */
function measureMedium(label, key, dir, { cold, threadCounts, seconds, runs }) {
  const listed = (name) => (process.env[name] || '').split(',').map((v) => v.trim()).filter(Boolean);
  const onlyCounts = listed('MTS_BENCH_MEDIA_THREADS').map(Number);
  const data = prepare(dir, seconds);
  const jobs = jobsOn(dir, data);
  const onlyJobs = listed('MTS_BENCH_MEDIA_JOBS');
  for (const name of Object.keys(jobs)) {
    if (onlyJobs.length > 0 && !onlyJobs.includes(name)) delete jobs[name];
  }
  const refs = referencesOn(dir, data, cold, runs, Object.keys(jobs));
  const chosen = threadCount(undefined);
  const refOf = { split32: 'dd', split8: 'dd', levels: 'dd', build: 'cp' };
  const tmpfsRef = { split32: 'cp session', split8: 'cp session', build: 'cp', levels: 'cp session' };
  const rows = [];
  for (const [name, job] of Object.entries(jobs)) {
    const counts = [...new Set([chosen, ...(onlyCounts.length > 0 ? onlyCounts : threadCounts)])].sort((a, b) => a - b);
    const times = new Map(counts.map((t) => [t, medianOf(Array.from({ length: runs }, () => job(t, cold)))]));
    const best = Math.min(...times.values());
    const refName = key === 'tmpfs' ? tmpfsRef[name] : refOf[name];
    for (const [t, s] of times) {
      const ratio = s / refs[refName];
      const target = t === chosen && TARGETS[key] ? TARGETS[key][name] : undefined;
      const ff = refs[`ffmpeg ${name}`];
      let verdict = target === undefined ? '' : ratio <= target ? ` (<= ${target}: met)` : ` (<= ${target}: MISSED)`;
      if (key.startsWith('ext4') && counts.length > 1) verdict += ` ${(s / best).toFixed(2)}x best`;
      if (ff !== undefined && t === chosen) verdict += ` ffmpeg ${ff.toFixed(2)} s${s < ff ? '' : ' SLOWER THAN FFMPEG'}`;
      rows.push(`  ${label.padEnd(11)} ${name.padEnd(8)} ${String(t).padStart(2)}${t === chosen ? '*' : ' '}  ${s.toFixed(2).padStart(7)} s  ${(ratio.toFixed(2) + 'x ' + refName).padEnd(16)}${verdict}`);
    }
  }
  if (key === 'card' && refs.dd !== undefined && onlyJobs.length === 0) rows.push(...memoryShortRows(label, dir, data, refs.dd, cold, runs));
  const ref = (name) => (refs[name] === undefined ? '-' : `${refs[name].toFixed(2)} s`);
  console.log(`  ${label}: dd of the session ${ref('dd')}, cp of it ${ref('cp session')}, cp of the stems ${ref('cp')}`);
  for (const r of rows) console.log(r);
}

/**
 * The command line's extract of all channels, plain and with --skip-silent,
 * in a memory cgroup of 1 GB (less than the session), so that what a second
 * read of the session costs shows; as rows of the table.
 */
function memoryShortRows(label, dir, data, dd, cold, runs) {
  const group = media.shortMemory(1 << 30);
  if (group.skipped) return [`  ${label.padEnd(11)} (the CLI with memory short: skipped, ${group.skipped})`];
  try {
    const rows = [];
    for (const [name, extra] of [['cli split', []], ['cli skip', ['--skip-silent']]]) {
      const s = medianOf(Array.from({ length: runs }, () => {
        const out = path.join(dir, 'cli-out');
        try {
          const [cmd, args] = group.wrap(process.execPath, [path.join(ROOT, 'bin', 'mtsession.js'), 'extract', data.folder, '--out', out, '--progress', 'none', ...extra]);
          return timed(cmd, args, cold);
        } finally {
          fs.rmSync(out, { recursive: true, force: true });
        }
      }));
      rows.push(`  ${label.padEnd(11)} ${name.padEnd(8)} 1 GB   ${s.toFixed(2).padStart(7)} s  ${(`${(s / dd).toFixed(2)}x dd`).padEnd(16)} (whole command, flush included; memory 1 GB)`);
    }
    return rows;
  } finally {
    group.teardown();
  }
}

/** What one engine call costs beyond the engine: a Worker per call (runNative) against one per job (EngineWorker). */
async function perCallOverhead(dir) {
  const { runNative, EngineWorker } = require(path.join(ROOT, 'lib', 'engine', 'run-native'));
  const data = prepare(dir, 2);
  const calls = 9;
  const args = (out) => extractArgs(data.session, out, 1, 1, EIGHT);
  const native = require(path.join(ADDONS, 'extract.node'));
  const control = new BigInt64Array(new SharedArrayBuffer(24));
  const timeOne = async (fn) => {
    const out = fs.mkdtempSync(path.join(dir, 'call-'));
    const t0 = process.hrtime.bigint();
    await fn(args(out));
    const s = Number(process.hrtime.bigint() - t0) / 1e6;
    fs.rmSync(out, { recursive: true, force: true });
    return s;
  };
  const plain = [];
  const perCall = [];
  const perJob = [];
  const engine = EngineWorker ? new EngineWorker() : null;
  for (let i = 0; i < calls; i++) {
    plain.push(await timeOne(async (a) => native.extract(...a, control)));
    perCall.push(await timeOne((a) => runNative('extract', a)));
    if (engine) perJob.push(await timeOne((a) => engine.run('extract', a)));
  }
  if (engine) engine.close();
  const base = medianOf(plain);
  const perJobText = engine ? `one Worker per job ${(medianOf(perJob.slice(1)) - base).toFixed(1)} ms per call after the first` : 'no Worker per job here';
  console.log(`  one engine call (1 s of 8 channels): ${base.toFixed(1)} ms; beyond it, a Worker per call ${(medianOf(perCall) - base).toFixed(1)} ms, ` +
    `${perJobText} (target <= 5 ms; medians of ${calls})`);
}

/** Whether medium `name` is to be measured: all, or those MTS_BENCH_MEDIA lists (tmpfs,ext4,hdd,card). */
function wanted(name) {
  const list = process.env.MTS_BENCH_MEDIA;
  return !list || list.split(',').map((m) => m.trim()).includes(name);
}

async function run() {
  const seconds = Number(process.env.MTS_BENCH_MEDIA_SECONDS || 180);
  const runs = Number(process.env.MTS_BENCH_MEDIA_RUNS || 3);
  const bytes = seconds * RATE * CHANNELS * 4;
  console.log(`\nmedia: 32-channel session of ${seconds} s at ${RATE} Hz (${(bytes / 1e9).toFixed(2)} GB), its 32 mono stems; ` +
    `medians of ${runs}; * = the library's default worker count`);
  const tmp = fs.mkdtempSync(path.join(scratchBase(), 'mts-media-'));
  try {
    await perCallOverhead(tmp);
    if (wanted('tmpfs')) measureMedium('tmpfs', 'tmpfs', tmp, { cold: false, threadCounts: [1, 2, 8], seconds, runs });
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const disk = diskScratchDir('mts-media-');
  try {
    if (!wanted('ext4')) { /* not asked for */ } else if (fsType(disk) === 'tmpfs') console.log('  ordinary disk: the temporary folder is on tmpfs; skipped (set MTS_BENCH_DISK_DIR)');
    else {
      const canDrop = media.dropCaches();
      if (canDrop) measureMedium('ext4 cold', 'ext4-cold', disk, { cold: true, threadCounts: [1, 2, 4, 8, 16], seconds, runs });
      else console.log('  ext4 cold: cannot drop the page cache (needs root); skipped');
      measureMedium('ext4 warm', 'ext4-warm', disk, { cold: false, threadCounts: [1, 2, 4, 8, 16], seconds, runs });
    }
  } finally {
    fs.rmSync(disk, { recursive: true, force: true });
  }
  const room = Math.max(4e9, 4 * bytes);
  const hdd = wanted('hdd') ? media.spinningDisk(room) : { skipped: 'not in MTS_BENCH_MEDIA' };
  if (hdd.skipped) console.log(`  spinning disk: skipped (${hdd.skipped})`);
  else {
    try {
      measureMedium('hdd', 'hdd', hdd.dir, { cold: true, threadCounts: [1, 8], seconds, runs });
    } finally {
      hdd.teardown();
    }
  }
  const sd = wanted('card') ? media.card(room) : { skipped: 'not in MTS_BENCH_MEDIA' };
  if (sd.skipped) console.log(`  card: skipped (${sd.skipped})`);
  else {
    try {
      sd.enter();
      measureMedium('card', 'card', sd.dir, { cold: true, threadCounts: [1, 8], seconds, runs });
    } finally {
      sd.leave();
      sd.teardown();
    }
  }
}

module.exports = { run };
if (require.main === module) run().catch((err) => { console.error(err); process.exitCode = 1; });
