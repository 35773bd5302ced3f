// The `mtsession` command: info (and levels), extract, build, verify, repair,
// clean, demo and help. Arguments are read with commander; progress goes to stderr
// as a bar on a terminal or as JSON lines (lib/cli/progress-view.js), and so do
// warnings and notes. Every error is one line on stderr (a "failed" object
// with --progress json); the exit code is 2 for a usage error and 1 for a
// failure (and for `verify` of a session with problems, and a dry run that
// a real run would refuse). Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and closing the console) cancel and remove what the command
// had written.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Command, Option, CommanderError } = require('commander');
const { MtsError, invalidArg, libraryName } = require('../common/errors');
const { refusalNaming } = require('../jobs/job-plan');
const { readSessionLog } = require('../formats/session-log');
const { buildSession } = require('../jobs/build');
const { extract } = require('../jobs/extract');
const { runDemo } = require('./demo');
const { parseNameList, parseChannels, parseMarkers, parseTime, parseTimeExact, formatTime } = require('../common/parse');
const { readTrackSheet, decodeSheetBytes, namesForSelection } = require('../jobs/track-names');
const { readRegionNames } = require('../jobs/region-names');
const { PROJECT_FORMATS } = require('../projects');
const { BITS_FORMATS, DITHERS } = require('../jobs/output-format');
const { formatInfo, infoJson, table, formatLevels, listChannels, formatExtractPlan, formatBuildPlan } = require('../common/format');
const { scanLevels, DEFAULT_SILENCE_DB } = require('../jobs/levels');
const { MAX_THREADS } = require('../engine/engine-limits');
const { SESSION_CHANNEL_COUNTS } = require('../formats/geometry');
const { expandStems } = require('../jobs/stems');
const { verifySession } = require('../jobs/verify');
const { NAME_BYTES, BACKUP_NAME } = require('../formats/session-layout');
const { repairSession, undoRepair } = require('../jobs/repair');
const { cleanFolder } = require('../files/clean');
const { progressView, PROGRESS_MODES } = require('./progress-view');
const pkg = require('../../package.json');

const EXIT_FAILURE = 1;
const EXIT_USAGE = 2;

/**
 * Signals that cancel a running command, as Ctrl-C does. Windows sends no
 * SIGTERM (a kill ends the process at once) but has Ctrl-Break, SIGBREAK.
 */
const CANCEL_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(process.platform === 'win32' ? ['SIGBREAK'] : [])];

/**
 * The view of a command's progress and messages on stderr (see
 * lib/cli/progress-view.js), kept in `outcome` so that the command's end —
 * done, failed — is written in the same form.
 * @param {'bar'|'json'|'none'|undefined} mode --progress
 */
function commandView(io, outcome, mode) {
  outcome.view = progressView(io.stderr, mode, io.env || process.env);
  return outcome.view;
}

/**
 * Runs a long command with progress on `view`; Ctrl-C, SIGTERM and SIGHUP
 * cancel it, its files are removed and the signal is raised again.
 * @param {import('./progress-view').ProgressView} view
 * @param {(p: { onProgress?: Function, signal: AbortSignal }) => Promise<any>} work
 * @param {{ writes?: boolean, progress?: boolean }} [how] writes: whether the command writes files (for the message
 *   of a cancel); progress: false to show no progress (a dry run)
 */
async function withProgress(io, view, work, { writes = true, progress = true } = {}) {
  const controller = new AbortController();
  const cancelled = new Error('cancelled by a signal');
  let caught = null;
  const listen = (on) => CANCEL_SIGNALS.forEach((s) => (on ? process.on(s, onSignal) : process.removeListener(s, onSignal)));
  function onSignal(name) {
    caught = name;
    listen(false);
    controller.abort(cancelled);
  }
  listen(true);
  try {
    return await work({ onProgress: progress ? view.onProgress : undefined, signal: controller.signal });
  } catch (err) {
    if (err === cancelled) {
      view.stop();
      const message = `cancelled; ${writes ? 'the files this command had written were removed' : 'nothing was written'}`;
      if (!view.end({ phase: 'cancelled', signal: caught, message })) io.stderr.write(`mtsession: ${message}\n`);
      // A Windows process cannot end by a signal: it exits as shells report one, 128 + its number.
      if (process.platform === 'win32') process.exit(128 + os.constants.signals[caught]);
      process.kill(process.pid, caught);
      await new Promise(() => {});
    }
    throw err;
  } finally {
    view.stop();
    listen(false);
  }
}

/**
 * --names: a names file or track sheet (CSV, TSV, one name per line), or a
 * comma-separated list; `notes` gets what the reader should know (a file
 * read as Windows-1252).
 */
function readNames(value, notes) {
  if (fs.existsSync(value) && fs.statSync(value).isFile()) {
    const decoded = decodeSheetBytes(fs.readFileSync(value), `--names ${value}`);
    if (decoded.note) notes.push(decoded.note);
    return readTrackSheet(decoded.text, { fileName: value });
  }
  if (!value.includes(',') && (/\.(txt|csv|tsv|lst)$/i.test(value) || value.includes(path.sep))) {
    throw invalidArg(`--names: no such file ${value}`);
  }
  return parseNameList(value);
}

/**
 * --region-names: a file (one name per line, or a sheet with a
 * song/title/name/region column), or a comma-separated list; `notes` gets a
 * file read as Windows-1252, as readNames() does.
 */
function readRegionNamesOption(value, notes) {
  if (fs.existsSync(value) && fs.statSync(value).isFile()) {
    const decoded = decodeSheetBytes(fs.readFileSync(value), `--region-names ${value}`);
    if (decoded.note) notes.push(decoded.note);
    return readRegionNames(decoded.text);
  }
  if (!value.includes(',') && (/\.(txt|csv|tsv|lst)$/i.test(value) || value.includes(path.sep))) {
    throw invalidArg(`--region-names: no such file ${value}`);
  }
  return parseNameList(value);
}

/**
 * The names for the selected channels, with the notes of reading them; a
 * list that names none of them is refused. What it leaves out is told by
 * namesWarnings(), once the channels to write are known.
 */
function namesFor(value, selected, info) {
  const notes = [];
  return { ...namesForSelection(readNames(value, notes), selected, info.channels), notes };
}

/** A warning for each channel to be written that the names leave unnamed, and for names beyond the session. */
function namesWarnings(named, channels, info) {
  const unnamed = named.unnamed.filter((c) => channels.includes(c));
  const warnings = [];
  if (unnamed.length) {
    warnings.push(`--names gives no name for channel${unnamed.length === 1 ? '' : 's'} ${listChannels(unnamed)}; ${unnamed.length === 1 ? 'it keeps its' : 'they keep their'} Channel-<n>.WAV name`);
  }
  if (named.beyond.length) {
    warnings.push(`--names names channel${named.beyond.length === 1 ? '' : 's'} ${listChannels(named.beyond)}, beyond the session's ${info.channels} channels; ignored`);
  }
  return warnings;
}

function printWarnings(view, warnings) {
  for (const w of warnings) view.message('warning', w);
}

function printNotes(view, notes) {
  for (const n of notes) view.message('note', n);
}

function sessionWarnings(info) {
  if (!info.recovered) return info.problems.map((p) => p.message);
  return [`the session was recovered from its files: ${info.problems.map((p) => p.message).join('; ')}`];
}

/** --progress: bar (default on a terminal), json (one object per line on stderr) or none. */
function progressOption() {
  return new Option('--progress <mode>', 'progress on stderr: bar (on a terminal), json (one object per line), none').choices(PROGRESS_MODES);
}

/**
 * The CLI's own checks of --from, --to and --by-markers, so that their
 * messages name the flags and an empty window is a usage error.
 */
function windowOptions(opts, { exact = false } = {}) {
  if (opts.byMarkers && (opts.from !== undefined || opts.to !== undefined)) {
    throw invalidArg(`--by-markers cannot be combined with ${opts.from !== undefined ? '--from' : '--to'}: the regions run from marker to marker (use --channels to choose channels)`);
  }
  if (exact) {
    // extract: fractions and sample positions, read by the library at the session's rate.
    const from = opts.from === undefined ? undefined : parseTimeExact(opts.from, '--from');
    const to = opts.to === undefined ? undefined : parseTimeExact(opts.to, '--to');
    const seconds = (t) => t !== undefined && !/s$/.test(t.text);
    if (seconds(to) && (from === undefined || seconds(from)) && to.frameAt(1e9) <= (from ? from.frameAt(1e9) : 0)) {
      const shown = (t) => formatTime(t.frameAt(1e9) / 1e9);
      throw invalidArg(`the window ${from ? shown(from) : '0:00'}–${shown(to)} is empty: --to must come after --from${from === undefined ? ' (0:00)' : ''}`);
    }
    return { from: opts.from, to: opts.to };
  }
  const from = opts.from === undefined ? undefined : parseTime(opts.from, '--from');
  const to = opts.to === undefined ? undefined : parseTime(opts.to, '--to');
  if (to !== undefined && to <= (from || 0)) {
    throw invalidArg(`the window ${formatTime(from || 0)}–${formatTime(to)} is empty: --to must come after --from${from === undefined ? ' (0:00)' : ''}`);
  }
  return { from, to };
}

/**
 * --skip-silent, once the extraction has measured the channels while it
 * split them (over the window; with --by-markers, over all regions): says
 * which were left out, and returns the channels that were written. When
 * none was, the library's warnings say so.
 */
function keepAudible(view, result) {
  const { silenceDb, channels: silent } = result.skipped;
  if (result.channels.length > 0 && silent.length) {
    view.message('note', `--skip-silent leaves out silent channel${silent.length === 1 ? '' : 's'} ${listChannels(silent)} (peak below ${silenceDb} dBFS)`);
  }
  return result.channels;
}

/** --silence: a level in dBFS, 0 or below. */
function silenceOption(value) {
  if (value === undefined) return undefined;
  // The unit off first, then the spaces before it: /\s*dbfs?$/ would be tried again from every space inside the text.
  const db = Number(String(value).trim().replace(/dbfs?$/i, '').trimEnd());
  if (String(value).trim() === '' || !Number.isFinite(db) || db > 0) throw invalidArg(`--silence must be a level in dBFS of 0 or below, e.g. -80 (got "${value}")`);
  return db;
}

/** The flag that sets each library option a message may name (`overwrite: true` is `--overwrite`). */
const FLAGS = {
  channels: '--channels', threads: '--threads', names: '--names', name: '--name', from: '--from', to: '--to', markers: '--markers', pairs: '--pairs', overwrite: '--overwrite',
};

/** An option as the command line names it: its flag, or as the library does where it has none. */
function flagName(name, value) {
  return FLAGS[name] ?? libraryName(name, value);
}

/** Markers of a log that fall on the same frame, as notes. */
function duplicateMarkerNotes(info) {
  const byFrame = new Map();
  for (const m of info.markers) byFrame.set(m.frame, [...(byFrame.get(m.frame) || []), m.index]);
  return [...byFrame].filter(([, idx]) => idx.length > 1)
    .map(([frame, idx]) => `markers ${idx.join(', ')} are at the same time (${formatTime(frame / info.sampleRate)}); they count as one`);
}

/** --markers for build: times given twice are merged, with a note. */
function mergedMarkers(value, notes) {
  if (value === undefined) return undefined;
  const seconds = parseMarkers(value);
  const seen = new Set();
  const out = [];
  for (const s of seconds) {
    if (seen.has(s)) {
      notes.push(`--markers gives ${formatTime(s)} more than once; it is kept once`);
      continue;
    }
    seen.add(s);
    out.push(s);
  }
  return out;
}

/** The text after a command's help: notes, if any, then examples of its use. */
function helpAfter(notes, examples) {
  return ['', ...(notes.length ? [...notes, ''] : []), 'Examples:', ...examples.map((e) => `  ${e}`)].join('\n');
}

/** What `verify` prints: the findings, or that the session is sound. */
function verifyText(check) {
  if (check.sound) return `${check.folder}: the session is sound`;
  const n = check.findings.length;
  return [`${check.folder}: ${n} problem${n === 1 ? '' : 's'}`, ...check.findings.map((f) => `  - ${f.message}`)].join('\n');
}

/** The `info` command. */
function defineInfoCommand(program, io, outcome) {
  program
    .command('info')
    .description('show what a session holds: channels, rate, length, files, markers, name; with --levels, each channel\'s level')
    .argument('<session>', 'session folder (holding SE_LOG.BIN and 00000001.WAV …)')
    .option('--levels', 'also measure each channel: peak and RMS in dBFS, silent and clipped channels')
    .option('--silence <dBFS>', `with --levels: a channel whose peak stays below this is silent (default: ${DEFAULT_SILENCE_DB})`)
    .option('--from <time>', 'with --levels: start of the window to measure (default: 0)')
    .option('--to <time>', 'with --levels: end of the window to measure (default: the end)')
    .option('-t, --threads <n>', `with --levels: threads that read the session, 1 to ${MAX_THREADS}`)
    .addOption(progressOption())
    .option('--json', 'print the session as JSON')
    .addHelpText('after', helpAfter([], [
      'mtsession info /media/card/REC001',
      'mtsession info /media/card/REC001 --json',
      'mtsession info /media/card/REC001 --levels',
      'mtsession info /media/card/REC001 --levels --from 1:30 --to 5:00 --silence -80 --json',
    ]))
    .action((session, opts) => infoCommand(io, outcome, session, opts));
}

async function infoCommand(io, outcome, session, opts) {
  const view = commandView(io, outcome, opts.progress);
  if (!opts.levels) {
    for (const flag of ['silence', 'from', 'to', 'threads']) {
      if (opts[flag] !== undefined) throw invalidArg(`--${flag} is for --levels; add --levels to measure the channels`);
    }
  }
  const window = windowOptions(opts);
  const silenceDb = silenceOption(opts.silence);
  const info = await readSessionLog(session);
  printNotes(view, duplicateMarkerNotes(info));
  const levels = opts.levels
    ? await withProgress(io, view, ({ onProgress, signal }) => scanLevels(info, { ...window, silenceDb, threads: opts.threads, onProgress, signal }), { writes: false })
    : undefined;
  if (opts.json) {
    const out = infoJson(info);
    if (levels) {
      const { folder: _f, ...rest } = levels;
      out.levels = rest;
    }
    io.stdout.write(`${JSON.stringify(out, null, 2)}\n`);
  } else {
    io.stdout.write(`${formatInfo(info)}\n`);
    if (levels) io.stdout.write(`${formatLevels(levels, { bars: !!io.stdout.isTTY })}\n`);
  }
}

/** The `extract` command. */
function defineExtractCommand(program, io, outcome) {
  program
    .command('extract')
    .description('split a session into WAV files, one per channel or stereo pair: 24-bit, 16-bit or 32-bit float')
    .argument('<session>', 'session folder')
    .option('-c, --channels <list>', 'channels to extract, e.g. 1-8,12 (default: all)')
    .option('--from <time>', 'start, in whole seconds or m:ss / h:mm:ss (default: 0)')
    .option('--to <time>', 'end, in whole seconds or m:ss / h:mm:ss (default: the end of the recording)')
    .option('-o, --out <dir>', 'folder for the channel files (default: ./<session>-tracks)')
    .option('--names <file|list>', 'track names: a file with one name per line, or "Kick,Snare,…"')
    .option('--by-markers', 'one folder of channel files per region between markers, the last to the end')
    .option('--region-names <file|list>', 'with --by-markers: the regions\' names, "Intro,Song A,…" or a sheet with a song column; folders become "01 Intro"')
    .option('--project <formats>', `project files beside the tracks: ${PROJECT_FORMATS.join(', ')} (a list) or all`)
    .option('--bits <bits>', 'samples of the channel files: 24 (default), 16 or 32f (32-bit float)')
    .option('--dither <kind>', 'with --bits 16: tpdf (default) or none (the low bits cut off)')
    .option('--dither-seed <n>', 'with --bits 16: the dither\'s seed, 0 to 2147483647 (default 0); the same seed gives the same files')
    .option('--pairs <list>', 'stereo pairs, e.g. 1-2,9-10: each pair one stereo file, named after its left channel')
    .option('--overwrite', 'replace existing files of the names this command writes (each once its new file is complete)')
    .option('--dry-run', 'write nothing: show the channel map, the window, the sizes and the free space')
    .option('--skip-silent', 'leave out channels that are silent in the window (peak below --silence)')
    .option('--silence <dBFS>', `with --skip-silent: a channel whose peak stays below this is silent (default: ${DEFAULT_SILENCE_DB})`)
    .option('-t, --threads <n>', `engine threads, 1 to ${MAX_THREADS}`)
    .addOption(progressOption())
    .option('--json', 'print what was written as JSON')
    .addHelpText('after', helpAfter([
      'Files are named Channel-<n>.WAV, or "<nn> <name>.wav" with --names; a pair Channel-<n>-<m>.WAV, or "<nn>-<mm> <name>.wav".',
    ], [
      'mtsession extract REC001',
      'mtsession extract REC001 --channels 1-8,12 --from 1:30 --to 5:00 --out mix',
      'mtsession extract REC001 --names Kick,Snare,"Hi-hat" --channels 1-3',
      'mtsession extract REC001 --by-markers --names tracksheet.txt',
      'mtsession extract REC001 --by-markers --region-names "Intro,Song A,Song B" --project all',
      'mtsession extract REC001 --pairs 9-10 --bits 32f',
    ]))
    .action((session, opts) => extractCommand(io, outcome, session, opts));
}

async function extractCommand(io, outcome, session, opts) {
  const view = commandView(io, outcome, opts.progress);
  const window = windowOptions(opts, { exact: true });
  const info = await readSessionLog(session);
  printWarnings(view, sessionWarnings(info));
  if (opts.byMarkers) printNotes(view, duplicateMarkerNotes(info));
  if (opts.regionNames !== undefined && !opts.byMarkers) throw invalidArg('--region-names names the regions of --by-markers');
  const regionNotes = [];
  const regionNames = opts.regionNames === undefined ? undefined : readRegionNamesOption(opts.regionNames, regionNotes);
  printNotes(view, regionNotes);
  const out = opts.out || `${path.basename(info.folder)}-tracks`;
  if (opts.silence !== undefined && !opts.skipSilent) throw invalidArg('--silence is for --skip-silent (or info --levels)');
  const silenceDb = silenceOption(opts.silence);
  const form = formatOptions(opts);
  const selected = opts.channels === undefined ? Array.from({ length: info.channels }, (_, i) => i + 1) : parseChannels(opts.channels, info.channels);
  let names;
  let named;
  if (opts.names !== undefined) {
    named = namesFor(opts.names, selected, info);
    names = named.names;
    printNotes(view, named.notes);
    // With --skip-silent, what the names leave out is told once the channels written are known (a dry run reads nothing: all of them).
    if (!opts.skipSilent || opts.dryRun) printWarnings(view, namesWarnings(named, selected, info));
  }
  // With --skip-silent the engine measures the channels while it splits them; the silent ones are not published.
  const skip = opts.skipSilent ? { skipSilent: true, silenceDb } : {};
  const result = await withProgress(io, view, ({ onProgress, signal }) => extract({
    session: info, out, channels: selected, from: window.from, to: window.to, names, byMarkers: opts.byMarkers, regionNames, project: opts.project, ...form, ...skip, threads: opts.threads, overwrite: !!opts.overwrite, dryRun: !!opts.dryRun, onProgress, signal,
  }), { progress: !opts.dryRun });
  if (result.skipped) {
    const written = keepAudible(view, result);
    // Nothing written: the library's warnings say so, and of a folder left behind; --json still prints the result.
    if (written.length === 0 && !opts.json) return printWarnings(view, result.warnings);
    if (named && written.length > 0) printWarnings(view, namesWarnings(named, written, info));
  }
  printExtracted(io, view, outcome, result, opts);
}

/** --bits, --dither, --dither-seed and --pairs as extract()'s options. */
function formatOptions(opts) {
  const form = {};
  if (opts.bits !== undefined) {
    if (!Object.hasOwn(BITS_FORMATS, opts.bits)) throw invalidArg(`--bits must be 24, 16 or 32f (got ${opts.bits})`);
    form.sampleFormat = BITS_FORMATS[opts.bits];
  }
  if (opts.dither !== undefined) {
    if (form.sampleFormat !== 'int16') throw invalidArg('--dither is for --bits 16');
    if (!DITHERS.includes(opts.dither)) throw invalidArg(`--dither must be tpdf or none (got ${opts.dither})`);
    form.dither = opts.dither;
  }
  if (opts.ditherSeed !== undefined) {
    if (form.sampleFormat !== 'int16' || form.dither === 'none') throw invalidArg('--dither-seed is for --bits 16 with its dither');
    if (!/^\d+$/.test(opts.ditherSeed)) throw invalidArg(`--dither-seed must be a whole number from 0 to 2147483647 (got ${opts.ditherSeed})`);
    form.ditherSeed = Number(opts.ditherSeed);
  }
  if (opts.pairs !== undefined) form.pairs = opts.pairs;
  return form;
}

/**
 * A dry run that a real run would refuse ends with exit code 1, as the
 * real run would, after its plan is printed.
 */
function refusedPlan(outcome, plan) {
  if (plan.refusal) {
    outcome.exitCode = EXIT_FAILURE;
    outcome.failure = `a real run would be refused: ${refusalNaming(plan, flagName)} (dry run: nothing was written)`;
  }
}

/** What `extract` prints: the plan of a dry run, or the files written. */
function printExtracted(io, view, outcome, result, opts) {
  if (result.dryRun) {
    printWarnings(view, result.warnings);
    const { warnings: _w, ...rest } = result;
    const plan = { ...rest, refusal: refusalNaming(result, flagName) };
    io.stdout.write(opts.json ? `${JSON.stringify(plan, null, 2)}\n` : `${formatExtractPlan(plan)}\n`);
    refusedPlan(outcome, plan);
    return;
  }
  printWarnings(view, result.warnings);
  if (opts.json) {
    const { session: _s, ...rest } = result;
    io.stdout.write(`${JSON.stringify(rest, null, 2)}\n`);
    return;
  }
  for (const r of result.regions) {
    const rel = path.relative(process.cwd(), r.folder);
    const where = rel === '' ? '.' : rel.startsWith('..') ? r.folder : rel;
    io.stdout.write(`${r.files.length} channel file${r.files.length === 1 ? '' : 's'}, ${formatTime(r.from)}–${formatTime(r.to)}, in ${where}${path.sep}\n`);
    io.stdout.write(`${table([['Ch', 'File'], ...r.files.map((f) => [f.pair ? f.pair.join('-') : String(f.channel), path.basename(f.path)])]).replace(/^/gm, '  ')}\n`);
    const projects = result.projects.filter((p) => p.region === r.index);
    if (projects.length) io.stdout.write(`  Projects  ${projects.map((p) => path.basename(p.path)).join(', ')}\n`);
  }
}

/** The `build` command. */
function defineBuildCommand(program, io, outcome) {
  program
    .command('build')
    .description('build a session from WAV tracks (mono, stereo or multichannel; 16, 24 or 32-bit PCM)')
    .argument('<folder>', 'session folder to write (created if missing; must not hold a session)')
    .argument('<tracks...>', 'WAV files, each taking the next session channels in order; or one folder: its WAV files in natural order (2.wav before 10.wav)')
    .addOption(new Option('-c, --channels <n>', 'session channels (default: the smallest that holds the tracks)').choices(SESSION_CHANNEL_COUNTS.map(String)))
    .option('-n, --name <name>', `session name, at most ${NAME_BYTES} bytes (default: the folder's name)`)
    .option('-m, --markers <list>', 'marker times, e.g. 0:30,4:10')
    .option('-t, --threads <n>', `engine threads, 1 to ${MAX_THREADS}`)
    .option('--dry-run', 'write nothing: show track → session channels, the files and sizes, and the free space')
    .option('--at-time-reference', "place each track at its bext time reference, relative to the earliest (default: every track starts at 0)")
    .addOption(progressOption())
    .option('--json', 'print what was written as JSON')
    .addHelpText('after', helpAfter([], [
      'mtsession build REC002 kick.wav snare.wav overheads.wav',
      'mtsession build REC002 stems --channels 32 --name "Friday gig" --markers 0:30,4:10',
      'mtsession build REC002 stems --dry-run',
    ]))
    .action((folder, tracks, opts) => buildCommand(io, outcome, folder, tracks, opts));
}

async function buildCommand(io, outcome, folder, tracks, opts) {
  const view = commandView(io, outcome, opts.progress);
  const notes = [];
  const markers = mergedMarkers(opts.markers, notes);
  printNotes(view, notes);
  const stems = expandStems(tracks);
  const result = await withProgress(io, view, ({ onProgress, signal }) => buildSession({
    folder, tracks: stems, channels: opts.channels === undefined ? undefined : Number(opts.channels), name: opts.name, markers, threads: opts.threads, dryRun: !!opts.dryRun, atTimeReference: !!opts.atTimeReference, onProgress, signal,
  }), { progress: !opts.dryRun });
  printWarnings(view, result.warnings);
  if (result.dryRun) {
    io.stdout.write(opts.json ? `${JSON.stringify(result, null, 2)}\n` : `${formatBuildPlan(result)}\n`);
    refusedPlan(outcome, result);
    return;
  }
  if (opts.json) {
    io.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
    return;
  }
  io.stdout.write(`Session ${result.folder}: ${result.channels} channels, ${result.sampleRate} Hz, ${formatTime(result.durationSeconds)}, ${result.fileCount} session file${result.fileCount === 1 ? '' : 's'}\n`);
  const rows = [['Channels', 'Track', 'Format']];
  for (const t of result.tracks) {
    const ch = t.firstChannel === t.lastChannel ? String(t.firstChannel) : `${t.firstChannel}-${t.lastChannel}`;
    rows.push([ch, t.path, `${t.bitsPerSample}-bit, ${t.channels === 1 ? 'mono' : t.channels === 2 ? 'stereo' : `${t.channels} channels`}, ${formatTime(t.frames / result.sampleRate)}`]);
  }
  io.stdout.write(`${table(rows).replace(/^/gm, '  ')}\n`);
}

/** The `verify` command. */
function defineVerifyCommand(program, io, outcome) {
  program
    .command('verify')
    .description('check a session as the recorder needs it: the log against the files, every header block and size; writes nothing')
    .argument('<session>', 'session folder')
    .option('--json', 'print the findings as JSON')
    .addHelpText('after', helpAfter([
      'Exit code: 0 the session is sound, 1 it has problems (listed), 2 usage error.',
    ], [
      'mtsession verify /media/card/REC001',
      'mtsession verify /media/card/REC001 --json',
    ]))
    .action((session, opts) => verifyCommand(io, outcome, session, opts));
}

async function verifyCommand(io, outcome, session, opts) {
  const check = await verifySession(session);
  if (opts.json) {
    io.stdout.write(`${JSON.stringify({ folder: check.folder, sound: check.sound, findings: check.findings, notes: check.notes }, null, 2)}\n`);
  } else {
    io.stdout.write(`${verifyText(check)}\n`);
    printNotes(progressView(io.stderr, 'none'), check.notes);
  }
  if (!check.sound) outcome.exitCode = EXIT_FAILURE;
}

/** The `repair` command. */
function defineRepairCommand(program, io, outcome) {
  program
    .command('repair')
    .description('make a cut-off session playable: a log that matches the files, the last file\'s header sizes set to the whole frames it holds')
    .argument('<session>', 'session folder')
    .option('--dry-run', 'show what would change; change nothing')
    .option('--undo', 'restore the session exactly as it was before the last repair, from its backup')
    .option('--json', 'print the changes as JSON')
    .addHelpText('after', helpAfter([
      'Before changing anything, repair saves every byte it will change in',
      `${BACKUP_NAME} in the session folder; repair --undo restores`,
      'them. No sample byte of a whole frame is changed. A session that cannot be',
      'repaired safely (a missing file, a file before the last that is not full,',
      'files of different formats) is refused. A repair that was stopped is',
      'finished by running repair again, or undone by repair --undo.',
    ], [
      'mtsession repair /media/card/REC001 --dry-run',
      'mtsession repair /media/card/REC001',
      'mtsession repair /media/card/REC001 --undo',
    ]))
    .action((session, opts) => repairCommand(io, outcome, session, opts));
}

async function repairCommand(io, outcome, session, opts) {
  if (opts.undo) {
    const r = await undoRepair(session, { dryRun: !!opts.dryRun });
    if (opts.json) io.stdout.write(`${JSON.stringify(r, null, 2)}\n`);
    else io.stdout.write([...(r.interrupted ? [`${r.folder}: ${r.interrupted}`] : []), `${r.folder}: ${opts.dryRun ? 'undo would' : 'undone:'}`, ...r.changes.map((c) => `  ${c}`)].join('\n') + '\n');
    printWarnings(progressView(io.stderr, 'none'), r.warnings || []);
    return;
  }
  const r = await repairSession(session, { dryRun: !!opts.dryRun });
  // The repair is done and durable here; a failing check of it is a failing check, not a failed repair.
  let after = null;
  let checkError = null;
  if (!r.sound && !r.dryRun) {
    try {
      after = await verifySession(r.folder);
    } catch (err) {
      if (!(err instanceof MtsError)) throw err;
      checkError = err;
    }
  }
  if (opts.json) {
    const checked = checkError ? { soundAfter: null, checkError: checkError.message } : { soundAfter: after ? after.sound : r.sound };
    io.stdout.write(`${JSON.stringify({ ...r, ...checked }, null, 2)}\n`);
  } else if (r.sound) {
    io.stdout.write(`${r.interrupted ? `${r.folder}: ${r.interrupted}\n` : ''}${r.folder}: the session is sound; nothing to repair\n`);
  } else {
    const lines = r.interrupted ? [`${r.folder}: ${r.interrupted}`] : [];
    if (!r.interrupted || r.findings.length > 0) lines.push(`${r.folder}: ${r.findings.length} problem${r.findings.length === 1 ? '' : 's'}`, ...r.findings.map((f) => `  - ${f.message}`));
    lines.push(r.dryRun ? 'Repair would (dry run: nothing was changed):' : 'Repaired:');
    lines.push(...r.changes.map((c) => `  ${c}`));
    if (r.backup) lines.push(`Backup of every changed byte: ${r.backup} (mtsession repair --undo restores them)`);
    if (after) lines.push(after.sound ? 'The session is sound now.' : `Still not sound:\n${after.findings.map((f) => `  - ${f.message}`).join('\n')}`);
    io.stdout.write(`${lines.join('\n')}\n`);
  }
  if (checkError) {
    io.stderr.write(`mtsession: the repair is complete, but checking the session after it failed: ${checkError.message}; run mtsession verify ${r.folder} to check it again\n`);
    outcome.exitCode = EXIT_FAILURE;
  }
  if (after && !after.sound) outcome.exitCode = EXIT_FAILURE;
}

/** The `clean` command. */
function defineCleanCommand(program, io) {
  program
    .command('clean')
    .description('tidy what interrupted commands left in a folder: finish their files\' publishing, remove their unfinished files')
    .argument('<folder>', 'a session folder or an output folder')
    .option('--json', 'print what was done as JSON')
    .addHelpText('after', helpAfter([
      'A build or an extraction killed outright (SIGKILL, a power cut) leaves a',
      'hidden folder .mts-unfinished-xxxxxx. If it was killed while it put its',
      'finished files in place, clean puts the rest in place (or, if a name has been',
      'taken meanwhile, takes them all back); otherwise it removes the unfinished',
      'files. Folders of commands that are still running are left alone. Nothing',
      'else in the folder is touched.',
    ], [
      'mtsession clean REC002',
      'mtsession clean REC001-tracks',
    ]))
    .action((folder, opts) => cleanCommand(io, folder, opts));
}

function cleanCommand(io, folder, opts) {
  const r = cleanFolder(folder);
  if (opts.json) {
    io.stdout.write(`${JSON.stringify(r, null, 2)}\n`);
    return;
  }
  const lines = [];
  if (r.finished.length) lines.push(`Finished putting in place: ${r.finished.length} file${r.finished.length === 1 ? '' : 's'}`, ...r.finished.map((f) => `  ${f}`));
  if (r.takenBack.length) lines.push(`Taken back (the folder is as it was before that run): ${r.takenBack.length} file${r.takenBack.length === 1 ? '' : 's'}`, ...r.takenBack.map((f) => `  ${f}`));
  if (r.removed.length) lines.push('Removed:', ...r.removed.map((f) => `  ${f}`));
  if (r.running.length) lines.push('Left alone (a command that is still running writes there):', ...r.running.map((f) => `  ${f}`));
  if (lines.length === 0) lines.push(`${r.folder}: nothing to clean`);
  io.stdout.write(`${lines.join('\n')}\n`);
  printWarnings(progressView(io.stderr, 'none'), r.warnings);
}

/** The `demo` command. */
function defineDemoCommand(program, io) {
  program
    .command('demo')
    .description('build a session from generated tone tracks, split it again and check every sample')
    .option('--dir <dir>', 'work in this (new or empty) folder instead of a new temporary one')
    .action((opts) => demoCommand(io, opts));
}

async function demoCommand(io, opts) {
  const result = await runDemo({ dir: opts.dir, print: (line) => io.stdout.write(`${line}\n`) });
  if (!result.ok) throw new MtsError('ERR_MTS_NATIVE', `the demo found differences: ${result.mismatches.join('; ')}`);
}

/**
 * The program with its commands; each command's options are declared in its
 * define…Command() and its work done in its …Command().
 * @param {{ exitCode: number, jsonRequested?: boolean, view?: object, failure?: string }} outcome a command that ends without an
 *   error but not with success sets outcome.exitCode (and outcome.failure, what it says); jsonRequested: --progress json was given
 */
function buildProgram(io, outcome = { exitCode: 0 }) {
  const program = new Command();
  program
    .name('mtsession')
    .description('Inspect, split and build multitrack sessions (SE_LOG.BIN + 00000001.WAV …).')
    .version(pkg.version, '-V, --version', 'print the version')
    .helpOption('-h, --help', 'show help')
    .helpCommand('help [command]', 'show help for a command')
    .showSuggestionAfterError(true)
    .exitOverride()
    .configureOutput({
      writeOut: (s) => io.stdout.write(s),
      writeErr: (s) => io.stderr.write(s),
      outputError: (s, write) => {
        const message = s.replace(/^error: /, '').replace(/\s*\n\s*/g, ' ').trim();
        // Asked for a JSON stream, a script gets its usage error as the stream's one line.
        write(outcome.jsonRequested ? `${JSON.stringify({ phase: 'failed', message, exitCode: EXIT_USAGE })}\n` : `mtsession: ${message}\n`);
      },
    });

  defineInfoCommand(program, io, outcome);
  defineExtractCommand(program, io, outcome);
  defineBuildCommand(program, io, outcome);
  defineVerifyCommand(program, io, outcome);
  defineRepairCommand(program, io, outcome);
  defineCleanCommand(program, io);
  defineDemoCommand(program, io);
  return program;
}

/**
 * The command's last line in a JSON progress stream: "done", or "failed"
 * with what a plain stream would have said; false when the stream is not
 * JSON and the caller says it as text.
 * @param {{ view?: import('./progress-view').ProgressView }} outcome
 */
function endView(outcome, how) {
  return outcome.view ? outcome.view.end(how) : false;
}

/**
 * Runs the command line; resolves with the exit code.
 * @param {string[]} argv arguments after the program name
 * @param {{ stdout: NodeJS.WritableStream & { isTTY?: boolean }, stderr: NodeJS.WritableStream & { isTTY?: boolean } }} [io]
 */
async function main(argv, io = { stdout: process.stdout, stderr: process.stderr }) {
  const outcome = { exitCode: 0, jsonRequested: argv.some((a, i) => a === '--progress=json' || (a === '--progress' && argv[i + 1] === 'json')) };
  const program = buildProgram(io, outcome);
  if (argv.length === 0) {
    program.outputHelp({ error: true });
    return EXIT_USAGE;
  }
  if (argv[0] === 'help' && argv.length > 1 && !program.commands.some((c) => c.name() === argv[1])) {
    io.stderr.write(`mtsession: unknown command '${argv[1]}'; the commands are ${program.commands.map((c) => c.name()).join(', ')}\n`);
    return EXIT_USAGE;
  }
  try {
    await program.parseAsync(argv, { from: 'user' });
    if (outcome.exitCode === 0) endView(outcome, { phase: 'done' });
    else if (outcome.failure && !endView(outcome, { phase: 'failed', message: outcome.failure, exitCode: outcome.exitCode })) io.stderr.write(`mtsession: ${outcome.failure}\n`);
    return outcome.exitCode;
  } catch (err) {
    if (err instanceof CommanderError) {
      // Help and version end with exit code 0; commander has already printed its error line.
      return err.exitCode === 0 ? 0 : EXIT_USAGE;
    }
    if (err instanceof MtsError) {
      const exitCode = err.usage ? EXIT_USAGE : EXIT_FAILURE;
      const message = err.namingOptions(flagName);
      if (!endView(outcome, { phase: 'failed', code: err.code, message, exitCode })) io.stderr.write(`mtsession: ${message}\n`);
      return exitCode;
    }
    const message = `unexpected error: ${err && err.message ? err.message : String(err)}`;
    if (!endView(outcome, { phase: 'failed', message, exitCode: EXIT_FAILURE })) {
      io.stderr.write(`mtsession: ${message}${process.env.MTS_DEBUG ? `\n${err && err.stack}` : ''}\n`);
    }
    return EXIT_FAILURE;
  }
}

module.exports = { main };
