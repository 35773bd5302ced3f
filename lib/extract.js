// extract(): splits a session into mono 24-bit channel files. Reads the
// session (recovering it from its files when the log is missing or wrong),
// turns channel lists and times into the engine's selection and window, runs
// the native extractor in a Worker with progress and cancellation, trims the
// tracks to the recording's length and gives them readable names. The
// extractor writes inside a staging folder of this call (lib/staging.js);
// the finished files are then moved to their names, never replacing a file
// unless the caller asked to overwrite them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, invalidArg, ioError } = require('./errors');
const { readSessionLog } = require('./session-log');
const { parseChannels, parseTime, formatTime } = require('./parse');
const { channelFileNames } = require('./track-names');
const { runNative, waitForPaths, claimPaths } = require('./run-native');
const { createStage, removeStage, publish, CreatedFolders } = require('./staging');
const { STAGE_PATH_BYTES } = require('./unfinished-build');
const { ProgressMeter } = require('./progress');
const { threadCount, shortPath, ensureFolder, checkSignal } = require('./options');
const { appendBext, BEXT_CHUNK_BYTES } = require('./bext');
const { extractPlan } = require('./job-plan');
const { assertFreeSpace } = require('./free-space');
const { replaceInto } = require('./overwrite');

/** A channel file: the 44-byte PCM header, then 3 bytes per sample. */
const { HEADER_BYTES: CHANNEL_HEADER_BYTES } = require('./wav-header');
const SAMPLE_BYTES = 3;
/**
 * The RIFF size field is 32-bit and counts everything after its first 8
 * bytes: the rest of the header (36), the data, its pad byte when odd, and
 * the bext chunk. The engine's own limit (data alone) is wider; a test checks
 * that this one lies within it.
 */
const MAX_WINDOW_SAMPLES = Math.floor((0xffffffff - (CHANNEL_HEADER_BYTES - 8) - 1 - BEXT_CHUNK_BYTES) / SAMPLE_BYTES);
/** The engine names a channel file in a 128-byte buffer, terminating zero included. */
const MAX_CHANNEL_PATH_BYTES = 127;
/** The list of session files is read into a 10,000-byte buffer with a terminating zero. */
const MAX_LIST_BYTES = 9999;

/**
 * @typedef {object} ExtractOptions
 * @property {string|import('./session-log').SessionInfo} session session folder, or what readSessionLog() returned
 * @property {string} out folder for the channel files (created if missing)
 * @property {string|number|Array<number|string>} [channels] 1-based channels, e.g. "1-8,12" (default: all)
 * @property {number|string} [from] start, whole seconds or m:ss / h:mm:ss (default 0)
 * @property {number|string} [to] end, whole seconds (default: the recording's end)
 * @property {string[]|Record<number, string>} [names] readable file names
 * @property {boolean} [byMarkers] one set of files per region between markers, each in its own folder
 * @property {number} [threads] engine threads, 1 to 64
 * @property {boolean} [overwrite] replace existing files of the names this call writes, each once its new file is complete
 * @property {boolean} [dryRun] write nothing; resolve with what would be written (see lib/job-plan.js)
 * @property {(p: import('./progress').Progress) => void} [onProgress]
 * @property {AbortSignal} [signal]
 */

/**
 * Extracts channels of a session into mono 24-bit WAV files.
 * @param {ExtractOptions} options
 */
