// scanLevels(): each channel's peak and RMS level in dBFS over a session or
// a window of it, with silent and clipped channels flagged. One native call
// on the job's Worker (lib/engine/run-native.js) measures every channel: the
// extractor's workers read the session front to back in chunks and add up
// each channel's statistics, writing no channel file (memory stays bounded
// whatever the session's length); the main thread reports progress from the
// engine's counters and cancels through its control block.
'use strict';
const { MtsError } = require('../common/errors');
const { readSessionLog } = require('../formats/session-log');
const { parseWindow, formatTime } = require('../common/parse');
const { WORD_BYTES } = require('../formats/geometry');
const { OPTIONS, readOptions, readArgument, kinds, threadCount, checkSignal } = require('../common/options');
const { withEngine } = require('../engine/run-native');
const { engineSessionFiles, onlyKnownMissing, withSessionFilePath } = require('./extract');
const { DEFAULT_SILENCE_DB, createLevelTable, silenceThreshold, channelLevels } = require('./channel-levels');

/**
 * @typedef {import('./channel-levels').ChannelLevel} ChannelLevel
 */

/**
 * @typedef {object} LevelScan
 * @property {string} folder
 * @property {number} sampleRate
 * @property {number} from window start, seconds
 * @property {number} to window end, seconds (at most the recording's end)
 * @property {number} frames frames scanned
 * @property {number} silenceDb the threshold used
 * @property {ChannelLevel[]} channels
 * @property {number[]} silent channels that are silent
 * @property {number[]} clipped channels with samples at full scale
 * @property {number} bytesRead session data read
 */

/**
 * Measures every channel of a session.
 * @param {string|import('./session-log').SessionInfo} session
 * @param {{ from?: number|string, to?: number|string, silenceDb?: number, threads?: number, signal?: AbortSignal, onProgress?: (p: import('./progress').Progress) => void }} [options]
 * @returns {Promise<LevelScan>}
 */
async function scanLevels(session, options = {}) {
  const opts = readOptions(options, OPTIONS.scanLevels);
  const given = readArgument(session, kinds.session, 'session');
  checkSignal(opts.signal);
  const info = typeof given === 'string' ? await readSessionLog(given) : given;
  const silenceDb = silenceThreshold(opts.silenceDb);
  const rate = info.sampleRate;
  const { from, firstFrame, endFrame } = scanWindow(info, opts);
  const frames = Math.max(0, endFrame - firstFrame);
  const bytesRead = heldBytes(info, firstFrame, endFrame);
  const table = createLevelTable(info.channels);
  await measure(info, table, { from, firstFrame, endFrame, bytesRead }, opts);
  const all = Array.from({ length: info.channels }, (_, i) => i + 1);
  const levels = channelLevels(table, all, frames, silenceDb);
  return {
    folder: info.folder,
    sampleRate: rate,
    from,
    to: endFrame / rate,
    frames,
    silenceDb,
    channels: levels,
    silent: levels.filter((l) => l.silent).map((l) => l.channel),
    clipped: levels.filter((l) => l.clipped).map((l) => l.channel),
    bytesRead,
  };
}

/**
 * The window to scan: the whole seconds around `from` and `to`, as `from`
 * (seconds) and frames [firstFrame, endFrame) of the recording.
 */
function scanWindow(info, opts) {
  const rate = info.sampleRate;
  const window = parseWindow(opts, rate);
  const from = Math.floor(window.startFrame / rate);
  const to = window.endFrame === null ? null : Math.ceil(window.endFrame / rate);
  const firstFrame = from * rate;
  if (info.frames > 0 && firstFrame >= info.frames) {
    throw new MtsError('ERR_MTS_WINDOW', `the window starts at ${formatTime(from)}, at or after the end of the recording (${formatTime(info.frames / rate)})`);
  }
  const endFrame = to === null ? info.frames : Math.min(info.frames, to * rate);
  return { from, firstFrame, endFrame };
}

/**
 * Bytes of session data that frames [firstFrame, endFrame) hold in files
 * that are read: time whose file is missing or unusable is silence, read
 * from no file.
 */
function heldBytes(info, firstFrame, endFrame) {
  const frameBytes = WORD_BYTES * info.channels;
  let bytes = 0;
  for (const f of info.files) {
    if (!f.usable || f.frames === 0) continue;
    const a = Math.max(firstFrame, f.startFrame);
    const b = Math.min(endFrame, f.startFrame + f.frames);
    if (b > a) bytes += (b - a) * frameBytes;
  }
  return bytes;
}

/**
 * Runs the engine over the window's whole seconds, measuring every channel
 * into `table` with no channel file written. Progress is in bytes of session
 * data read (`bytesRead` in all), from the frames the engine has done.
 */
async function measure(info, table, { from, firstFrame, endFrame, bytesRead }, { threads, signal, onProgress }) {
  const report = typeof onProgress === 'function' ? onProgress : null;
  const engineFrames = endFrame - firstFrame;
  if (engineFrames <= 0) {
    if (report) report({ bytesDone: 0, bytesTotal: 0, phase: 'done' });
    return;
  }
  if (report) report({ bytesDone: 0, bytesTotal: bytesRead, phase: 'scan' });
  // The first report may already have cancelled the scan: the engine then does not start.
  checkSignal(signal);
  const rate = info.sampleRate;
  const engineFiles = engineSessionFiles(info);
  const flags = Array.from({ length: info.channels }, () => 1);
  const args = [
    rate, info.channels, threadCount(threads), engineFiles.list, '[]', 0,
    JSON.stringify([from, Math.ceil(endFrame / rate)]), JSON.stringify(flags),
  ];
  let reported = 0;
  const onCounters = report ? ({ framesDone }) => {
    // Nothing is reported once the scan is cancelled; the engine's frames past the recording's end read nothing.
    const done = Math.min(bytesRead, Math.floor(bytesRead * (framesDone / engineFrames)));
    if ((signal && signal.aborted) || done <= reported) return;
    reported = done;
    report({ bytesDone: done, bytesTotal: bytesRead, phase: 'scan' });
  } : undefined;
  try {
    // After the control block: the default sample format, no pairs, the table, and levels only.
    await withEngine((engine) => engine.run('extract', args, { signal, onCounters, afterControl: [undefined, undefined, table, 1] }));
  } catch (err) {
    // Session files known to be missing or unusable: their time is silence.
    if (!onlyKnownMissing(err, engineFiles.paths, info.files)) throw scanError(withSessionFilePath(err, engineFiles, info));
  }
  if (report) report({ bytesDone: bytesRead, bytesTotal: bytesRead, phase: 'done' });
}

/** An engine error as the level scan's own: its code, path, paths and the engine's words ("Unable to read <file> at byte <n>: …"). */
function scanError(err) {
  if (!(err instanceof MtsError) || err.nativeMessage === undefined) return err;
  const own = new MtsError(err.code, `level scan: ${err.nativeMessage}`, { path: err.path });
  own.nativeMessage = err.nativeMessage;
  if (err.nativePath !== undefined) own.nativePath = err.nativePath;
  if (err.paths) own.paths = err.paths;
  return own;
}

module.exports = { scanLevels, DEFAULT_SILENCE_DB };
