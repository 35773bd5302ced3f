// How the command line shows the progress of a long job on stderr: a bar on
// a terminal, one JSON object per line for scripts and GUIs
// (`--progress json`), or nothing. The bar fits the terminal's width (a
// narrow one gets a shorter bar and fewer fields, never a line cut by the
// terminal), and with TERM=dumb or NO_COLOR it is drawn with carriage
// returns and spaces only, no escape codes. Warnings and notes go through
// the view too: as their own lines under a bar, as {"phase":"warning"} and
// {"phase":"note"} objects among JSON lines, and the job's end as a
// "done", "failed" or "cancelled" line.
'use strict';
const { formatBytes } = require('../common/format');
const { formatTime } = require('../common/parse');

/** A JSON line goes out at least this often, even while the job reports nothing new. */
const JSON_EVERY_MS = 200;
/** The bar is redrawn at most this often. */
const BAR_EVERY_MS = 125;
const PROGRESS_MODES = ['bar', 'json', 'none'];

/** 75 → "1:15"; "--:--" while unknown. */
function formatLeft(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '--:--';
  return formatTime(Math.ceil(seconds));
}

/** Whether escape codes may be written: not for TERM=dumb, nor when NO_COLOR is set (to anything). */
function escapesAllowed(env) {
  return env.TERM !== 'dumb' && (env.NO_COLOR === undefined || env.NO_COLOR === null);
}

/**
 * The bar's line for a terminal `columns` wide: every field that fits, the
 * bar between 10 and 30 cells, the whole line shorter than the terminal so
 * that it never wraps.
 * @param {{ phase: string, bytesDone: number, bytesTotal: number, perSecond: number }} s
 * @param {number} columns
 */
function barLine(s, columns) {
  const fraction = s.bytesTotal > 0 ? Math.min(1, s.bytesDone / s.bytesTotal) : 0;
  const pct = `${Math.floor(fraction * 100)}%`;
  const rate = Number.isFinite(s.perSecond) && s.perSecond > 0 ? `${formatBytes(s.perSecond)}/s` : '-';
  const left = `${formatLeft(s.perSecond > 0 ? (s.bytesTotal - s.bytesDone) / s.perSecond : NaN)} left`;
  const amounts = `${formatBytes(s.bytesDone)} of ${formatBytes(s.bytesTotal)}`;
  // Fields in the order they are given up when the line is too wide.
  const optional = [amounts, rate, left];
  const width = Math.max(1, (columns || 80) - 1);
  for (let keep = optional.length; keep >= 0; keep--) {
    const tail = [pct, ...optional.slice(0, keep)].join(' | ');
    const fixed = `${s.phase} [] ${tail}`.length;
    const cells = Math.min(30, width - fixed);
    if (cells >= 10 || (keep === 0 && cells >= 1)) {
      const full = Math.round(fraction * cells);
      return `${s.phase} [${'#'.repeat(full)}${'-'.repeat(cells - full)}] ${tail}`;
    }
  }
  return `${s.phase} ${pct}`.slice(0, width);
}

/**
 * A view of progress for one job.
 * @param {{ write(s: string): any, isTTY?: boolean, columns?: number }} stream stderr
 * @param {'bar'|'json'|'none'|undefined} mode default: a bar on a terminal, else nothing
 * @param {Record<string, string|undefined>} env
 * @returns {ProgressView}
 */
function progressView(stream, mode, env = process.env) {
  const chosen = mode === undefined ? (stream.isTTY ? 'bar' : 'none') : mode;
  if (chosen === 'none' || (chosen === 'bar' && !stream.isTTY)) return plainView(stream);
  return chosen === 'json' ? jsonView(stream, stageClock()) : barView(stream, stageClock(), escapesAllowed(env));
}

/**
 * @typedef {object} ProgressView
 * @property {((p: { bytesDone: number, bytesTotal: number, phase: string }) => void)|undefined} onProgress
 * @property {() => void} stop ends the drawing (wipes the bar, writes the last JSON state)
 * @property {(kind: 'warning'|'note', text: string) => void} message a warning or note, in the stream's form
 * @property {(how: { phase: 'done' } | { phase: 'failed', code?: string, message: string, exitCode: number } | { phase: 'cancelled', signal: string, message: string }) => boolean}
 *   end the job's last line; false when the view leaves it to the caller (as plain text)
 * @property {boolean} json whether the stream carries JSON lines only
 */