async function extract(options) {
  const opts = options || {};
  const { out, onProgress, signal } = opts;
  checkSignal(signal);
  const info = typeof opts.session === 'string' ? await readSessionLog(opts.session) : opts.session;
  if (!info || typeof info !== 'object' || !Array.isArray(info.files)) {
    throw invalidArg('session must be the path of a session folder (or what readSessionLog returned)');
  }
  if (typeof out !== 'string' || out === '') throw invalidArg('out must be the folder to write the channel files to');
  const threads = threadCount(opts.threads);
  const selected = opts.channels === undefined || opts.channels === null
    ? Array.from({ length: info.channels }, (_, i) => i + 1)
    : parseChannels(opts.channels, info.channels);
  const fileNames = channelFileNames(opts.names, selected, info.channels);
  const warnings = [];
  const regions = planRegions(info, opts, path.resolve(out), warnings);
  const overwrite = opts.overwrite === true;
  const rate = info.sampleRate;
  for (const r of regions) {
    // The engine writes inside a staging folder in the region's folder.
    const longest = Buffer.byteLength(shortPath(r.folder)) + STAGE_PATH_BYTES + Buffer.byteLength(`${path.sep}Channel-${selected[selected.length - 1]}.WAV`);
    if (longest > MAX_CHANNEL_PATH_BYTES) {
      throw invalidArg(`the output folder's path is too long: channel file names would be ${longest} bytes while they are written (in the folder for unfinished files); the engine takes at most ${MAX_CHANNEL_PATH_BYTES}: ${r.folder}`);
    }
    r.files = selected.map((channel) => {
      const named = fileNames.get(channel);
      return { channel, engineName: `Channel-${channel}.WAV`, path: path.join(r.folder, named || `Channel-${channel}.WAV`), frames: r.frames };
    });
  }
  const finalPaths = regions.flatMap((r) => r.files.map((f) => f.path));
  const plan = extractPlan({ info, regions, out: path.resolve(out), overwrite });
  if (opts.dryRun) return { ...plan, channels: selected, warnings };

  // Session files that cannot be used are given to the engine as paths that
  // do not exist: their time is silence and the engine names them afterwards.
  const skipped = path.join(info.folder, '.mtsession-skipped');
  const sessionFiles = info.files.map((f) => shortPath(f.usable || !f.exists ? f.path : path.join(skipped, f.name)));
  const sessionList = JSON.stringify(sessionFiles);
  if (Buffer.byteLength(sessionList) > MAX_LIST_BYTES) {
    throw invalidArg(`the session files' paths add up to ${Buffer.byteLength(sessionList)} bytes; the engine takes at most ${MAX_LIST_BYTES} (move the session to a folder with a shorter path)`);
  }

  await waitForPaths(finalPaths);
  checkSignal(signal);
  const release = claimPaths(finalPaths, signal);
  const exists = (p) => new MtsError('ERR_MTS_EXISTS', `${p} already exists; nothing was written (choose another output folder)`, { path: p });
  const unreadable = info.files.filter((f) => !f.usable);
  const regionBytes = (r) => selected.length * engineFileBytes(r.samples);
  const bytesTotal = regions.reduce((n, r) => n + regionBytes(r), 0);
  assertFreeSpace(plan);
  const meter = new ProgressMeter(onProgress, bytesTotal);
  const created = new CreatedFolders();
  const stages = [];
  try {
    // lstat, not exists: a symlink (even a dangling one) is a name that is taken.
    const existing = overwrite ? undefined : finalPaths.find(lexists);
    if (existing) throw exists(existing);
    ensureFolder(path.resolve(out), 'output folder', created);
    let base = 0;
    for (const r of regions) {
      ensureFolder(r.folder, 'output folder', created);
      try {
        r.stage = createStage(r.folder);
      } catch (err) {
        throw ioError(err, 'cannot write in output folder', r.folder);
      }
      stages.push(r.stage);
      const flags = Array.from({ length: info.channels }, (_, i) => (selected.includes(i + 1) ? 1 : 0));
      const args = [
        rate, info.channels, threads, sessionList, JSON.stringify([shortPath(r.stage) + path.sep]), 0,
        JSON.stringify([r.from, r.to]), JSON.stringify(flags),
      ];
      const call = meter.engineCall(base, regionBytes(r), 'extract');
      try {
        await runNative('extract', args, { signal, onCounters: call.counters });
      } catch (err) {
        if (!onlyKnownMissing(err, sessionFiles, info.files)) throw err;
        if (!warnings.some((w) => w.startsWith('missing session'))) {
          warnings.push(`missing session file${unreadable.length > 1 ? 's' : ''} ${unreadable.map((f) => f.name).join(', ')}: ${unreadable.length > 1 ? 'their' : 'its'} time is silence`);
        }
      }
      call.done();
      base += regionBytes(r);
      for (const f of r.files) {
        const staged = path.join(r.stage, f.engineName);
        if (r.frames < r.samples) trimChannelFile(staged, r.frames);
        appendBext(staged, { timeReference: r.from * rate, description: info.name });
      }
    }
    const moves = regions.flatMap((r) => r.files.map((f) => ({ from: path.join(r.stage, f.engineName), to: f.path })));
    try {
      if (overwrite) replaceInto(moves);
      else publish(moves);
    } catch (err) {
      throw err.code === 'EEXIST' ? exists(err.dest || err.path) : ioError(err, 'cannot move channel file to', err.dest || err.path);
    }
  } catch (err) {
    stages.forEach(removeStage);
    created.removeEmpty();
    throw err;
  } finally {
    release();
  }
  stages.forEach(removeStage);
  meter.report(bytesTotal, 'done');

  return {
    session: info,
    out: path.resolve(out),
    channels: selected,
    sampleRate: rate,
    regions: regions.map((r) => ({
      index: r.index,
      from: r.from,
      to: r.from + r.frames / rate,
      frames: r.frames,
      folder: r.folder,
      files: r.files.map(({ channel, path: p, frames }) => ({ channel, path: p, frames })),
    })),
    files: regions.flatMap((r) => r.files.map(({ channel, path: p, frames }) => ({ channel, path: p, frames, region: r.index }))),
    warnings,
  };
}

