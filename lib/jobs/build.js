// buildSession(): turns per-track WAV stems into a session. Probes every
// track, refuses what cannot go into a session before anything is written,
// derives the session's channel count, length and file count, and runs the
// native builder in a Worker with progress and cancellation. The builder
// writes inside a staging folder of this call (lib/files/staging.js); the finished
// files are then moved to their names, never replacing a file.
'use strict';
const path = require('node:path');
const { MtsError, invalidArg, ioError, option, optionText } = require('../common/errors');
const { probeWav } = require('../formats/wav-probe');
const { readTimeReference } = require('../formats/bext');
const {
  sessionGeometry, sessionChannelsFor, sessionFileName, SESSION_CHANNEL_COUNTS, SESSION_CHANNEL_COUNTS_TEXT, MAX_SESSION_CHANNELS, LOG_BYTES, MAX_FILES,
  MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, isSessionSampleRate,
} = require('../formats/geometry');
const { LOG_NAME, NAME_BYTES, holdsSession, fitSessionName } = require('../formats/session-layout');
const { parseMarkers, formatTime } = require('../common/parse');
const { runNative, waitForPaths, claimPaths, withCallerPath } = require('../engine/run-native');
const { needsFlush, flushStaged } = require('../files/flush');
const { createStage, removeStageAfterFailure, CreatedFolders } = require('../files/staging');
const { publishStage, publishIoError } = require('../files/publish');
const { checkLeftovers } = require('../files/clean');
const { STAGE_PATH_BYTES } = require('../files/unfinished-build');
const { ProgressMeter } = require('../engine/progress');
const { OPTIONS, readOptions, threadCount, shortPath, ensureFolder, checkSignal } = require('../common/options');
const { buildPlan } = require('./job-plan');
const { assertFreeSpace } = require('../files/free-space');
const { MAX_FOLDER_BYTES, INT32_MAX } = require('../engine/engine-limits');
const { numbers } = require('../common/engine-facts');

/** The engine takes at most 32 inputs and 100 markers. */
const MAX_TRACKS = numbers.maxInputs;
const MAX_MARKERS = numbers.maxMarkers;
/** total_samples is a signed 32-bit number. */
const MAX_FRAMES = INT32_MAX;
/** The log word is written as a signed 32-bit number. */
const MAX_LOG_WORD = INT32_MAX;

/**
 * @typedef {object} BuildOptions
 * @property {string} folder session folder to write (created if missing; must not hold a session)
 * @property {string[]} tracks WAV stems, in session-channel order
 * @property {8|16|32} [channels] session channels (default: the smallest that holds the tracks)
 * @property {string} [name] session name, at most 18 bytes (default: the folder's name, cut to fit)
 * @property {Array<number|string>|string} [markers] marker times in whole seconds
 * @property {number} [threads] engine threads, 1 to 64
 * @property {number} [logWord] value of the log's words 0 and 3 (default 0)
 * @property {boolean} [dryRun] write nothing; resolve with what would be written (see lib/jobs/job-plan.js)
 * @property {boolean} [atTimeReference] place each track at its bext time reference, relative to the earliest (default: all start at 0)
 * @property {(p: import('./progress').Progress) => void} [onProgress]
 * @property {AbortSignal} [signal]
 */

/**
 * What a build will do, worked out before anything is written.
 * @typedef {object} BuildJob
 * @property {string} target the session folder, resolved
 * @property {import('./wav-probe').WavInfo[]} probes the tracks, in session-channel order
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} frames the longest track's frames: the recording's length
 * @property {ReturnType<typeof sessionGeometry>} geometry
 * @property {number[]} markers marker times in whole seconds, sorted
 * @property {string} name
 * @property {number} threads
 * @property {number} logWord
 * @property {string} inFiles the tracks' paths as the JSON list the engine reads
 * @property {string} logPath
 * @property {string[]} files the session files' final paths
 * @property {object} plan see lib/jobs/job-plan.js
 * @property {string[]} warnings leftovers of interrupted runs in the folder
 */

/**
 * Builds a session from WAV stems.
 * @param {BuildOptions} options
 */
