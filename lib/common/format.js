// Text for people: the summary that `mtsession info` prints, byte counts,
// durations and small aligned tables.
'use strict';
const path = require('node:path');
const { formatTime } = require('./parse');
const { markerPastEnd } = require('../formats/session-log');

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
  if (info.logFrames !== null && info.logFrames !== undefined && info.logFrames !== info.frames) {
    lines.push(`          the log counts ${formatCount(info.logFrames)}: one block less for each full file than the files hold`);
  }
  const total = info.files.reduce((n, f) => n + (f.sizeBytes || 0), 0);
  add('Files', `${info.files.length} session file${info.files.length === 1 ? '' : 's'}, ${formatBytes(total)}`);
  for (const f of info.files) {
    const size = f.exists ? formatBytes(f.sizeBytes) : 'missing';
    lines.push(`          ${f.name}  ${size}  from ${formatTime(f.startFrame / info.sampleRate)}, ${formatCount(f.frames)} frames`);
  }
  if (info.markers.length === 0) add('Markers', '(none)');
  else {
    add('Markers', String(info.markers.length));
    for (const m of info.markers) {
      lines.push(`          ${String(m.index).padStart(3)}  ${formatTime(m.seconds)}  (frame ${formatCount(m.frame)})${markerPastEnd(info, m) ? '  past the end of the recording' : ''}`);
    }
  }
  add('Source', info.state === 'unfinished-build' ? 'an unfinished build (interrupted, or still running): not a complete session'
    : info.recovered ? 'recovered from the session files (the log is missing or does not match them)' : 'SE_LOG.BIN');
  if (info.problems.length) {
    lines.push('Problems');
    for (const p of info.problems) lines.push(`  - ${p.message}`);
  }
  return lines.join('\n');
}

/** A level in dBFS with one decimal; "-inf" for digital silence. */
function formatDb(db) {
  if (!Number.isFinite(db)) return '-inf';
  const v = Math.round(db * 10) / 10;
  return (v === 0 ? 0 : v).toFixed(1);
}

/** A small bar of a peak level from −60 dBFS (empty) to 0 dBFS (full). */
function levelBar(db, cells = 12) {
  const full = Number.isFinite(db) ? Math.max(0, Math.min(cells, Math.round(((db + 60) / 60) * cells))) : 0;
  return `${'#'.repeat(full)}${'-'.repeat(cells - full)}`;
}

/**
 * The table that `info --levels` prints: per channel peak and RMS in dBFS,
 * with a bar on a terminal and the silent and clipped flags.
 * @param {import('./levels').LevelScan} scan
 * @param {{ bars?: boolean }} [options]
 */
function formatLevels(scan, { bars = false } = {}) {
  const head = ['Ch', 'Peak dBFS', 'RMS dBFS', ...(bars ? ['Peak'] : []), 'Flags'];
  const rows = [head];
  for (const l of scan.channels) {
    const flags = [];
    if (l.silent) flags.push('silent');
    if (l.clipped) flags.push(`clipped (${formatCount(l.clippedSamples)} sample${l.clippedSamples === 1 ? '' : 's'} at full scale)`);
    rows.push([String(l.channel), formatDb(l.peakDb), formatDb(l.rmsDb), ...(bars ? [`[${levelBar(l.peakDb)}]`] : []), flags.join(', ')]);
  }
  const lines = [`Levels    ${formatTime(scan.from)}–${formatTime(scan.to)}, ${formatCount(scan.frames)} frames; silent: peak below ${scan.silenceDb} dBFS`];
  lines.push(table(rows).replace(/^/gm, '  '));
  const summary = [];
  summary.push(scan.silent.length ? `${scan.silent.length} silent (${listChannels(scan.silent)})` : 'none silent');
  summary.push(scan.clipped.length ? `${scan.clipped.length} clipped (${listChannels(scan.clipped)})` : 'none clipped');
  lines.push(`          ${summary.join(', ')}`);
  return lines.join('\n');
}

/** [1,2,3,5] → "1-3, 5". */
function listChannels(channels) {
  const parts = [];
  for (let i = 0; i < channels.length; i++) {
    let j = i;
    while (j + 1 < channels.length && channels[j + 1] === channels[j] + 1) j++;
    parts.push(j > i ? `${channels[i]}-${channels[j]}` : String(channels[i]));
    i = j;
  }
  return parts.join(', ');
}

/** The free-space line of a dry run. */
function freeLine(plan) {
  const free = plan.freeBytes === null ? 'unknown' : formatBytes(plan.freeBytes);
  return `Free      ${free} on the file system of ${plan.where}`;
}

/**
 * What `extract --dry-run` prints: the window, channel → file with sizes,
 * the total, the free space and whether the run would be refused.
 */
function formatExtractPlan(plan) {
  const lines = ['Dry run: nothing was written.'];
  for (const r of plan.regions) {
    const files = plan.files.filter((f) => f.region === r.index);
    lines.push(`${plan.regions.length > 1 ? `Region ${r.index}  ` : 'Window    '}${formatTime(r.from)}–${formatTime(r.to)} (${formatCount(r.frames)} frames at ${plan.sampleRate} Hz; time reference ${formatCount(r.timeReference)}) into ${r.folder}`);
    const rows = [['Ch', 'File', 'Size', '']];
    for (const f of files) rows.push([f.project ? '' : f.pair ? f.pair.join('-') : String(f.channel), path.basename(f.path), formatBytes(f.bytes), f.exists ? (plan.overwrite ? 'replaces an existing file' : 'exists') : '']);
    lines.push(table(rows).replace(/^/gm, '  '));
  }
  const projects = plan.files.filter((f) => f.project).length;
  const channelFiles = plan.files.length - projects;
  lines.push(`Writes    ${channelFiles} channel file${channelFiles === 1 ? '' : 's'}${projects ? `, ${projects} project file${projects === 1 ? '' : 's'}` : ''}, ${formatBytes(plan.bytesToWrite)}`);
  lines.push(freeLine(plan));
  lines.push(plan.refusal ? `Refused   ${plan.refusal}` : 'OK        the extraction can run');
  return lines.join('\n');
}

/** What `build --dry-run` prints: track → session channels in order, the session's files and sizes, the free space. */
function formatBuildPlan(plan) {
  const lines = ['Dry run: nothing was written.'];
  lines.push(`Session   ${plan.folder}: ${plan.channels} channels, ${plan.sampleRate} Hz, ${formatTime(plan.durationSeconds)} (${formatCount(plan.frames)} frames), name "${plan.name}"${plan.markers.length ? `, markers ${plan.markers.map(formatTime).join(', ')}` : ''}`);
  const rows = [['Channels', 'Track', 'Format']];
  for (const t of plan.tracks) {
    const ch = t.firstChannel === t.lastChannel ? String(t.firstChannel) : `${t.firstChannel}-${t.lastChannel}`;
    rows.push([ch, t.path, `${t.bitsPerSample}-bit${t.format === 'float' ? ' float' : ''}, ${t.channels === 1 ? 'mono' : t.channels === 2 ? 'stereo' : `${t.channels} channels`}, ${formatTime(t.frames / plan.sampleRate)}${t.startFrame ? `, from ${formatTime(t.startFrame / plan.sampleRate)}` : ''}`]);
  }
  lines.push(table(rows).replace(/^/gm, '  '));
  const names = plan.files.map((f) => path.basename(f.path));
  lines.push(`Writes    ${names.length <= 4 ? names.join(', ') : `${names[0]}, ${names[1]} … ${names[names.length - 1]}`}: ${formatBytes(plan.bytesToWrite)}`);
  lines.push(freeLine(plan));
  lines.push(plan.refusal ? `Refused   ${plan.refusal}` : 'OK        the build can run');
  return lines.join('\n');
}

/** What `info --json` prints: the session without the log's raw slot tables. */
function infoJson(info) {
  const { log: _log, ...rest } = info;
  return { ...rest, markers: info.markers.map((m) => ({ ...m, pastEnd: markerPastEnd(info, m) })), files: info.files.map(({ header: _header, ...f }) => f) };
}

module.exports = { formatBytes, formatCount, formatInfo, infoJson, table, formatTime, formatLevels, listChannels, formatExtractPlan, formatBuildPlan };
