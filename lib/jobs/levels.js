// scanLevels(): each channel's peak and RMS level in dBFS over a session or
// a window of it, with silent and clipped channels flagged. One pass over
// the session data serves every channel: worker threads read pieces of the
// session files with positional reads into buffers of their own (so memory
// stays bounded whatever the session's length) and the main thread adds up
// their sums, reports progress and cancels.
'use strict';
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { MtsError, invalidArg } = require('../common/errors');
const { engineEnded } = require('../engine/job-hooks');
const { readSessionLog } = require('../formats/session-log');
const { parseWindow, formatTime } = require('../common/parse');
const { HEADER_BLOCK_BYTES, WORD_BYTES } = require('../formats/geometry');
const { OPTIONS, readOptions, readArgument, kinds, threadCount, checkSignal } = require('../common/options');

/** Full scale of a 32-bit word; levels are given relative to it. */
const FULL_SCALE = 2 ** 31;
/** Samples at this magnitude or more are at full scale: the largest 24-bit sample, left-justified. */
const CLIP_LEVEL = 0x7fffff00;
/** Default silence threshold: a channel whose peak stays below it is silent. */
const DEFAULT_SILENCE_DB = -90;
/**
 * Bytes each worker reads at once: 7,680 frames of 32 channels (a whole
 * number of frames for 8, 16 and 32 channels too). Pieces go out in order,
 * so the workers together read the session front to back; pieces this small
 * keep the workers' reads close together, which a disk with a head reads on
 * without seeking (4 MB pieces took 1.5x as long there, with no gain on memory).
 */
const PIECE_BYTES = 960 << 10;
/** Progress is reported at most this often (and once at the end). */
const REPORT_EVERY_MS = 100;

/**
 * @typedef {object} ChannelLevel
 * @property {number} channel 1-based
 * @property {number} peak largest sample magnitude, 0 to 1 of full scale
 * @property {number} peakDb peak in dBFS (-Infinity for digital silence)
 * @property {number} rmsDb RMS level in dBFS (a full-scale square wave is 0 dBFS)
 * @property {boolean} silent peak below the silence threshold
 * @property {boolean} clipped whether any sample is at full scale
 * @property {number} clippedSamples how many samples are at full scale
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
  const silenceDb = opts.silenceDb === undefined || opts.silenceDb === null ? DEFAULT_SILENCE_DB : Number(opts.silenceDb);
  if (!Number.isFinite(silenceDb) || silenceDb > 0) throw invalidArg(`silenceDb must be a level in dBFS of 0 or less, e.g. -80 (got ${opts.silenceDb})`);
  const rate = info.sampleRate;
  const C = info.channels;
  const { from, firstFrame, endFrame } = scanWindow(info, opts);
  const frames = Math.max(0, endFrame - firstFrame);

  const pieces = planPieces(info, firstFrame, endFrame);
  const bytesTotal = pieces.reduce((n, p) => n + p.length, 0);
  const totals = {
    max: new Array(C).fill(0),
    min: new Array(C).fill(0),
    energy: new Array(C).fill(0),
    clips: new Array(C).fill(0),
  };
  const bytesRead = await runPieces(pieces, bytesTotal, C, totals, opts);
  const levels = channelLevels(totals, frames, silenceDb);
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
 * Each channel's levels from the workers' sums over `frames` frames. The
 * workers add the squares of the words scaled down to 24 bits (so that the
 * sums stay exact); the same scale divides them here, so that the RMS is
 * relative to full scale and a full-scale square wave is 0 dBFS.
 */
function channelLevels(totals, frames, silenceDb) {
  return totals.max.map((max, c) => {
    const peakWord = Math.max(max, -totals.min[c]);
    const peak = peakWord / FULL_SCALE;
    const peakDb = peakWord > 0 ? 20 * Math.log10(peak) : -Infinity;
    const meanSquare = frames > 0 ? totals.energy[c] / frames / (FULL_SCALE / 256) ** 2 : 0;
    const rmsDb = meanSquare > 0 ? 10 * Math.log10(meanSquare) : -Infinity;
    return {
      channel: c + 1,
      peak,
      peakDb,
      rmsDb,
      silent: peakDb < silenceDb,
      clipped: totals.clips[c] > 0,
      clippedSamples: totals.clips[c],
    };
  });
}

/**
 * The byte ranges of the session files that hold frames [firstFrame,
 * endFrame), in pieces of at most PIECE_BYTES. Time whose file is missing
 * or unusable is silence and needs no read.
 */
function planPieces(info, firstFrame, endFrame) {
  const frameBytes = WORD_BYTES * info.channels;
  const pieceBytes = PIECE_BYTES - (PIECE_BYTES % frameBytes);
  const pieces = [];
  for (const f of info.files) {
    if (!f.usable || f.frames === 0) continue;
    const a = Math.max(firstFrame, f.startFrame);
    const b = Math.min(endFrame, f.startFrame + f.frames);
    if (b <= a) continue;
    const startOffset = HEADER_BLOCK_BYTES + (a - f.startFrame) * frameBytes;
    const endOffset = HEADER_BLOCK_BYTES + (b - f.startFrame) * frameBytes;
    for (let off = startOffset; off < endOffset; off += pieceBytes) pieces.push({ file: f.path, offset: off, length: Math.min(pieceBytes, endOffset - off) });
  }
  return pieces;
}