async function buildSession(options) {
  const opts = readOptions(options, OPTIONS.buildSession);
  checkSignal(opts.signal);
  const job = await planBuild(opts);
  if (opts.dryRun) return job.plan;
  assertFreeSpace(job.plan);
  const { bytesWritten, warnings, clippedSamples } = await runBuild(job, opts);
  return buildResult(job, bytesWritten, warnings, clippedSamples);
}

/**
 * Probes every track, so that one run names every track that cannot go into
 * a session, not only the first. One such track is refused with its own
 * error; several with one error of the first one's code that names them all
 * and lists them in `tracks` ({ path, code, message } each).
 * @param {string[]} tracks
 */
async function probeAll(tracks) {
  const probes = [];
  const failed = [];
  for (const t of tracks) {
    try {
      probes.push(await probeWav(t));
    } catch (err) {
      if (!(err instanceof MtsError)) throw err;
      failed.push({ path: t, err });
    }
  }
  if (failed.length === 1) throw failed[0].err;
  if (failed.length > 1) {
    const all = new MtsError(failed[0].err.code, `${failed.length} of the ${tracks.length} tracks cannot go into a session: ${failed.map((f) => f.err.message).join('; ')}`);
    all.tracks = failed.map((f) => ({ path: f.path, code: f.err.code, message: f.err.message }));
    throw all;
  }
  return probes;
}

/**
 * Checks the options and the tracks and works out the session; refuses
 * what the engine cannot build before anything is written.
 * @param {BuildOptions} opts
 * @returns {Promise<BuildJob>}
 */
async function planBuild(opts) {
  const { folder, tracks } = opts;
  if (typeof folder !== 'string' || folder === '') throw invalidArg('folder must be the path of the session folder to write');
  if (!Array.isArray(tracks) || tracks.length === 0) throw invalidArg('tracks must be a list of one or more WAV files');
  if (tracks.length > MAX_TRACKS) throw new MtsError('ERR_MTS_TRACKS', `${tracks.length} tracks given; a session takes at most ${MAX_TRACKS}`);
  for (const t of tracks) if (typeof t !== 'string' || t === '') throw invalidArg('every track must be the path of a WAV file');
  const threads = threadCount(opts.threads);
  const logWord = logWordOption(opts.logWord);

  const probes = await probeAll(tracks);
  const startFrames = opts.atTimeReference ? await timeReferenceStarts(probes) : probes.map(() => 0);
  const { sampleRate, channels, frames, geometry } = recordingOf(probes, opts.channels, startFrames);
  const markers = markersOption(opts.markers, frames / sampleRate);
  const name = nameOption(opts.name, folder);

  const target = path.resolve(folder);
  // Refuses a folder whose publish was interrupted, in a dry run as in a run.
  const warnings = checkLeftovers(target);
  const inFiles = engineArgumentPaths(target, probes);
  const logPath = path.join(target, LOG_NAME);
  const files = geometry.fileSizes.map((_, i) => path.join(target, sessionFileName(i + 1)));
  const plan = buildPlan({
    folder: target, channels, sampleRate, frames, name, markers, probes, startFrames, files, fileSizes: geometry.fileSizes, logPath, logBytes: LOG_BYTES, holdsSession: holdsSession(target),
  });
  warnings.push(...probes.map(cutShortWarning).filter(Boolean));
  plan.warnings = warnings;
  return { target, probes, startFrames, channels, sampleRate, frames, geometry, markers, name, threads, logWord, inFiles, logPath, files, plan, warnings };
}

/**
 * Where each track starts with atTimeReference: its bext time reference less
 * the earliest one of the tracks that hold audio, in frames. Every track must
 * have one. An empty track (a data chunk of no frames) starts at 0: it holds
 * no audio, and at its reference it could lie at or past the session's end,
 * where the engine places no track.
 * @param {import('./wav-probe').WavInfo[]} probes
 */
async function timeReferenceStarts(probes) {
  const refs = [];
  for (const p of probes) {
    try {
      refs.push(await readTimeReference(p.path, p));
    } catch (err) {
      throw ioError(err, 'cannot read track', p.path);
    }
  }
  const missing = probes.filter((_, i) => refs[i] === null);
  if (missing.length > 0) {
    throw new MtsError('ERR_MTS_TRACKS', `atTimeReference places each track at its bext time reference, and ${missing.map((p) => p.path).join(', ')} ${missing.length === 1 ? 'has' : 'have'} no bext chunk; give tracks that have one, or build without it (every track then starts at 0)`, { path: missing[0].path });
  }
  const audible = refs.filter((_, i) => probes[i].frames > 0);
  // With no track that holds audio, recordingOf() refuses the tracks.
  const earliest = audible.length ? Math.min(...audible) : 0;
  return refs.map((r, i) => (probes[i].frames > 0 ? r - earliest : 0));
}

/**
 * The warning for a track whose data chunk announces more audio than the
 * file holds: it was cut short (a copy that stopped, a recorder that lost
 * power), and the session gets the whole frames that are there. A size of 0
 * or 0xFFFFFFFF, as streaming writers leave it, is no warning.
 * @param {import('./wav-probe').WavInfo} probe
 */
function cutShortWarning(probe) {
  const data = probe.chunks.find((c) => c.id === 'data');
  const present = probe.fileBytes - probe.dataOffset;
  if (!probe.streamed || !data || data.size === 0 || data.size === 0xffffffff || data.size <= present) return null;
  return `${probe.path}: its data chunk announces ${data.size} bytes of audio, the file holds ${present}: the track was cut short; `
    + `it goes into the session with the ${probe.frames} whole frames it holds (check the source if it should be longer)`;
}

function logWordOption(given) {
  const logWord = given === undefined ? 0 : given;
  if (!Number.isInteger(logWord) || logWord < 0 || logWord > MAX_LOG_WORD) throw invalidArg(`logWord must be a whole number from 0 to ${MAX_LOG_WORD} (got ${logWord})`);
  return logWord;
}

/**
 * The session the probed tracks make: their one sample rate, the session
 * channels that hold them, its length (where the track that ends last ends,
 * each from its start frame) and the layout of that in session files.
 */
function recordingOf(probes, channelsGiven, startFrames) {
  const sampleRate = probes[0].sampleRate;
  // Every track of another rate is named, not only the first.
  const odd = probes.filter((p) => p.sampleRate !== sampleRate);
  if (odd.length) {
    throw new MtsError('ERR_MTS_TRACKS', `mixed sample rates: ${probes[0].path} is ${sampleRate} Hz, ${odd.map((p) => `${p.path} is ${p.sampleRate} Hz`).join(', ')}; convert the tracks to one rate first`);
  }
  // The range a session log may hold: a session outside it would read back as damaged.
  if (!isSessionSampleRate(sampleRate)) {
    throw new MtsError('ERR_MTS_TRACKS', `${probes[0].path} is ${sampleRate} Hz; a session's sample rate is ${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE} Hz (convert the tracks first)`);
  }
  const trackChannels = probes.reduce((n, p) => n + p.channels, 0);
  const channels = sessionChannelsOption(channelsGiven, trackChannels, probes);
  const frames = Math.max(...probes.map((p, i) => startFrames[i] + p.frames));
  if (frames === 0) {
    throw new MtsError('ERR_MTS_TRACKS', `the tracks hold no audio (every data chunk is empty): ${probes.map((p) => p.path).join(', ')}; give tracks with audio`);
  }
  if (frames > MAX_FRAMES) {
    const length = startFrames.some((s) => s > 0)
      ? `the tracks span ${frames} frames, from the earliest time reference to the end of the last track`
      : `the longest track has ${frames} frames`;
    throw new MtsError('ERR_MTS_TRACKS', `${length}; a session holds at most ${MAX_FRAMES}`);
  }
  const geometry = sessionGeometry(channels, frames);
  if (geometry.fileCount > MAX_FILES) {
    throw new MtsError('ERR_MTS_TRACKS', `the recording needs ${geometry.fileCount} session files; a session holds at most ${MAX_FILES}`);
  }
  return { sampleRate, channels, frames, geometry };
}

/**
 * Refuses a session folder in which the engine could not name its files,
 * and returns the tracks' paths as the JSON list it reads. The engine writes
 * inside a staging folder in the session folder, so the path it gets is
 * longer by that folder's name.
 */