/** A warning or note as a line of text. */
function messageLine(kind, text) {
  return `mtsession: ${kind}: ${text}\n`;
}

/** No progress: messages as lines of text; the end is the caller's to say. */
function plainView(stream) {
  return { json: false, onProgress: undefined, stop() {}, message: (kind, text) => stream.write(messageLine(kind, text)), end: () => false };
}

/**
 * The time of the stage a report belongs to, and the report with its rate.
 * A job of stages (a scan, then an extraction) starts each with a total of
 * its own: the rate is the stage's.
 */
function stageClock() {
  let started = null;
  let stageTotal = null;
  return {
    state(p) {
      const now = Date.now();
      if (started === null || p.bytesTotal !== stageTotal) {
        started = now;
        stageTotal = p.bytesTotal;
      }
      const seconds = (now - started) / 1000;
      return { phase: p.phase, bytesDone: p.bytesDone, bytesTotal: p.bytesTotal, perSecond: seconds > 0.2 ? p.bytesDone / seconds : NaN };
    },
    /** Seconds since the current stage started. */
    seconds() {
      return (Date.now() - started) / 1000;
    },
  };
}

/** One JSON object per line: on the first report, on each new phase, and every JSON_EVERY_MS. */
function jsonView(stream, clock) {
  let last = null;
  let lastLine = '';
  // The job's "done" is held back until the command ends (end()), so that its warnings come before it.
  const emit = (onlyIfNew = false, final = false) => {
    if (!last || (last.phase === 'done' && !final)) return;
    const s = clock.state(last);
    const seconds = clock.seconds();
    const line = `${JSON.stringify({ phase: s.phase, bytesDone: s.bytesDone, bytesTotal: s.bytesTotal, rate: seconds > 0 ? Math.round(s.bytesDone / seconds) : 0 })}\n`;
    if (onlyIfNew && line === lastLine) return;
    lastLine = line;
    stream.write(line);
  };
  const stopped = () => {
    clearInterval(timer);
    emit(true);
  };
  // Steady lines even when the job's own reports are sparse, so a GUI can tell a slow job from a hung one.
  const timer = setInterval(emit, JSON_EVERY_MS);
  timer.unref();
  return {
    json: true,
    message(kind, text) {
      stream.write(`${JSON.stringify({ phase: kind, message: text })}\n`);
    },
    end(how) {
      clearInterval(timer);
      if (how.phase === 'done') {
        // Also a job that ends without a report of its own end (nothing to write, say) ends with "done".
        last = { ...(last || { bytesDone: 0, bytesTotal: 0 }), phase: 'done' };
        emit(false, true);
      } else {
        stream.write(`${JSON.stringify(how)}\n`);
      }
      return true;
    },
    onProgress(p) {
      const first = last === null;
      const changedPhase = last !== null && last.phase !== p.phase;
      last = p;
      if (first || changedPhase) emit();
    },
    stop: stopped,
  };
}

/** A bar redrawn in place at most every BAR_EVERY_MS, and always at the end; stop() wipes it. */
function barView(stream, clock, escapes) {
  let drawnAt = 0;
  let drawnWidth = 0;
  const wipe = () => {
    if (drawnWidth > 0) stream.write(escapes ? '\r\u001b[K' : `\r${' '.repeat(drawnWidth)}\r`);
    drawnWidth = 0;
  };
  const draw = (p) => {
    const line = barLine(clock.state(p), stream.columns);
    // Without escape codes, spaces wipe what a longer earlier line left.
    const pad = escapes ? '\u001b[K' : ' '.repeat(Math.max(0, drawnWidth - line.length));
    stream.write(`\r${line}${pad}`);
    drawnWidth = line.length;
  };
  return {
    json: false,
    // A message on a line of its own: the bar is wiped first and drawn again at the next report.
    message(kind, text) {
      wipe();
      drawnAt = 0;
      stream.write(messageLine(kind, text));
    },
    end: () => false,
    onProgress(p) {
      const now = Date.now();
      if (now - drawnAt >= BAR_EVERY_MS || p.bytesDone >= p.bytesTotal) {
        drawnAt = now;
        draw(p);
      }
    },
    stop: wipe,
  };
}

module.exports = { progressView, barLine, PROGRESS_MODES };