/**
 * The windows to extract: one, or one per region between markers. Each has
 * whole-second bounds [from, to] for the engine, the samples the engine
 * writes, and the frames the channel files keep (fewer when an open end is
 * trimmed to the recording's length).
 */
function planRegions(info, opts, out, warnings) {
  const rate = info.sampleRate;
  const endSeconds = Math.ceil(info.frames / rate);
  if (info.frames === 0) throw new MtsError('ERR_MTS_WINDOW', `${info.folder}: the session holds no audio`);
  const windows = [];
  if (opts.byMarkers) {
    if (opts.from !== undefined || opts.to !== undefined) throw invalidArg('byMarkers cannot be combined with from or to');
    const starts = [...new Set(info.markers.map((m) => Math.floor(m.frame / rate)))].sort((a, b) => a - b);
    if (starts.length === 0) throw new MtsError('ERR_MTS_WINDOW', `${info.folder}: the session has no markers to split at`);
    const inside = starts.filter((s) => s * rate < info.frames);
    if (inside.length < starts.length) {
      warnings.push(`${starts.length - inside.length} marker(s) at or past the recording's end were left out`);
    }
    if (info.markers.some((m) => m.frame % rate !== 0)) warnings.push('markers between whole seconds were moved back to the whole second');
    const width = Math.max(2, String(inside.length).length);
    inside.forEach((s, i) => {
      windows.push({
        index: i + 1,
        from: s,
        to: i + 1 < inside.length ? inside[i + 1] : null,
        folder: path.join(out, `Region-${String(i + 1).padStart(width, '0')}`),
      });
    });
  } else {
    const from = opts.from === undefined || opts.from === null ? 0 : parseTime(opts.from, 'from');
    const to = opts.to === undefined || opts.to === null ? null : parseTime(opts.to, 'to');
    windows.push({ index: 1, from, to, folder: out });
  }
  for (const w of windows) {
    if (w.from * rate >= info.frames) {
      throw new MtsError('ERR_MTS_WINDOW', `the window starts at ${formatTime(w.from)}, at or after the end of the recording (${formatTime(info.frames / rate)})`);
    }
    const end = w.to === null ? endSeconds : w.to;
    if (end <= w.from) throw new MtsError('ERR_MTS_WINDOW', `the window ${formatTime(w.from)}–${formatTime(end)} is empty: its end must come after its start`);
    w.samples = (end - w.from) * rate;
    if (w.samples > MAX_WINDOW_SAMPLES) {
      throw new MtsError('ERR_MTS_WINDOW', `the window ${formatTime(w.from)}–${formatTime(end)} is too long for one channel file (at most ${formatTime(Math.floor(MAX_WINDOW_SAMPLES / rate))} at ${rate} Hz, a 4 GB WAV file); extract it in parts with from/to`);
    }
    if (w.to !== null && w.to * rate > info.frames) {
      warnings.push(`the window runs past the recording's end (${formatTime(info.frames / rate)}); the rest is silence`);
    }
    w.frames = w.to === null ? info.frames - w.from * rate : w.samples;
    w.to = end;
  }
  return windows;
}