function engineArgumentPaths(target, probes) {
  // Measured on the absolute path, which this library opens the files by
  // (the engine may get a shorter relative one).
  const folderBytes = Buffer.byteLength(path.resolve(target));
  if (folderBytes + STAGE_PATH_BYTES > MAX_FOLDER_BYTES) {
    throw invalidArg(`the session folder's path is ${folderBytes} bytes long, ${folderBytes + STAGE_PATH_BYTES} with the folder for unfinished files inside it; the engine takes at most ${MAX_FOLDER_BYTES}: ${target}`);
  }
  // The engine's list has room for 32 paths of any length the system opens.
  return JSON.stringify(probes.map((p) => shortPath(p.path)));
}

/** The refusal of a folder that holds a session already. */
function holdsSessionError(target) {
  return new MtsError('ERR_MTS_EXISTS', `${target} already holds a session (${LOG_NAME} or session files); choose an empty folder`, { path: target });
}

/**
 * Writes the session: claims its names, creates the folder when missing,
 * runs the engine in a staging folder there and publishes the files (all or
 * none, see lib/files/publish.js). On any failure, what this call wrote goes
 * again. Resolves with the bytes written and the warnings.
 * @param {BuildJob} job
 * @param {BuildOptions} opts
 */
async function runBuild(job, { onProgress, signal }) {
  const { target, logPath, files } = job;
  const finalPaths = [logPath, ...files];
  await waitForPaths(finalPaths);
  checkSignal(signal);
  const release = claimPaths(finalPaths, signal);
  const created = new CreatedFolders();
  const bytesTotal = job.plan.bytesNeeded;
  const warnings = [...job.warnings];
  let stage = null;
  let clippedSamples;
  try {
    ensureFolder(target, 'session folder', created);
    // Again, for what may have changed since the plan; its warnings are the plan's.
    checkLeftovers(target);
    if (holdsSession(target)) throw holdsSessionError(target);
    stage = createStage(target, (err) => ioError(err, 'cannot write in session folder', target));
    const flush = needsFlush(target);
    const meter = new ProgressMeter(onProgress, bytesTotal, { flush });
    const call = meter.engineCall(0, bytesTotal, 'build');
    const clipped = new BigUint64Array(new SharedArrayBuffer(8 * job.probes.length));
    try {
      await runNative('buildSession', engineArguments(job, stage), { signal, onCounters: call.counters, afterControl: engineArgumentsAfterControl(job, clipped) });
    } catch (err) {
      // A track that failed to read as the build went on.
      throw withCallerPath(err, job.probes.map((p) => shortPath(p.path)), job.probes.map((p) => p.path));
    }
    clippedSamples = [...clipped].map(Number);
    call.done();
    const flushed = flush ? await flushStaged(finalPaths.map((to) => path.join(stage, path.basename(to))), meter, signal) : null;
    warnings.push(...publishSession(finalPaths, stage, target, flushed));
    meter.report(bytesTotal, 'done');
  } catch (err) {
    removeStageAfterFailure(stage, err);
    created.removeEmpty();
    throw err;
  } finally {
    release();
  }
  warnings.push(...clipWarnings(job.probes, clippedSamples || []));
  return { bytesWritten: bytesTotal, warnings, clippedSamples };
}

/** The engine's sample kind of each track: 1 integer PCM, 3 IEEE float (the WAV format tags). */
function engineFormats(probes) {
  return JSON.stringify(probes.map((p) => (p.format === 'float' ? 3 : 1)));
}

/** One warning per float track with samples beyond full scale (or NaN), which the session holds clipped (NaN as 0). */
function clipWarnings(probes, clippedSamples) {
  return probes.flatMap((p, i) => {
    const n = clippedSamples[i] || 0;
    if (n === 0) return [];
    return [`${p.path}: ${n} sample${n === 1 ? '' : 's'} beyond full scale (±1.0) or not a number; the session holds them clipped to the largest word (not a number as 0)`];
  });
}

/** The builder's arguments, in the order the add-on takes them, for a build into `stage`. */
function engineArguments(job, stage) {
  const { sampleRate, logWord, channels, geometry, markers, name, threads, frames, inFiles, probes } = job;
  return [
    sampleRate, shortPath(stage), logWord, channels, geometry.fileCount, markers.length, name,
    JSON.stringify(markers), '[]', threads, frames,
    inFiles,
    JSON.stringify(probes.map((p) => p.dataOffset)),
    JSON.stringify(probes.map((p) => p.channels)),
    JSON.stringify(probes.map((p) => p.bytesPerSample)),
  ];
}

/** The builder's arguments after the control block: the tracks' sample kinds, the clip counts it returns, their start frames. */
function engineArgumentsAfterControl(job, clipped) {
  return [engineFormats(job.probes), clipped, JSON.stringify(job.startFrames)];
}

/**
 * Publishes the built files from the staging folder, all or none. The log
 * goes first: of two builds into one folder, the one that gives it its name
 * has the folder, and the other takes back what it published and gives up.
 * `flushed` is what the flush phase wrote out, or null when there was none.
 * @param {string[]} finalPaths
 * @param {string} stage
 * @param {string} target
 * @param {import('../files/flush').FlushedFiles | null} flushed
 * @returns {string[]} warnings
 */
function publishSession(finalPaths, stage, target, flushed) {
  try {
    return publishStage(stage, finalPaths.map((to) => ({ from: path.join(stage, path.basename(to)), to })), { flushed });
  } catch (err) {
    if (err instanceof MtsError) throw err;
    throw err.code === 'EEXIST' ? holdsSessionError(target) : publishIoError(err, 'cannot move a session file to');
  }
}

/** What buildSession() resolves with once the session is written. */
function buildResult(job, bytesWritten, warnings, clippedSamples) {
  const { target, logPath, files, channels, sampleRate, frames, geometry, name, markers } = job;
  return {
    folder: target,
    logPath,
    files,
    channels,
    sampleRate,
    frames,
    durationSeconds: frames / sampleRate,
    fileCount: geometry.fileCount,
    name,
    markers: markers.map((s, i) => ({ index: i + 1, seconds: s, frame: s * sampleRate })),
    tracks: job.plan.tracks.map((t, i) => ({ ...t, clippedSamples: clippedSamples[i] || 0 })),
    bytesWritten,
    warnings,
  };
}

function sessionChannelsOption(given, trackChannels, probes) {
  if (trackChannels > MAX_SESSION_CHANNELS) {
    const each = probes.map((p) => `${p.path} ${p.channels}`).join(', ');
    throw new MtsError('ERR_MTS_TRACKS', `the tracks have ${trackChannels} channels in all (${each}); a session holds at most ${MAX_SESSION_CHANNELS}: leave out tracks, or split a multichannel one`);
  }
  if (given === undefined || given === null) return sessionChannelsFor(trackChannels);
  const n = typeof given === 'string' && /^\d+$/.test(given) ? Number(given) : given;
  if (!SESSION_CHANNEL_COUNTS.includes(n)) throw invalidArg(optionText`${option('channels')} must be ${SESSION_CHANNEL_COUNTS_TEXT} (got ${given})`);
  if (n < trackChannels) throw invalidArg(optionText`${option('channels')} ${n} is too few: the tracks have ${trackChannels} channels in all`);
  return n;
}

function markersOption(given, durationSeconds) {
  if (given === undefined || given === null) return [];
  const seconds = parseMarkers(given);
  if (seconds.length > MAX_MARKERS) throw invalidArg(`${seconds.length} markers given; a session holds at most ${MAX_MARKERS}`);
  seconds.forEach((s, i) => {
    if (s >= durationSeconds) {
      throw invalidArg(`marker ${i + 1} (${formatTime(s)}) is not within the recording, which is ${formatTime(durationSeconds)} long`);
    }
  });
  const twice = seconds.find((s, i) => seconds.indexOf(s) !== i);
  if (twice !== undefined) throw invalidArg(optionText`${option('markers')}: ${formatTime(twice)} is given twice; give each marker once`);
  return [...seconds].sort((a, b) => a - b);
}

function nameOption(given, folder) {
  if (given === undefined || given === null) return fitSessionName(path.basename(path.resolve(folder)));
  if (typeof given !== 'string') throw invalidArg(optionText`${option('name')} must be a text`);
  if (given.includes('\0')) throw invalidArg(optionText`${option('name')} must not contain a zero character`);
  if (Buffer.byteLength(given) > NAME_BYTES) {
    throw invalidArg(optionText`${option('name')} "${given}" is ${Buffer.byteLength(given)} bytes long; a session name holds at most ${NAME_BYTES}`);
  }
  return given;
}

module.exports = { buildSession, MAX_TRACKS, MAX_MARKERS, MAX_FOLDER_BYTES };
