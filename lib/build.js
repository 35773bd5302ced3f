// buildSession(): turns per-track WAV stems into a session. Probes every
// track, refuses what cannot go into a session before anything is written,
// derives the session's channel count, length and file count, and runs the
// native builder in a Worker with progress and cancellation. The builder
// writes inside a staging folder of this call (lib/staging.js); the finished
// files are then moved to their names, never replacing a file.
'use strict';
const path = require('node:path');
const { MtsError, invalidArg, ioError } = require('./errors');
const { probeWav } = require('./wav-probe');
const { sessionGeometry, sessionChannelsFor, sessionFileName, SESSION_CHANNEL_COUNTS, LOG_BYTES, MAX_FILES } = require('./geometry');
const { LOG_NAME, NAME_BYTES, holdsSession } = require('./session-log');
const { parseMarkers, formatTime } = require('./parse');
const { runNative, waitForPaths, claimPaths } = require('./run-native');
const { createStage, removeStage, publish, CreatedFolders } = require('./staging');
const { STAGE_PATH_BYTES } = require('./unfinished-build');
const { ProgressMeter } = require('./progress');
const { threadCount, shortPath, ensureFolder, checkSignal } = require('./options');
const { buildPlan } = require('./job-plan');
const { assertFreeSpace } = require('./free-space');

/** The engine takes at most 32 inputs and 100 markers. */
const MAX_TRACKS = 32;
const MAX_MARKERS = 100;
/** The engine keeps the folder it writes in a 128-byte buffer with "/00000001.WAV" and a zero after it. */
const MAX_FOLDER_BYTES = 114;
/** A text of the input list is read into a 10,000-byte buffer with a terminating zero. */
const MAX_LIST_BYTES = 9999;
/** total_samples is a signed 32-bit number. */
const MAX_FRAMES = 2 ** 31 - 1;

/**
 * @typedef {object} BuildOptions
 * @property {string} folder session folder to write (created if missing; must not hold a session)
 * @property {string[]} tracks WAV stems, in session-channel order
 * @property {8|16|32} [channels] session channels (default: the smallest that holds the tracks)
 * @property {string} [name] session name, at most 18 bytes (default: the folder's name, cut to fit)
 * @property {Array<number|string>|string} [markers] marker times in whole seconds
 * @property {number} [threads] engine threads, 1 to 64
 * @property {number} [logWord] value of the log's words 0 and 3 (default 0)
 * @property {boolean} [dryRun] write nothing; resolve with what would be written (see lib/job-plan.js)
 * @property {(p: import('./progress').Progress) => void} [onProgress]
 * @property {AbortSignal} [signal]
 */

/**
 * Builds a session from WAV stems.
 * @param {BuildOptions} options
 */
async function buildSession(options) {
  const opts = options || {};
  const { folder, tracks, onProgress, signal } = opts;
  checkSignal(signal);
  if (typeof folder !== 'string' || folder === '') throw invalidArg('folder must be the path of the session folder to write');
  if (!Array.isArray(tracks) || tracks.length === 0) throw invalidArg('tracks must be a list of one or more WAV files');
  if (tracks.length > MAX_TRACKS) throw new MtsError('ERR_MTS_TRACKS', `${tracks.length} tracks given; a session takes at most ${MAX_TRACKS}`);
  for (const t of tracks) if (typeof t !== 'string' || t === '') throw invalidArg('every track must be the path of a WAV file');
  const threads = threadCount(opts.threads);
  const logWord = opts.logWord === undefined ? 0 : opts.logWord;
  if (!Number.isInteger(logWord) || logWord < 0 || logWord > 2 ** 31 - 1) throw invalidArg(`logWord must be a whole number from 0 to 2147483647 (got ${logWord})`);

  const probes = [];
  for (const t of tracks) probes.push(await probeWav(t));
  const sampleRate = probes[0].sampleRate;
  const odd = probes.find((p) => p.sampleRate !== sampleRate);
  if (odd) {
    throw new MtsError('ERR_MTS_TRACKS', `mixed sample rates: ${probes[0].path} is ${sampleRate} Hz, ${odd.path} is ${odd.sampleRate} Hz; convert the tracks to one rate first`);
  }
  const trackChannels = probes.reduce((n, p) => n + p.channels, 0);
  const channels = sessionChannelsOption(opts.channels, trackChannels);
  const frames = Math.max(...probes.map((p) => p.frames));
  if (frames === 0) throw new MtsError('ERR_MTS_TRACKS', 'the tracks hold no audio (every data chunk is empty)');
  if (frames > MAX_FRAMES) {
    throw new MtsError('ERR_MTS_TRACKS', `the longest track has ${frames} frames; a session holds at most ${MAX_FRAMES}`);
  }
  const geometry = sessionGeometry(channels, frames);
  if (geometry.fileCount > MAX_FILES) {
    throw new MtsError('ERR_MTS_TRACKS', `the recording needs ${geometry.fileCount} session files; a session holds at most ${MAX_FILES}`);
  }
  const durationSeconds = frames / sampleRate;
  const markers = markersOption(opts.markers, durationSeconds);
  const name = nameOption(opts.name, folder);

  const target = path.resolve(folder);
  // The engine writes inside a staging folder in the session folder, so the
  // path it gets is longer by that folder's name.
  const folderBytes = Buffer.byteLength(shortPath(target));
  if (folderBytes + STAGE_PATH_BYTES > MAX_FOLDER_BYTES) {
    throw invalidArg(`the session folder's path is ${folderBytes} bytes long, ${folderBytes + STAGE_PATH_BYTES} with the folder for unfinished files inside it; the engine takes at most ${MAX_FOLDER_BYTES}: ${target}`);
  }
  const inputs = probes.map((p) => shortPath(p.path));
  const inFiles = JSON.stringify(inputs);
  if (Buffer.byteLength(inFiles) > MAX_LIST_BYTES) {
    throw invalidArg(`the track paths add up to ${Buffer.byteLength(inFiles)} bytes; the engine takes at most ${MAX_LIST_BYTES} (move the tracks to a folder with a shorter path)`);
  }

  const logPath = path.join(target, LOG_NAME);
  const files = geometry.fileSizes.map((_, i) => path.join(target, sessionFileName(i + 1)));
  const finalPaths = [logPath, ...files];
  const plan = buildPlan({
    folder: target, channels, sampleRate, frames, name, markers, probes, files, fileSizes: geometry.fileSizes, logPath, logBytes: LOG_BYTES, holdsSession: holdsSession(target),
  });
  if (opts.dryRun) return plan;
  assertFreeSpace(plan);
  await waitForPaths(finalPaths);
  checkSignal(signal);
  const release = claimPaths(finalPaths, signal);
  const created = new CreatedFolders();
  const refusal = () => new MtsError('ERR_MTS_EXISTS', `${target} already holds a session (${LOG_NAME} or session files); choose an empty folder`, { path: target });
  const bytesTotal = LOG_BYTES + geometry.fileSizes.reduce((a, b) => a + b, 0);
  try {
    ensureFolder(target, 'session folder', created);
    if (holdsSession(target)) throw refusal();
    let stage;
    try {
      stage = createStage(target);
    } catch (err) {
      throw ioError(err, 'cannot write in session folder', target);
    }
    try {
      const meter = new ProgressMeter(onProgress, bytesTotal);
      const call = meter.engineCall(0, bytesTotal, 'build');
      const args = [
        sampleRate, shortPath(stage), logWord, channels, geometry.fileCount, markers.length, name,
        JSON.stringify(markers), '[]', threads, frames,
        inFiles,
        JSON.stringify(probes.map((p) => p.dataOffset)),
        JSON.stringify(probes.map((p) => p.channels)),
        JSON.stringify(probes.map((p) => p.bytesPerSample)),
      ];
      await runNative('buildSession', args, { signal, onCounters: call.counters });
      // The log goes first: of two builds into one folder, the one that
      // gives it its name has the folder, and the other gives up.
      try {
        publish(finalPaths.map((to) => ({ from: path.join(stage, path.basename(to)), to })));
      } catch (err) {
        throw err.code === 'EEXIST' ? refusal() : ioError(err, 'cannot move a session file to', err.dest || err.path || target);
      }
      call.done();
    } finally {
      removeStage(stage);
    }
  } catch (err) {
    created.removeEmpty();
    throw err;
  } finally {
    release();
  }

  let channel = 1;
  return {
    folder: target,
    logPath,
    files,
    channels,
    sampleRate,
    frames,
    durationSeconds,
    fileCount: geometry.fileCount,
    name,
    markers: markers.map((s, i) => ({ index: i + 1, seconds: s, frame: s * sampleRate })),
    tracks: probes.map((p) => {
      const t = { path: p.path, channels: p.channels, bitsPerSample: p.bitsPerSample, frames: p.frames, firstChannel: channel, lastChannel: channel + p.channels - 1 };
      channel += p.channels;
      return t;
    }),
    bytesWritten: bytesTotal,
  };
}

function sessionChannelsOption(given, trackChannels) {
  if (trackChannels > 32) {
    throw new MtsError('ERR_MTS_TRACKS', `the tracks have ${trackChannels} channels in all; a session holds at most 32`);
  }
  if (given === undefined || given === null) return sessionChannelsFor(trackChannels);
  const n = typeof given === 'string' && /^\d+$/.test(given) ? Number(given) : given;
  if (!SESSION_CHANNEL_COUNTS.includes(n)) throw invalidArg(`channels must be 8, 16 or 32 (got ${given})`);
  if (n < trackChannels) throw invalidArg(`channels ${n} is too few: the tracks have ${trackChannels} channels in all`);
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
  if (twice !== undefined) throw invalidArg(`markers: ${formatTime(twice)} is given twice; give each marker once`);
  return [...seconds].sort((a, b) => a - b);
}

function nameOption(given, folder) {
  if (given === undefined || given === null) {
    let name = path.basename(path.resolve(folder));
    while (Buffer.byteLength(name) > NAME_BYTES) name = [...name].slice(0, -1).join('');
    return name;
  }
  if (typeof given !== 'string') throw invalidArg('name must be a text');
  if (given.includes('\0')) throw invalidArg('name must not contain a zero character');
  if (Buffer.byteLength(given) > NAME_BYTES) {
    throw invalidArg(`name "${given}" is ${Buffer.byteLength(given)} bytes long; a session name holds at most ${NAME_BYTES}`);
  }
  return given;
}

module.exports = { buildSession, MAX_TRACKS, MAX_MARKERS, MAX_FOLDER_BYTES };