/**
 * Whether an engine error only names session files already known to be
 * missing or unusable: the engine writes their time as silence and, when it
 * has finished, names them in err.paths.
 */
function onlyKnownMissing(err, sessionFiles, files) {
  if (!err || typeof err.nativeMessage !== 'string') return false;
  const known = new Set(sessionFiles.filter((_, i) => !files[i].usable));
  if (err.paths !== undefined) {
    return err.code === 'ERR_MTS_OPEN' && err.paths.length > 0 && err.paths.every((p) => known.has(p));
  }
  // Engines that give no paths name the files in their message only
  // ("Unable to open session file <path>", joined by "; "); this reading of
  // the text goes when every engine in use gives err.paths.
  let rest = err.nativeMessage;
  let named = false;
  for (const p of known) {
    const line = `Unable to open session file ${p}`;
    if (rest.includes(line)) {
      rest = rest.replace(line, '');
      named = true;
    }
  }
  return named && rest.replace(/;/g, '').trim() === '';
}

/** What the engine writes for a channel file of `samples` samples, before trimming and the bext chunk: header, data and the pad byte after odd data. */
function engineFileBytes(samples) {
  const dataBytes = samples * SAMPLE_BYTES;
  return CHANNEL_HEADER_BYTES + dataBytes + (dataBytes % 2);
}

/** Whether anything has the name `p`, a symlink included (dangling or not). */
function lexists(p) {
  try {
    fs.lstatSync(p);
    return true;
  } catch (err) {
    return err.code !== 'ENOENT';
  }
}

/**
 * Cuts a channel file to `frames` samples and rewrites its two size fields:
 * data size = the data bytes; after odd data a zero pad byte, which the RIFF
 * size counts (RIFF size = 36 + data + pad), as the engine writes them.
 */
function trimChannelFile(file, frames) {
  const dataBytes = frames * SAMPLE_BYTES;
  const padBytes = dataBytes % 2;
  let fd;
  try {
    fd = fs.openSync(file, 'r+');
    fs.ftruncateSync(fd, CHANNEL_HEADER_BYTES + dataBytes + padBytes);
    if (padBytes) fs.writeSync(fd, Buffer.alloc(1), 0, 1, CHANNEL_HEADER_BYTES + dataBytes);
    const sizes = Buffer.alloc(4);
    sizes.writeUInt32LE(CHANNEL_HEADER_BYTES - 8 + dataBytes + padBytes, 0);
    fs.writeSync(fd, sizes, 0, 4, 4);
    sizes.writeUInt32LE(dataBytes, 0);
    fs.writeSync(fd, sizes, 0, 4, CHANNEL_HEADER_BYTES - 4);
  } catch (err) {
    throw ioError(err, 'cannot trim channel file', file);
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

module.exports = { extract, onlyKnownMissing, MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES };
