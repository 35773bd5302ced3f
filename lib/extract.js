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
const { channelFileNames, trackNames } = require('./track-names');
const { resolveRegionNames, regionFolderName } = require('./region-names');
const { runNative, waitForPaths, claimPaths } = require('./run-native');
const { createStage, removeStage, CreatedFolders, lexists } = require('./staging');
const { publishStage, hasJournal } = require('./publish');
const { checkLeftovers } = require('./clean');
const { lockForOverwrite } = require('./overwrite');
const { STAGE_PATH_BYTES } = require('./unfinished-build');
const { ProgressMeter } = require('./progress');
const { OPTIONS, readOptions, threadCount, shortPath, ensureFolder, checkSignal } = require('./options');
const { appendChunks, bextChunk } = require('./bext');
const { ixmlChunk } = require('./ixml');
const { recordingStart, originationFields } = require('./recording-date');
const { sessionName } = require('./projects/model');
const { projectFiles, stageProjectFile, parseProjectFormats } = require('./projects');
const { extractPlan } = require('./job-plan');
const { assertFreeSpace } = require('./free-space');
const { MAX_PATH_BYTES } = require('./engine-limits');
const { MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES, engineFileBytes, trimChannelFile } = require('./channel-file');

/**
 * @typedef {object} ExtractOptions
 * @property {string|import('./session-log').SessionInfo} session session folder, or what readSessionLog() returned
 * @property {string} out folder for the channel files (created if missing)
 * @property {string|number|Array<number|string>} [channels] 1-based channels, e.g. "1-8,12" (default: all)
 * @property {number|string} [from] start, whole seconds or m:ss / h:mm:ss (default 0)
 * @property {number|string} [to] end, whole seconds (default: the recording's end)
 * @property {string[]|Record<number, string>} [names] readable file names
 * @property {boolean} [byMarkers] one set of files per region between markers, each in its own folder
 * @property {string[]|Record<number, string>} [regionNames] with byMarkers: the regions' names, for their folders ("01 Song A") and project files
 * @property {string|string[]} [project] project files beside each region's channel files: "dawproject", "reaper", "labels", a list of them, or "all" (lib/projects)
 * @property {number} [threads] engine threads, 1 to 64
 * @property {boolean} [overwrite] replace existing files of the names this call writes, each once its new file is complete
 * @property {boolean} [dryRun] write nothing; resolve with what would be written (see lib/job-plan.js)
 * @property {(p: import('./progress').Progress) => void} [onProgress]
 * @property {AbortSignal} [signal]
 */

/**
 * One window of an extraction and the channel files it gives. The engine
 * works in whole seconds, so it writes `windowFrames` frames per channel
 * file; the files keep `keptFrames`, fewer when an open end is trimmed to
 * the recording's length. (A channel file is mono: a frame is one sample.)
 * @typedef {object} Region
 * @property {number} index from 1
 * @property {string} [name] its name, when regionNames gives one
 * @property {number} from start, whole seconds
 * @property {number} to end, whole seconds
 * @property {string} folder where its channel files go
 * @property {number} windowFrames frames the engine writes for [from, to)
 * @property {number} keptFrames frames the channel files keep
 * @property {{ channel: number, name: string, engineName: string, path: string, frames: number }[]} files
 * @property {{ format: string, name: string, path: string, bytes: Buffer }[]} [projectFiles] the region's project files, made while planning
 * @property {string} [stage] the staging folder the engine writes in
 */

/**
 * What an extraction will do, worked out before anything is written.
 * @typedef {object} ExtractJob
 * @property {import('./session-log').SessionInfo} info
 * @property {string} out the output folder, resolved
 * @property {number} threads
 * @property {number[]} selected 1-based channels, in order
 * @property {Region[]} regions
 * @property {string[]} warnings
 * @property {boolean} overwrite
 * @property {string[]} finalPaths every channel file's final path
 * @property {{ paths: string[], list: string }} engineFiles the session files as the engine gets them
 * @property {object} plan see lib/job-plan.js
 */

/**
 * Extracts channels of a session into mono 24-bit WAV files.
 * @param {ExtractOptions} options
 */
