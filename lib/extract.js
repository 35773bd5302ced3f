// extract(): splits a session into mono 24-bit channel files. Reads the
// session (recovering it from its files when the log is missing or wrong),
// turns channel lists and times into the engine's selection and window, runs
// the native extractor in a Worker with progress and cancellation, trims the
// tracks to the recording's length and gives them readable names.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, invalidArg, ioError } = require('./errors');
const { readSessionLog } = require('./session-log');
const { parseChannels, parseTime, formatTime } = require('./parse');
const { channelFileNames } = require('./track-names');
const { runNative, waitForPaths, removeFiles, idle } = require('./run-native');
const { ProgressMeter } = require('./progress');
const { threadCount, shortPath, ensureFolder, removeIfEmpty, checkSignal } = require('./options');
const { appendBext } = require('./bext');
const { extractPlan } = require('./job-plan');
const { assertFreeSpace } = require('./free-space');
const { replaceInto } = require('./overwrite');

/** A channel file: the 44-byte PCM header, then 3 bytes per sample. */
const { HEADER_BYTES: CHANNEL_HEADER_BYTES } = require('./wav-header');
const SAMPLE_BYTES = 3;
/** The header's size fields are 32-bit: RIFF size = data size + 36 ≤ 4,294,967,295. */
const MAX_WINDOW_SAMPLES = Math.floor((0xffffffff - (CHANNEL_HEADER_BYTES - 8)) / SAMPLE_BYTES);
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
    // With overwrite the engine writes into a folder of this call's own, and
    // each file replaces the old one only once it is complete.
    r.staging = overwrite ? path.join(r.folder, `.mtsession-${process.pid}`) : r.folder;
    r.prefix = shortPath(r.staging) + path.sep;
    const longest = Buffer.byteLength(`${r.prefix}Channel-${selected[selected.length - 1]}.WAV`);
    if (longest > MAX_CHANNEL_PATH_BYTES) {
      throw invalidArg(`the output folder's path is too long: channel file names would be ${longest} bytes; the engine takes at most ${MAX_CHANNEL_PATH_BYTES}: ${r.folder}`);
    }
    r.files = selected.map((channel) => {
      const enginePath = path.join(r.staging, `Channel-${channel}.WAV`);
      const named = fileNames.get(channel);
      return { channel, enginePath, path: path.join(r.folder, named || `Channel-${channel}.WAV`), frames: r.frames };
    });
  }
  const plan = extractPlan({ info, regions, out: path.resolve(out), overwrite });
  if (opts.dryRun) return { ...plan, channels: selected, warnings };
  const allPaths = regions.flatMap((r) => r.files.flatMap((f) => (overwrite ? [f.enginePath] : [f.enginePath, f.path])));
  await waitForPaths(allPaths);
  checkSignal(signal);
  const existing = allPaths.find((p) => fs.existsSync(p));
  if (existing) throw new MtsError('ERR_MTS_EXISTS', `${existing} already exists; nothing was written (choose another output folder)`, { path: existing });

  // Session files that cannot be used are given to the engine as paths that
  // do not exist: their time is silence and the engine names them afterwards.
  const skipped = path.join(info.folder, '.mtsession-skipped');
  const sessionFiles = info.files.map((f) => shortPath(f.usable || !f.exists ? f.path : path.join(skipped, f.name)));
  const sessionList = JSON.stringify(sessionFiles);
  if (Buffer.byteLength(sessionList) > MAX_LIST_BYTES) {
    throw invalidArg(`the session files' paths add up to ${Buffer.byteLength(sessionList)} bytes; the engine takes at most ${MAX_LIST_BYTES} (move the session to a folder with a shorter path)`);
  }
  const unreadable = info.files.filter((f) => !f.usable);
  const bytesTotal = regions.reduce((n, r) => n + selected.length * (CHANNEL_HEADER_BYTES + r.samples * SAMPLE_BYTES), 0);
  assertFreeSpace(plan);
  const meter = new ProgressMeter(onProgress, bytesTotal);
  const folders = [];
  const written = [];
  let base = 0;
  try {
    if (ensureFolder(path.resolve(out), 'output folder')) folders.push(path.resolve(out));
    for (const r of regions) {
      if (ensureFolder(r.folder, 'output folder')) folders.push(r.folder);
      if (overwrite && ensureFolder(r.staging, 'output folder')) folders.push(r.staging);
      const owned = r.files.map((f) => f.enginePath);
      const flags = Array.from({ length: info.channels }, (_, i) => (selected.includes(i + 1) ? 1 : 0));
      const args = [
        rate, info.channels, threads, sessionList, JSON.stringify([r.prefix]), 0,
        JSON.stringify([r.from, r.to]), JSON.stringify(flags),
      ];
      written.push(...owned);
      const watch = meter.watch(owned, base, 'extract');
      try {
        await runNative('extract', args, { signal, owned });
      } catch (err) {
        await watch.stop(false);
        if (!onlyKnownMissing(err, sessionFiles, info.files)) throw err;
        if (!warnings.some((w) => w.startsWith('missing session'))) {
          warnings.push(`missing session file${unreadable.length > 1 ? 's' : ''} ${unreadable.map((f) => f.name).join(', ')}: ${unreadable.length > 1 ? 'their' : 'its'} time is silence`);
        }
      }
      await watch.stop();
      base += selected.length * (CHANNEL_HEADER_BYTES + r.samples * SAMPLE_BYTES);
      for (const f of r.files) {
        if (r.frames < r.samples) trimChannelFile(f.enginePath, r.frames);
        appendBext(f.enginePath, { timeReference: r.from * rate, description: info.name });
        if (f.path !== f.enginePath && !overwrite) {
          written.push(f.path);
          try {
            fs.renameSync(f.enginePath, f.path);
          } catch (err) {
            throw ioError(err, 'cannot rename channel file to', f.path);
          }
        }
      }
    }
    if (overwrite) replaceInto(regions.flatMap((r) => r.files));
  } catch (err) {
    removeFiles(written);
    if (signal && signal.aborted && err === signal.reason) {
      idle().then(() => folders.reverse().forEach(removeIfEmpty));
    } else {
      folders.reverse().forEach(removeIfEmpty);
    }
    throw err;
  }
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
 * missing or unusable: the engine writes their time as silence and reports
 * them when it returns ("Unable to open session file <path>", one per file).
 */
function onlyKnownMissing(err, sessionFiles, files) {
  if (!err || typeof err.nativeMessage !== 'string') return false;
  let rest = err.nativeMessage;
  let named = false;
  sessionFiles.forEach((p, i) => {
    const line = `Unable to open session file ${p}`;
    if (!files[i].usable && rest.includes(line)) {
      rest = rest.replace(line, '');
      named = true;
    }
  });
  return named && rest.replace(/;/g, '').trim() === '';
}

/** Cuts a channel file to `frames` samples and rewrites its two size fields. */
function trimChannelFile(file, frames) {
  const dataBytes = frames * SAMPLE_BYTES;
  let fd;
  try {
    fd = fs.openSync(file, 'r+');
    fs.ftruncateSync(fd, CHANNEL_HEADER_BYTES + dataBytes);
    const sizes = Buffer.alloc(4);
    sizes.writeUInt32LE(dataBytes + CHANNEL_HEADER_BYTES - 8, 0);
    fs.writeSync(fd, sizes, 0, 4, 4);
    sizes.writeUInt32LE(dataBytes, 0);
    fs.writeSync(fd, sizes, 0, 4, CHANNEL_HEADER_BYTES - 4);
  } catch (err) {
    throw ioError(err, 'cannot trim channel file', file);
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

module.exports = { extract, MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES };
