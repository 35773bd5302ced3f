// extract(): splits a session into channel files: mono, or stereo for the
// pairs asked for; 24-bit by default, or 16-bit or 32-bit float. Reads the
// session (recovering it from its files when the log is missing or wrong),
// turns channel lists and times into the engine's selection and window, runs
// the native extractor in a Worker with progress and cancellation, trims the
// tracks to the recording's length and gives them readable names. The
// extractor writes inside a staging folder of this call (lib/files/staging.js);
// the finished files are then moved to their names, never replacing a file
// unless the caller asked to overwrite them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, invalidArg, ioError, option, optionText } = require('../common/errors');
const { readSessionLog } = require('../formats/session-log');
const { parseChannels, parseWindow, formatTime } = require('../common/parse');
const { listChannels } = require('../common/format');
const { extractionNames, cleanName } = require('./track-names');
const { resolveRegionNames, regionFolderName } = require('./region-names');
const { EngineWorker, waitForPaths, claimPaths, withCallerPath } = require('../engine/run-native');
const { createStage, removeStage, removeStageAfterFailure, stageLeftWarning, noteCreatedFolders, CreatedFolders, lexists } = require('../files/staging');
const { publishStage, publishIoError } = require('../files/publish');
const { needsFlush, flushStaged } = require('../files/flush');
const { checkLeftovers } = require('../files/clean');
const { lockForOverwrite } = require('../files/overwrite');
const { STAGE_PATH_BYTES } = require('../files/unfinished-build');
const { ProgressMeter } = require('../engine/progress');
const { OPTIONS, readOptions, threadCount, shortPath, ensureFolder, checkSignal } = require('../common/options');
const { appendChunksFd, openForChunks, bextChunk } = require('../formats/bext');
const { ixmlChunk } = require('../formats/ixml');
const { recordingStart, originationFields } = require('../formats/recording-date');
const { sessionName } = require('../projects/model');
const { projectFiles, stageProjectFile, parseProjectFormats } = require('../projects');
const { extractPlan, withFields } = require('./job-plan');
const { assertFreeSpace } = require('../files/free-space');
const { MAX_PATH_BYTES } = require('../engine/engine-limits');
const { MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES, TRAILING_CHUNK_BYTES, engineFileBytes, openForTrim, trimChannelFd, cutChannelFd, layoutFor } = require('../formats/channel-file');
const { parseOutputFormat, outputFiles, pairName, bitDepth } = require('./output-format');
const { createLevelTable, addLevelTable, silenceThreshold, channelLevels } = require('./channel-levels');
const { removeFileIfThere } = require('../files/remove-file');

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
 * @property {'int24'|'int16'|'float32'} [sampleFormat] the channel files' samples: 24-bit integers (default), 16-bit integers or 32-bit floats
 * @property {'tpdf'|'none'} [dither] for int16: TPDF dither (default) or none (the low bits cut off)
 * @property {number} [ditherSeed] the dither's seed, 0 to 2^31 - 1 (default 0): the same seed gives the same bytes
 * @property {string|number[][]} [pairs] stereo pairs, "1-2,9-10" or [[1, 2], [9, 10]]: each pair one stereo file, named after its left channel
 * @property {number} [threads] engine threads, 1 to 64
 * @property {boolean} [skipSilent] leave out the channel files of channels that are silent over the whole extraction (all regions together), measured while they are split; a pair only when both its channels are
 * @property {number} [silenceDb] with skipSilent: a channel whose peak stays below this many dBFS is silent (default -90)
 * @property {boolean} [overwrite] replace existing files of the names this call writes, each once its new file is complete
 * @property {boolean} [dryRun] write nothing; resolve with what would be written (see lib/jobs/job-plan.js)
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
 * @property {{ channel: number, right?: number, channels: number, name: string, engineName: string, path: string, frames: number, layout: import('./channel-file').ChannelLayout }[]} files
 * @property {{ format: string, name: string, path: string, bytes: Buffer }[]} [projectFiles] the region's project files, made while planning
 * @property {string} [stage] the staging folder the engine writes in
 */

/**
 * What an extraction will do, worked out before anything is written.
 * @typedef {object} ExtractJob
 * @property {import('./session-log').SessionInfo} info
 * @property {string} out the output folder, resolved
 * @property {number} threads
 * @property {number[]} selected 1-based channels, in order (the pairs' channels among them)
 * @property {import('./output-format').OutputFormat} format
 * @property {Region[]} regions
 * @property {string[]} warnings
 * @property {boolean} overwrite
 * @property {string[]} finalPaths every channel file's final path
 * @property {{ silenceDb: number }|null} skipSilent with skipSilent: the silence threshold
 * @property {{ formats: string[], date?: Date }|null} projects with project: what remakes the project files
 * @property {{ silenceDb: number, channels: number[], levels: import('./channel-levels').ChannelLevel[] }} [skipped] with skipSilent, once run: the channels left out and their levels
 * @property {{ paths: string[], list: string }} engineFiles the session files as the engine gets them
 * @property {boolean} [warnedMissing] once a region has met the missing session files: their warning is given
 * @property {object} plan see lib/jobs/job-plan.js
 */

/**
 * Extracts channels of a session into WAV files: one per channel, or per
 * stereo pair.
 * @param {ExtractOptions} options
 */
async function extract(options) {
  const opts = readOptions(options, OPTIONS.extract);
  checkSignal(opts.signal);
  const job = await planExtraction(opts);
  if (opts.dryRun) return withFields(job.plan, { channels: job.selected, warnings: job.warnings });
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
  const format = parseOutputFormat(opts, info.channels);
  const chosen = opts.channels === undefined || opts.channels === null
    ? Array.from({ length: info.channels }, (_, i) => i + 1)
    : parseChannels(opts.channels, info.channels);
  // A pair's channels are extracted whether or not `channels` names them.
  const selected = [...new Set([...chosen, ...format.pairs.flat()])].sort((a, b) => a - b);
  const { fileNames, trackNames: names } = extractionNames(opts.names, selected, info.channels);
  const given = opts.names === undefined || opts.names === null ? new Map() : fileNames;
  const outputs = outputFiles(selected, format);
  const warnings = [...leftovers];
  const regions = planRegions(info, opts, out, warnings);
  const overwrite = opts.overwrite === true;
  const skipSilent = silenceOption(opts, warnings);
  const width = Math.max(2, String(info.channels).length);
  for (const r of regions) {
    r.files = outputs.map(({ channel, right, layout: plain }) => {
      // RF64 where the engine's whole seconds pass the WAV limit.
      const layout = layoutFor(plain.sampleFormat, plain.channels, r.windowFrames);
      const engineName = engineFileName(channel, right);
      if (right === undefined) {
        return { channel, channels: 1, name: names.get(channel), engineName, path: path.join(r.folder, fileNames.get(channel) || engineName), frames: r.keptFrames, layout };
      }
      // A pair: named after its channels' names as given, or as the engine names it.
      const givenName = pairName(given.has(channel) ? names.get(channel) : undefined, given.has(right) ? names.get(right) : undefined);
      const name = givenName === undefined ? `Channel ${channel}-${right}` : givenName;
      const number = `${String(channel).padStart(width, '0')}-${String(right).padStart(width, '0')}`;
      const fileName = givenName === undefined ? engineName : `${number} ${cleanName(givenName)}.wav`;
      return { channel, right, channels: 2, name, trackNames: [names.get(channel), names.get(right)], engineName, path: path.join(r.folder, fileName), frames: r.keptFrames, layout };
    });
    checkChannelPathBytes(r.folder, outputs, r.files.map((f) => f.path));
  }
  let projects = null;
  if (opts.project !== undefined && opts.project !== null) {
    // Made while planning, from what the channel files will be: a dry run lists them, and a run refuses their names like the channel files'.
    const start = recordingStart(info);
    projects = { formats: parseProjectFormats(opts.project), date: start || undefined };
    warnings.push(...planProjectFiles({ info, out, selected, regions }, projects));
  }
  const finalPaths = regions.flatMap((r) => [...r.files.map((f) => f.path), ...(r.projectFiles || []).map((p) => p.path)]);
  // Checked before the plan is returned, so that a dry run refuses what a run would.
  const engineFiles = engineSessionFiles(info);
  const plan = extractPlan({ info, regions, out, overwrite });
  return { info, out, threads, selected, format, regions, warnings, overwrite, finalPaths, engineFiles, plan, skipSilent, projects };
}

/** Gives each region its project files, made from what its channel files are; returns their warnings. */
function planProjectFiles({ info, out, selected, regions }, { formats, date }) {
  const made = projectFiles(extractResult({ info, out, selected, regions, warnings: [] }), formats, { date });
  for (const r of regions) r.projectFiles = made.files.filter((p) => p.region === r.index);
  return made.warnings;
}

/**
 * skipSilent and silenceDb: the threshold, or null without skipSilent. A
 * dry run reads no audio, so it cannot tell which channels are silent: it
 * lists every selected channel, and a warning says so.
 */
function silenceOption(opts, warnings) {
  if (opts.skipSilent !== true) {
    if (opts.silenceDb !== undefined && opts.silenceDb !== null) throw invalidArg(optionText`${option('silenceDb')} is for ${option('skipSilent', true)}`);
    return null;
  }
  const silenceDb = silenceThreshold(opts.silenceDb);
  if (opts.dryRun) warnings.push(`a dry run reads no audio, so it cannot tell which channels are silent: it lists every selected channel; a run leaves out those whose peak stays below ${silenceDb} dBFS`);
  return { silenceDb };
}

/** The name the engine gives a channel file, or a pair's. */
function engineFileName(channel, right) {
  return right === undefined ? `Channel-${channel}.WAV` : `Channel-${channel}-${right}.WAV`;
}

/**
 * Refuses a region folder in which the channel files could not be named:
 * the engine writes them inside a staging folder there (the highest channel
 * has the longest name), and they are then given their final names. Both
 * are measured on the absolute path, which this library opens the files by
 * (the engine may get a shorter relative one).
 */
function checkChannelPathBytes(folder, outputs, finalPaths) {
  const longestName = Math.max(...outputs.map((o) => Buffer.byteLength(engineFileName(o.channel, o.right))));
  const longestBytes = Buffer.byteLength(path.resolve(folder)) + STAGE_PATH_BYTES + Buffer.byteLength(path.sep) + longestName;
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
  return new MtsError('ERR_MTS_EXISTS', optionText`${p} already exists; nothing was written (choose another output folder, or ${option('overwrite', true)} to replace the files of the names this call writes)`, { path: p });
}

/**
 * Writes the channel files: claims their names, runs the engine for each
 * region in the call's staging folder, finishes the files there and
 * publishes them (all or none, see lib/files/publish.js). On any failure, what
 * this call wrote goes again.
 * @param {ExtractJob} job
 * @param {{ paths: string[], list: string }} engineFiles
 * @param {ExtractOptions} opts
 */
async function runExtraction(job, engineFiles, { onProgress, signal }) {
  const { info, out, regions, finalPaths, overwrite, plan } = job;
  // Before the names are claimed: a refusal must not leave them claimed.
  assertFreeSpace(plan);
  await waitForPaths(finalPaths);
  checkSignal(signal);
  const release = claimPaths(finalPaths, signal);
  const regionBytes = (r) => r.files.reduce((n, f) => n + engineFileBytes(r.windowFrames, f.layout), 0);
  const bytesTotal = regions.reduce((n, r) => n + regionBytes(r), 0);
  const flush = needsFlush(out);
  const meter = new ProgressMeter(onProgress, bytesTotal, { flush });
  const created = new CreatedFolders();
  let stage = null;
  let unlock = () => null;
  // One Worker runs the engine for every region of the call.
  const engine = new EngineWorker();
  // With skipSilent: the selected channels' levels, over all regions together.
  const levels = job.skipSilent ? createLevelTable(info.channels) : null;
  try {
    // Again, for what may have changed since the plan; its warnings are the plan's.
    checkLeftovers(out);
    // lstat, not exists: a symlink (even a dangling one) is a name that is taken.
    const existing = overwrite ? undefined : finalPaths.find(lexists);
    if (existing) throw existsError(existing);
    ensureFolder(out, 'output folder', created);
    if (overwrite) unlock = lockForOverwrite(out);
    stage = createStage(out, (err) => ioError(err, 'cannot write in output folder', out));
    let bytesBefore = 0;
    for (const r of regions) {
      // Recorded before it is made, so that cleaning up after a kill in between knows it too.
      if (!lexists(r.folder)) noteCreatedFolders(stage, [...created.folders, r.folder]);
      ensureFolder(r.folder, 'output folder', created);
      r.stage = regionStage(stage, out, r.folder);
      await extractRegion(job, r, engineFiles, meter.engineCall(bytesBefore, regionBytes(r), 'extract'), { engine, signal, levels });
      bytesBefore += regionBytes(r);
      finishChannelFiles(r, info);
      // With skipSilent, once every region is measured (below).
      if (!levels) for (const p of r.projectFiles || []) stageProjectFile(stage, out, p);
    }
    if (levels) {
      leaveOutSilent(job, levels);
      for (const r of regions) for (const p of r.projectFiles || []) stageProjectFile(stage, out, p);
    }
    if (regions.every((r) => r.files.length === 0)) {
      // Every selected channel is silent: nothing is published, and what this call made goes.
      const left = removeStage(stage);
      if (left) job.warnings.push(stageLeftWarning(stage, left, 'nothing was written'));
      created.removeEmpty();
    } else {
      const flushed = flush ? await flushStaged(stagedPaths(regions).map((m) => m.from), meter, signal) : null;
      job.warnings.push(...publishChannelFiles(stage, regions, overwrite, flushed));
    }
  } catch (err) {
    removeStageAfterFailure(stage, err);
    created.removeEmpty();
    throw err;
  } finally {
    engine.close();
    const left = unlock();
    if (left) job.warnings.push(left);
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
async function extractRegion(job, r, engineFiles, call, { engine, signal, levels }) {
  const { info, selected, threads, warnings, format } = job;
  const flags = Array.from({ length: info.channels }, (_, i) => (selected.includes(i + 1) ? 1 : 0));
  const args = [
    info.sampleRate, info.channels, threads, engineFiles.list, JSON.stringify([shortPath(r.stage) + path.sep]), 0,
    JSON.stringify([r.engineFrom, r.engineTo]), JSON.stringify(flags),
  ];
  // After the control block: the sample format and the pairs, only when they are not the default.
  // Where a file passes the WAV limit, the format tells the engine the bytes
  // that follow the data, and the engine writes RF64 where they do not fit.
  let engineFormat = format.engineFormat;
  if (r.files.some((f) => f.layout.rf64)) engineFormat = JSON.stringify([...JSON.parse(engineFormat || '[24,0,0]'), TRAILING_CHUNK_BYTES]);
  // With skipSilent, the levels table after them: the engine measures this
  // region's window as it splits it, only the frames the files keep (it
  // reads whole seconds, the files are cut to the window's exact samples).
  const table = levels ? createLevelTable(info.channels) : null;
  const trim = [r.leadFrames, r.windowFrames - r.leadFrames - r.keptFrames];
  const afterControl = table ? [engineFormat, format.enginePairs, table, undefined, JSON.stringify(trim)]
    : format.enginePairs !== undefined ? [engineFormat || '[24,0,0]', format.enginePairs]
      : engineFormat !== undefined ? [engineFormat] : [];
  try {
    await engine.run('extract', args, { signal, onCounters: call.counters, afterControl });
  } catch (err) {
    if (!onlyKnownMissing(err, engineFiles.paths, info.files)) throw withSessionFilePath(err, engineFiles, info);
    if (!job.warnedMissing) {
      job.warnedMissing = true;
      const unreadable = info.files.filter((f) => !f.usable);
      warnings.push(`missing session file${unreadable.length > 1 ? 's' : ''} ${unreadable.map((f) => f.name).join(', ')}: ${unreadable.length > 1 ? 'their' : 'its'} time is silence`);
    }
  }
  if (table) addLevelTable(levels, table);
  call.done();
}

/**
 * skipSilent, once every region is split and measured: the channel files of
 * channels silent over all regions together (a pair's when both its
 * channels are) leave the staging folder and the regions, the project files
 * are made again from the files that stay, and job.skipped says which
 * channels were left out and their levels. The levels are over the frames
 * the regions' files keep.
 */
function leaveOutSilent(job, table) {
  const { selected, regions, skipSilent } = job;
  const frames = regions.reduce((n, r) => n + r.keptFrames, 0);
  const measured = channelLevels(table, selected, frames, skipSilent.silenceDb);
  const silent = new Set(measured.filter((l) => l.silent).map((l) => l.channel));
  const leftOut = (f) => silent.has(f.channel) && (f.right === undefined || silent.has(f.right));
  for (const r of regions) {
    for (const f of r.files.filter(leftOut)) {
      const staged = path.join(r.stage, f.engineName);
      try {
        removeFileIfThere(staged);
      } catch (err) {
        throw ioError(err, 'cannot remove the unfinished channel file', staged);
      }
    }
    r.files = r.files.filter((f) => !leftOut(f));
  }
  const kept = selected.filter((c) => regions[0].files.some((f) => f.channel === c || f.right === c));
  job.skipped = { silenceDb: skipSilent.silenceDb, channels: selected.filter((c) => !kept.includes(c)), levels: measured.filter((l) => !kept.includes(l.channel)) };
  job.selected = kept;
  if (kept.length === 0) {
    for (const r of regions) r.projectFiles = [];
    const every = job.skipped.channels.length === 1 ? 'the selected channel is' : 'every selected channel is';
    job.warnings.push(`${every} silent (peak below ${skipSilent.silenceDb} dBFS): ${listChannels(job.skipped.channels)}; nothing was written`);
  } else if (job.projects) {
    // Their warnings were given when they were planned.
    planProjectFiles(job, job.projects);
  }
}

/**
 * Trims a region's channel files in their staging folder to the frames they
 * keep, and adds their bext chunk (place in the recording, its date) and
 * iXML chunk (track name, channel, session): each file through one
 * descriptor, open for reading and writing.
 */
function finishChannelFiles(r, info) {
  const origination = originationFields(recordingStart(info));
  const timeReference = r.startFrame;
  const trims = r.leadFrames > 0 || r.keptFrames < r.windowFrames;
  for (const f of r.files) {
    const staged = path.join(r.stage, f.engineName);
    const tracks = f.right === undefined ? [{ name: f.name, channel: f.channel }]
      : [{ name: f.trackNames[0], channel: f.channel }, { name: f.trackNames[1], channel: f.right }];
    const fd = trims ? openForTrim(staged) : openForChunks(staged);
    try {
      if (r.leadFrames > 0) cutChannelFd(fd, staged, r.leadFrames, r.keptFrames, f.layout);
      else if (trims) trimChannelFd(fd, staged, r.keptFrames, f.layout);
      appendChunksFd(fd, staged, [
        bextChunk({ timeReference, description: info.name, ...origination }),
        ixmlChunk({ tracks, bitDepth: bitDepth(f.layout.sampleFormat), project: sessionName(info), sampleRate: info.sampleRate, timeReference }),
      ]);
    } finally {
      fs.closeSync(fd);
    }
  }
}

/** Every staged file of the regions (channel files, project files) and its final name. */
function stagedPaths(regions) {
  return regions.flatMap((r) => [
    ...r.files.map((f) => ({ from: path.join(r.stage, f.engineName), to: f.path })),
    ...(r.projectFiles || []).map((p) => ({ from: path.join(r.stage, p.name), to: p.path })),
  ]);
}

/**
 * Publishes the finished channel files of every region at once, replacing
 * files only with `overwrite`, otherwise never. `flushed` is what the flush
 * phase wrote out, or null when there was none.
 * @param {string} stage
 * @param {Region[]} regions
 * @param {boolean} overwrite
 * @param {import('../files/flush').FlushedFiles | null} flushed
 * @returns {string[]} warnings
 */
function publishChannelFiles(stage, regions, overwrite, flushed) {
  const moves = stagedPaths(regions);
  try {
    return publishStage(stage, moves, { replace: overwrite, flushed });
  } catch (err) {
    if (err instanceof MtsError) throw err;
    if (err.code === 'EEXIST') throw existsError(err.target || err.path);
    throw publishIoError(err, overwrite ? 'cannot replace' : 'cannot move channel file to');
  }
}

/** What extract() resolves with once the files are written. */
function extractResult({ info, out, selected, regions, warnings, skipped }) {
  const rate = info.sampleRate;
  return {
    session: info,
    out,
    channels: selected,
    sampleRate: rate,
    regions: regions.map((r) => ({
      index: r.index,
      name: r.name,
      from: r.startFrame / rate,
      to: (r.startFrame + r.keptFrames) / rate,
      frames: r.keptFrames,
      timeReference: r.startFrame,
      folder: r.folder,
      files: regionFiles(r),
    })),
    files: regions.flatMap((r) => regionFiles(r).map((f) => ({ ...f, region: r.index }))),
    projects: regions.flatMap((r) => (r.projectFiles || []).map((f) => ({ region: r.index, format: f.format, path: f.path, bytes: f.bytes.length }))),
    ...(skipped ? { skipped } : {}),
    warnings,
  };
}

/** A region's channel files as extract() resolves with them: each starts at the region's start. */
function regionFiles(r) {
  return r.files.map(({ channel, right, channels, name, path: p, frames, layout }) => ({
    channel, ...(right === undefined ? {} : { pair: [channel, right] }), channels, sampleFormat: layout.sampleFormat, ...(layout.rf64 ? { rf64: true } : {}),
    name, path: p, frames, timeReference: r.startFrame,
  }));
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
  const windows = opts.byMarkers ? markerWindows(info, opts, out, warnings) : [givenWindow(opts, out, info.sampleRate)];
  for (const w of windows) sizeWindow(w, info, warnings);
  return windows;
}

/** The window that from and to give (open at its end without `to`). */
function givenWindow(opts, out, rate) {
  return { index: 1, ...parseWindow(opts, rate), folder: out };
}

/**
 * One window per region between markers, at whole seconds, the last open at
 * its end; each in its own folder, named by regionNames when given. Audio
 * before the first marker is in no region, and a warning says so.
 */
function markerWindows(info, opts, out, warnings) {
  const rate = info.sampleRate;
  if (opts.from !== undefined || opts.to !== undefined) throw invalidArg('byMarkers cannot be combined with from or to');
  // Each region starts at its marker's exact sample.
  const starts = [...new Set(info.markers.map((m) => m.frame))].sort((a, b) => a - b);
  if (starts.length === 0) throw new MtsError('ERR_MTS_WINDOW', `${info.folder}: the session has no markers to split at`);
  const inside = starts.filter((s) => s < info.frames);
  if (inside.length < starts.length) {
    warnings.push(`${starts.length - inside.length} marker(s) at or past the recording's end were left out`);
  }
  if (inside.length && inside[0] > 0) warnings.push(`the audio before the first marker (0:00–${formatTime(inside[0] / rate)}) is in no region and was not extracted`);
  const width = Math.max(2, String(inside.length).length);
  const named = resolveRegionNames(opts.regionNames, inside.length);
  warnings.push(...named.warnings);
  return inside.map((s, i) => ({
    index: i + 1,
    name: named.names.get(i + 1),
    startFrame: s,
    endFrame: i + 1 < inside.length ? inside[i + 1] : null,
    folder: path.join(out, regionFolderName(i + 1, width, named.names.get(i + 1))),
  }));
}

/**
 * Checks a window against the recording and gives it its sizes. The engine
 * cuts at whole seconds, so it gets the whole seconds around the window
 * (engineFrom, engineTo) and writes windowFrames frames; the channel files
 * are then cut to the window's exact samples: leadFrames from their front,
 * and after keptFrames (an open end: the recording's end). A closed end past
 * the recording is silence, kept. from and to are the window in seconds.
 */
function sizeWindow(w, info, warnings) {
  const rate = info.sampleRate;
  if (w.startFrame >= info.frames) {
    throw new MtsError('ERR_MTS_WINDOW', `the window starts at ${formatTime(w.startFrame / rate)}, at or after the end of the recording (${formatTime(info.frames / rate)})`);
  }
  // Not empty: parseWindow() refuses an empty window, and regions between markers are never empty.
  const endFrame = w.endFrame === null ? info.frames : w.endFrame;
  w.engineFrom = Math.floor(w.startFrame / rate);
  w.engineTo = Math.ceil(endFrame / rate);
  w.windowFrames = (w.engineTo - w.engineFrom) * rate;
  w.leadFrames = w.startFrame - w.engineFrom * rate;
  if (w.endFrame !== null && w.endFrame > info.frames) {
    warnings.push(`the window runs past the recording's end (${formatTime(info.frames / rate)}); the rest is silence`);
  }
  w.keptFrames = endFrame - w.startFrame;
  w.from = w.startFrame / rate;
  w.to = endFrame / rate;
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

/**
 * An engine error about one session file (one it could not read, or one
 * that is no regular file) with that file as err.path.
 */
function withSessionFilePath(err, engineFiles, info) {
  return withCallerPath(err, engineFiles.paths, info.files.map((f) => f.path));
}

module.exports = { extract, onlyKnownMissing, withSessionFilePath, engineSessionFiles, MAX_WINDOW_SAMPLES, CHANNEL_HEADER_BYTES };
