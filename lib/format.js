// Text for people: the summary that `mtsession info` prints, byte counts,
// durations and small aligned tables.
'use strict';
const { formatTime } = require('./parse');

/** 1536 → "1.5 KB"; decimal units, as disks are sold. */
function formatBytes(n) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  return u === 0 ? `${n} bytes` : `${v.toFixed(v < 10 ? 2 : 1)} ${units[u]}`;
}

/** 1234567 → "1,234,567". */
function formatCount(n) {
  return n.toLocaleString('en-US');
}

/**
 * Rows of cells as aligned columns.
 * @param {string[][]} rows the first row is the heading
 */
function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  return rows.map((r) => r.map((c, i) => (i === r.length - 1 ? String(c) : String(c).padEnd(widths[i]))).join('  ').trimEnd()).join('\n');
}

/**
 * The readable summary of a session.
 * @param {import('./session-log').SessionInfo} info
 */
function formatInfo(info) {
  const lines = [];
  const add = (k, v) => lines.push(`${k.padEnd(10)}${v}`);
  add('Session', info.folder);
  add('Name', info.name === '' ? '(none)' : info.name);
  add('Channels', String(info.channels));
  add('Rate', `${info.sampleRate} Hz`);
  add('Length', `${formatTime(info.durationSeconds)} (${formatCount(info.frames)} frames)`);
  const total = info.files.reduce((n, f) => n + (f.sizeBytes || 0), 0);
  add('Files', `${info.files.length} session file${info.files.length === 1 ? '' : 's'}, ${formatBytes(total)}`);
  for (const f of info.files) {
    const size = f.exists ? formatBytes(f.sizeBytes) : 'missing';
    lines.push(`          ${f.name}  ${size}  from ${formatTime(f.startFrame / info.sampleRate)}, ${formatCount(f.frames)} frames`);
  }
  if (info.markers.length === 0) add('Markers', '(none)');
  else {
    add('Markers', String(info.markers.length));
    for (const m of info.markers) lines.push(`          ${String(m.index).padStart(3)}  ${formatTime(m.seconds)}  (frame ${formatCount(m.frame)})`);
  }
  add('Source', info.state === 'unfinished-build' ? 'an unfinished build (interrupted, or still running): not a complete session'
    : info.recovered ? 'recovered from the session files (the log is missing or does not match them)' : 'SE_LOG.BIN');
  if (info.problems.length) {
    lines.push('Problems');
    for (const p of info.problems) lines.push(`  - ${p.message}`);
  }
  return lines.join('\n');
}

/** What `info --json` prints: the session without the log's raw slot tables. */
function infoJson(info) {
  const { log, ...rest } = info;
  return { ...rest, files: info.files.map(({ header, ...f }) => f) };
}

module.exports = { formatBytes, formatCount, formatInfo, infoJson, table, formatTime };