async function extract(options) {
  const opts = readOptions(options, OPTIONS.extract);
  checkSignal(opts.signal);
  const job = await planExtraction(opts);
  if (opts.dryRun) return { ...job.plan, channels: job.selected, warnings: job.warnings };
  await runExtraction(job, job.engineFiles, opts);
  return extractResult(job);
}

/**
 * Checks the options against the session and works out the regions, their
 * channel files and the plan; writes nothing.
 * @param {ExtractOptions} opts
 * @returns {Promise<ExtractJob>}
 */
async function planExtraction(opts) {
  const info = typeof opts.session === 'string' ? await readSessionLog(opts.session) : opts.session;
  if (!info || typeof info !== 'object' || !Array.isArray(info.files)) {
    throw invalidArg('session must be the path of a session folder (or what readSessionLog returned)');
  }
  if (info.state === 'unfinished-build') {
    throw new MtsError('ERR_MTS_UNFINISHED', `${info.folder}: ${info.problems[0] ? info.problems[0].message : 'an unfinished build'}; nothing was written`, { path: info.folder });
  }
  if (typeof opts.out !== 'string' || opts.out === '') throw invalidArg('out must be the folder to write the channel files to');
  const out = path.resolve(opts.out);
  // Refuses an output folder whose publish was interrupted, in a dry run as in a run.
  const leftovers = checkLeftovers(out);
  const threads = threadCount(opts.threads);
  const selected = opts.channels === undefined || opts.channels === null
    ? Array.from({ length: info.channels }, (_, i) => i + 1)
    : parseChannels(opts.channels, info.channels);
  const fileNames = channelFileNames(opts.names, selected, info.channels);
  const names = trackNames(opts.names, selected, info.channels);
  const warnings = [...leftovers];
  const regions = planRegions(info, opts, out, warnings);
  const overwrite = opts.overwrite === true;
  for (const r of regions) {
    r.files = selected.map((channel) => {
      const engineName = engineFileName(channel);
      return { channel, name: names.get(channel), engineName, path: path.join(r.folder, fileNames.get(channel) || engineName), frames: r.keptFrames };
    });
    checkChannelPathBytes(r.folder, selected[selected.length - 1], r.files.map((f) => f.path));
  }
  if (opts.project !== undefined && opts.project !== null) {
    // Made while planning, from what the channel files will be: a dry run lists them, and a run refuses their names like the channel files'.
    const start = recordingStart(info);
    const projects = projectFiles(extractResult({ info, out, selected, regions, warnings }), parseProjectFormats(opts.project), { date: start || undefined });
    for (const r of regions) r.projectFiles = projects.files.filter((p) => p.region === r.index);
    warnings.push(...projects.warnings);
  }
  const finalPaths = regions.flatMap((r) => [...r.files.map((f) => f.path), ...(r.projectFiles || []).map((p) => p.path)]);
  // Checked before the plan is returned, so that a dry run refuses what a run would.
  const engineFiles = engineSessionFiles(info);
  const plan = extractPlan({ info, regions, out, overwrite });
  return { info, out, threads, selected, regions, warnings, overwrite, finalPaths, engineFiles, plan };
}

/** The name the engine gives a channel file. */
function engineFileName(channel) {
  return `Channel-${channel}.WAV`;
}

/**
 * Refuses a region folder in which the channel files could not be named:
 * the engine writes them inside a staging folder there (the highest channel
 * has the longest name), and they are then given their final names. Both
 * are measured on the absolute path, which this library opens the files by
 * (the engine may get a shorter relative one).
 */
function checkChannelPathBytes(folder, lastChannel, finalPaths) {
  const longestBytes = Buffer.byteLength(path.resolve(folder)) + STAGE_PATH_BYTES + Buffer.byteLength(`${path.sep}${engineFileName(lastChannel)}`);
  if (longestBytes > MAX_PATH_BYTES) {
    throw invalidArg(`the output folder's path is too long: channel file names would be ${longestBytes} bytes while they are written (in the folder for unfinished files); the engine takes at most ${MAX_PATH_BYTES}: ${folder}`);
  }
  const tooLong = finalPaths.find((p) => Buffer.byteLength(p) > MAX_PATH_BYTES);
  if (tooLong) throw invalidArg(`the channel file's path is ${Buffer.byteLength(tooLong)} bytes long; the system takes at most ${MAX_PATH_BYTES} (give shorter names or a shorter output folder): ${tooLong}`);
}

/**
 * The session files as the engine gets them, and as the JSON list it reads.
 * Session files that cannot be used are given as paths that do not exist:
 * their time is silence and the engine names them afterwards.
 */
function engineSessionFiles(info) {
  const skipped = path.join(info.folder, '.mtsession-skipped');
  const paths = info.files.map((f) => shortPath(f.usable || !f.exists ? f.path : path.join(skipped, f.name)));
  // The engine's list has room for 256 paths of any length the system opens.
  return { paths, list: JSON.stringify(paths) };
}

/** The refusal of a channel file name that is taken. */
function existsError(p) {
  return new MtsError('ERR_MTS_EXISTS', `${p} already exists; nothing was written (choose another output folder, or overwrite: true to replace the files of the names this call writes)`, { path: p });
}

/**
 * Writes the channel files: claims their names, runs the engine for each
 * region in the call's staging folder, finishes the files there and
 * publishes them (all or none, see lib/publish.js). On any failure, what
 * this call wrote goes again.
 * @param {ExtractJob} job
 * @param {{ paths: string[], list: string }} engineFiles
 * @param {ExtractOptions} opts
 */
async function runExtraction(job, engineFiles, { onProgress, signal }) {
  const { info, out, regions, selected, finalPaths, overwrite, plan } = job;
  // Before the names are claimed: a refusal must not leave them claimed.
  assertFreeSpace(plan);
  await waitForPaths(finalPaths);
  checkSignal(signal);
  const release = claimPaths(finalPaths, signal);
  const regionBytes = (r) => selected.length * engineFileBytes(r.windowFrames);
  const bytesTotal = regions.reduce((n, r) => n + regionBytes(r), 0);
  const meter = new ProgressMeter(onProgress, bytesTotal);
  const created = new CreatedFolders();
  let stage = null;
  let unlock = () => {};
  try {
    // Again, for what may have changed since the plan; its warnings are the plan's.
    checkLeftovers(out);
    // lstat, not exists: a symlink (even a dangling one) is a name that is taken.
    const existing = overwrite ? undefined : finalPaths.find(lexists);
    if (existing) throw existsError(existing);
    ensureFolder(out, 'output folder', created);
    if (overwrite) unlock = lockForOverwrite(out);
    try {
      stage = createStage(out);
    } catch (err) {
      throw ioError(err, 'cannot write in output folder', out);
    }
    let bytesBefore = 0;
    for (const r of regions) {
      ensureFolder(r.folder, 'output folder', created);
      r.stage = regionStage(stage, out, r.folder);
      await extractRegion(job, r, engineFiles, meter.engineCall(bytesBefore, regionBytes(r), 'extract'), signal);
      bytesBefore += regionBytes(r);
      finishChannelFiles(r, info);
      for (const p of r.projectFiles || []) stageProjectFile(stage, out, p);
    }
    job.warnings.push(...publishChannelFiles(stage, regions, overwrite));
  } catch (err) {
    // A publish that could not be taken back keeps its journal for `mtsession clean`.
    if (stage && !hasJournal(stage)) removeStage(stage);
    created.removeEmpty();
    throw err;
  } finally {
    unlock();
    release();
  }
  meter.report(bytesTotal, 'done');
}

/**
 * Where the engine writes a region's files: the call's staging folder for
 * the output folder itself, a folder of the region's name inside it for a
 * region folder.
 */
function regionStage(stage, out, regionFolder) {
  const rel = path.relative(out, regionFolder);
  if (rel === '') return stage;
  const where = path.join(stage, rel);
  try {
    fs.mkdirSync(where, { recursive: true });
  } catch (err) {
    throw ioError(err, 'cannot write in output folder', regionFolder);
  }
  return where;
}

/**
 * Runs the engine for one region into its staging folder. Session files
 * already known to be missing are not a failure: their time is silence,
 * and a warning says so once.
 */
async function extractRegion(job, r, engineFiles, call, signal) {
  const { info, selected, threads, warnings } = job;
  const flags = Array.from({ length: info.channels }, (_, i) => (selected.includes(i + 1) ? 1 : 0));
  const args = [
    info.sampleRate, info.channels, threads, engineFiles.list, JSON.stringify([shortPath(r.stage) + path.sep]), 0,
    JSON.stringify([r.from, r.to]), JSON.stringify(flags),
  ];
  try {
    await runNative('extract', args, { signal, onCounters: call.counters });
  } catch (err) {
    if (!onlyKnownMissing(err, engineFiles.paths, info.files)) throw err;
    if (!warnings.some((w) => w.startsWith('missing session'))) {
      const unreadable = info.files.filter((f) => !f.usable);
      warnings.push(`missing session file${unreadable.length > 1 ? 's' : ''} ${unreadable.map((f) => f.name).join(', ')}: ${unreadable.length > 1 ? 'their' : 'its'} time is silence`);
    }
  }
  call.done();
}

/**
 * Trims a region's channel files in their staging folder to the frames they
 * keep, and adds their bext chunk (place in the recording, its date) and
 * iXML chunk (track name, channel, session).
 */
function finishChannelFiles(r, info) {
  const origination = originationFields(recordingStart(info));
  const timeReference = r.from * info.sampleRate;
  for (const f of r.files) {
    const staged = path.join(r.stage, f.engineName);
    if (r.keptFrames < r.windowFrames) trimChannelFile(staged, r.keptFrames);
    appendChunks(staged, [
      bextChunk({ timeReference, description: info.name, ...origination }),
      ixmlChunk({ trackName: f.name, channel: f.channel, project: sessionName(info), sampleRate: info.sampleRate, timeReference }),
    ]);
  }
}

/**
 * Publishes the finished channel files of every region at once, replacing
 * files only with `overwrite`, otherwise never.
 * @returns {string[]} warnings
 */
function publishChannelFiles(stage, regions, overwrite) {
  const moves = regions.flatMap((r) => [
    ...r.files.map((f) => ({ from: path.join(r.stage, f.engineName), to: f.path })),
    ...(r.projectFiles || []).map((p) => ({ from: path.join(r.stage, p.name), to: p.path })),
  ]);
  try {
    return publishStage(stage, moves, { replace: overwrite });
  } catch (err) {
    if (err instanceof MtsError) throw err;
    if (err.code === 'EEXIST') throw existsError(err.target || err.path);
    throw ioError(err, overwrite ? 'cannot replace' : 'cannot move channel file to', err.target || err.path);
  }
}

/** What extract() resolves with once the files are written. */
function extractResult({ info, out, selected, regions, warnings }) {
  const rate = info.sampleRate;
  return {
    session: info,
    out,
    channels: selected,
    sampleRate: rate,
    regions: regions.map((r) => ({
      index: r.index,
      name: r.name,
      from: r.from,
      to: r.from + r.keptFrames / rate,
      frames: r.keptFrames,
      timeReference: r.from * rate,
      folder: r.folder,
      files: regionFiles(r, rate),
    })),
    files: regions.flatMap((r) => regionFiles(r, rate).map((f) => ({ ...f, region: r.index }))),
    projects: regions.flatMap((r) => (r.projectFiles || []).map((f) => ({ region: r.index, format: f.format, path: f.path, bytes: f.bytes.length }))),
    warnings,
  };
}

/** A region's channel files as extract() resolves with them: each starts at the region's start. */
function regionFiles(r, rate) {
  return r.files.map(({ channel, name, path: p, frames }) => ({ channel, name, path: p, frames, timeReference: r.from * rate }));
}

/**
 * The regions to extract: one, or one per region between markers, each
 * checked and sized (see Region).
 * @returns {Region[]}
 */
function planRegions(info, opts, out, warnings) {
  if (info.frames === 0) {
    // Files left out (another format, a rate no session has) are why a session that has files holds no audio.
    const leftOut = (info.problems || []).filter((p) => p.code === 'file-header').map((p) => p.message);
    throw new MtsError('ERR_MTS_WINDOW', `${info.folder}: the session holds no audio${leftOut.length ? `: ${leftOut.join('; ')}` : ''}`);
  }
  if (!opts.byMarkers && opts.regionNames !== undefined && opts.regionNames !== null) throw invalidArg('regionNames names the regions of byMarkers; without byMarkers there are none');
  const windows = opts.byMarkers ? markerWindows(info, opts, out, warnings) : [givenWindow(opts, out)];
  for (const w of windows) sizeWindow(w, info, warnings);
  return windows;
}