/** Adds one piece's statistics, as a worker sends them, to the totals. */
function addPiece(totals, piece, channels) {
  for (let c = 0; c < channels; c++) {
    if (piece.max[c] > totals.max[c]) totals.max[c] = piece.max[c];
    if (piece.min[c] < totals.min[c]) totals.min[c] = piece.min[c];
    totals.energy[c] += piece.energy[c];
    totals.clips[c] += piece.clips[c];
  }
}

/** The error of a piece that a worker could not read ({ file, code, message } from the worker). */
function readError(e) {
  const reason = e.code === 'EIO' ? 'input/output error' : e.message;
  return new MtsError('ERR_MTS_IO', `cannot read session file ${e.file}: ${reason}`, { path: e.file });
}

/**
 * Runs the pieces on a pool of workers, two pieces in flight per worker;
 * resolves with the bytes read. An abort, a read error or a worker that
 * stops ends every worker at once.
 */
function runPieces(pieces, bytesTotal, channels, totals, opts) {
  const { signal, onProgress } = opts;
  const report = typeof onProgress === 'function' ? onProgress : null;
  if (pieces.length === 0) {
    if (report) report({ bytesDone: 0, bytesTotal: 0, phase: 'done' });
    return Promise.resolve(0);
  }
  const workerCount = Math.min(threadCount(opts.threads), pieces.length);
  return new Promise((resolve, reject) => {
    const pool = new PiecePool({ pieces, bytesTotal, channels, totals, report, signal, resolve, reject });
    if (report) report({ bytesDone: 0, bytesTotal, phase: 'scan' });
    // The first report may already have cancelled the scan.
    for (let i = 0; i < workerCount && !pool.finished; i++) pool.startWorker();
  });
}

/**
 * The workers of one scan and what they have done: hands out the pieces in
 * order, adds up what comes back, reports progress, and settles the scan's
 * promise once, on the last piece, the first error or an abort.
 */
class PiecePool {
  constructor({ pieces, bytesTotal, channels, totals, report, signal, resolve, reject }) {
    Object.assign(this, { pieces, bytesTotal, channels, totals, report, signal, resolve, reject });
    this.workers = [];
    this.next = 0;
    this.pending = 0;
    this.bytesDone = 0;
    this.reportedAt = 0;
    this.finished = false;
    this.onAbort = () => this.finish(signal.reason);
    if (signal) signal.addEventListener('abort', this.onAbort, { once: true });
  }

  startWorker() {
    const w = new Worker(path.join(__dirname, 'levels-worker.js'), {
      workerData: { channels: this.channels, bufferBytes: PIECE_BYTES, clipLevel: CLIP_LEVEL },
    });
    this.workers.push(w);
    w.on('message', (msg) => this.onPiece(w, msg));
    w.on('error', (err) => this.finish(new MtsError('ERR_MTS_WORKER', `the level scan's worker stopped: ${err.message}`, { cause: err })));
    // Two pieces in flight per worker: one being scanned, the next already queued.
    this.feed(w);
    this.feed(w);
  }

  feed(w) {
    if (this.next >= this.pieces.length) return;
    w.postMessage({ type: 'piece', id: this.next, ...this.pieces[this.next] });
    this.next++;
    this.pending++;
  }

  onPiece(w, msg) {
    if (this.finished) return;
    this.pending--;
    if (msg.error) {
      this.finish(readError(msg.error));
      return;
    }
    addPiece(this.totals, msg, this.channels);
    this.bytesDone += msg.bytes;
    const now = Date.now();
    if (this.report && now - this.reportedAt >= REPORT_EVERY_MS) {
      this.reportedAt = now;
      this.report({ bytesDone: Math.min(this.bytesDone, this.bytesTotal), bytesTotal: this.bytesTotal, phase: 'scan' });
    }
    this.feed(w);
    if (this.pending === 0 && this.next >= this.pieces.length) {
      // An abort while the hook runs has settled the scan already.
      engineEnded({ signal: this.signal }).then(() => this.finish(null));
    }
  }

  /** Ends the workers (at once after an error, once idle otherwise) and settles the scan. */
  finish(err) {
    if (this.finished) return;
    this.finished = true;
    if (this.signal) this.signal.removeEventListener('abort', this.onAbort);
    for (const w of this.workers) {
      if (err) w.terminate();
      else w.postMessage({ type: 'close' });
    }
    if (err) {
      this.reject(err);
      return;
    }
    if (this.report) this.report({ bytesDone: this.bytesDone, bytesTotal: this.bytesTotal, phase: 'done' });
    this.resolve(this.bytesDone);
  }
}

module.exports = { scanLevels, DEFAULT_SILENCE_DB };