/** The window that from and to give (open at its end without `to`). */
function givenWindow(opts, out) {
  const from = opts.from === undefined || opts.from === null ? 0 : parseTime(opts.from, 'from');
  const to = opts.to === undefined || opts.to === null ? null : parseTime(opts.to, 'to');
  return { index: 1, from, to, folder: out };
}

/**
 * One window per region between markers, at whole seconds, the last open at
 * its end; each in its own folder, named by regionNames when given. Audio
 * before the first marker is in no region, and a warning says so.
 */
function markerWindows(info, opts, out, warnings) {
  const rate = info.sampleRate;
  if (opts.from !== undefined || opts.to !== undefined) throw invalidArg('byMarkers cannot be combined with from or to');
  const starts = [...new Set(info.markers.map((m) => Math.floor(m.frame / rate)))].sort((a, b) => a - b);
  if (starts.length === 0) throw new MtsError('ERR_MTS_WINDOW', `${info.folder}: the session has no markers to split at`);
  const inside = starts.filter((s) => s * rate < info.frames);
  if (inside.length < starts.length) {
    warnings.push(`${starts.length - inside.length} marker(s) at or past the recording's end were left out`);
  }
  if (info.markers.some((m) => m.frame % rate !== 0)) warnings.push('markers between whole seconds were moved back to the whole second');
  if (inside.length && inside[0] > 0) warnings.push(`the audio before the first marker (0:00–${formatTime(inside[0])}) is in no region and was not extracted`);
  const width = Math.max(2, String(inside.length).length);
  const named = resolveRegionNames(opts.regionNames, inside.length);
  warnings.push(...named.warnings);
  return inside.map((s, i) => ({
    index: i + 1,
    name: named.names.get(i + 1),
    from: s,
    to: i + 1 < inside.length ? inside[i + 1] : null,
    folder: path.join(out, regionFolderName(i + 1, width, named.names.get(i + 1))),
  }));
}

/**
 * Checks a window against the recording and gives it its sizes: an open
 * end becomes the recording's end rounded up to a whole second, which the
 * engine writes (windowFrames) and the channel files are trimmed back from
 * (keptFrames); a closed end past the recording is silence, kept.
 */
function sizeWindow(w, info, warnings) {
  const rate = info.sampleRate;
  if (w.from * rate >= info.frames) {
    throw new MtsError('ERR_MTS_WINDOW', `the window starts at ${formatTime(w.from)}, at or after the end of the recording (${formatTime(info.frames / rate)})`);
  }
  const end = w.to === null ? Math.ceil(info.frames / rate) : w.to;
  if (end <= w.from) throw new MtsError('ERR_MTS_WINDOW', `the window ${formatTime(w.from)}–${formatTime(end)} is empty: its end must come after its start`);
  w.windowFrames = (end - w.from) * rate;
  if (w.windowFrames > MAX_WINDOW_SAMPLES) {
    throw new MtsError('ERR_MTS_WINDOW', `the window ${formatTime(w.from)}–${formatTime(end)} is too long for one channel file (at most ${formatTime(Math.floor(MAX_WINDOW_SAMPLES / rate))} at ${rate} Hz, a 4 GB WAV file); extract it in parts with from/to`);
  }
  if (w.to !== null && w.to * rate > info.frames) {
    warnings.push(`the window runs past the recording's end (${formatTime(info.frames / rate)}); the rest is silence`);
  }
  w.keptFrames = w.to === null ? info.frames - w.from * rate : w.windowFrames;
  w.to = end;
}

/**
 * Whether an engine error only names session files already known to be
 * missing or unusable: the engine writes their time as silence and, when it
 * has finished, names them in err.paths.
 */
function onlyKnownMissing(err, sessionFiles, files) {
  if (!err || err.code !== 'ERR_MTS_OPEN' || !Array.isArray(err.paths) || err.paths.length === 0) return false;
  const known = new Set(sessionFiles.filter((_, i) => !files[i].usable));
  return err.paths.every((p) => known.has(p));
}


module.exports = { extract, onlyKnownMissing, MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES };
