// Project files beside the channel files, so that a DAW opens the tracks in
// place: a DAWproject (.dawproject), a Reaper project (.RPP) and an Audacity
// label file of the markers, one set per region folder. projectFiles() makes
// their bytes (extract() writes them into a region's staging folder and
// publishes them with the channel files); writeProjects() does the same for
// the result of an extraction that ran earlier.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { MtsError, invalidArg } = require('../common/errors');
const { createStage, removeStageAfterFailure, lexists } = require('../files/staging');
const { publishStage, publishIoError } = require('../files/publish');
const { OPTIONS, readOptions, readArgument, kinds } = require('../common/options');
const { lockForOverwrite } = require('../files/overwrite');
const { projectModels } = require('./model');
const { dawprojectFile } = require('./dawproject');
const { rppFile } = require('./rpp');
const { labelsFile } = require('./labels');

/** Each format: its file's name from the project's base name, and its bytes with the names it had to change. */
const FORMATS = {
  dawproject: {
    fileName: (base) => `${base}.dawproject`,
    make: (model, { date }) => ({ bytes: dawprojectFile(model, { date }), changedNames: [] }),
  },
  reaper: {
    fileName: (base) => `${base}.RPP`,
    make: (model) => {
      const { text, changedNames } = rppFile(model);
      return { bytes: Buffer.from(text, 'utf8'), changedNames };
    },
  },
  labels: {
    fileName: (base) => `${base} markers.txt`,
    make: (model) => ({ bytes: Buffer.from(labelsFile(model), 'utf8'), changedNames: [] }),
  },
};
const FORMAT_NAMES = Object.keys(FORMATS);

/**
 * The formats asked for: "dawproject,reaper", ["labels"], "all".
 * @param {string|string[]} value
 * @returns {string[]} in the order of FORMAT_NAMES
 */
function parseProjectFormats(value) {
  const list = (Array.isArray(value) ? value : String(value).split(',')).map((s) => String(s).trim().toLowerCase()).filter((s) => s !== '');
  if (list.length === 0) throw invalidArg(`project: no format given; choose from ${FORMAT_NAMES.join(', ')} or all`);
  if (list.includes('all')) return [...FORMAT_NAMES];
  const unknown = list.find((s) => !FORMATS[s]);
  if (unknown) throw invalidArg(`project: unknown format "${unknown}"; choose from ${FORMAT_NAMES.join(', ')} or all`);
  return FORMAT_NAMES.filter((f) => list.includes(f));
}

/**
 * The project files of every region of an extraction's result.
 * @param {any} result what extract() resolved with
 * @param {string[]} formats from parseProjectFormats()
 * @param {{ date?: Date }} [options] `date`: the time of the zip entries
 * @returns {{ files: { region: number, format: string, name: string, path: string, bytes: Buffer }[], warnings: string[] }}
 */
function projectFiles(result, formats, { date } = {}) {
  const files = [];
  const changed = new Set();
  projectModels(result).forEach((model, i) => {
    for (const format of formats) {
      const { bytes, changedNames } = FORMATS[format].make(model, { date });
      changedNames.forEach((n) => changed.add(n));
      const name = FORMATS[format].fileName(model.baseName);
      files.push({ region: result.regions[i].index, format, name, path: path.join(model.folder, name), bytes });
    }
  });
  const warnings = [...changed].map((n) => `the name "${n}" holds ", ' and \` and cannot be quoted in a Reaper project as it is; its backticks are written as '`);
  return { files, warnings };
}

/**
 * Writes the project files of an extraction that ran earlier into its
 * region folders: staged in one staging folder in the output folder and
 * published all or none (lib/files/publish.js), never replacing a file unless
 * `overwrite`.
 * @param {any} extractResult what extract() resolved with
 * @param {string|string[]} formats "dawproject", "reaper", "labels", a list of them or "all"
 * @param {{ overwrite?: boolean, dryRun?: boolean, date?: Date }} [options]
 */
async function writeProjects(extractResult, formats, options = {}) {
  const result = readArgument(extractResult, kinds.data, 'extractResult');
  const chosen = parseProjectFormats(readArgument(formats, kinds.textOrList, 'formats'));
  const opts = readOptions(options, OPTIONS.writeProjects);
  const { files, warnings } = projectFiles(result, chosen, { date: opts.date });
  const listed = files.map(({ region, format, path: p, bytes }) => ({ region, format, path: p, bytes: bytes.length, exists: lexists(p) }));
  if (opts.dryRun) return { dryRun: true, files: listed, warnings };
  const overwrite = opts.overwrite === true;
  const taken = overwrite ? undefined : listed.find((f) => f.exists);
  if (taken) throw existsError(taken.path);
  const out = typeof result.out === 'string' ? result.out : path.dirname(files[0].path);
  let stage = null;
  let unlock = () => {};
  try {
    if (overwrite) unlock = lockForOverwrite(out);
    stage = createStage(out, (err) => publishIoError(err, 'cannot write project file'));
    const moves = files.map((f) => ({ from: stageProjectFile(stage, out, f), to: f.path }));
    warnings.push(...publishStage(stage, moves, { replace: overwrite }));
  } catch (err) {
    const failure = err instanceof MtsError ? err
      : err.code === 'EEXIST' ? existsError(err.target || err.path) : publishIoError(err, 'cannot write project file');
    throw removeStageAfterFailure(stage, failure);
  } finally {
    unlock();
  }
  return { files: listed.map(({ exists, ...f }) => ({ ...f, replaced: exists })), warnings };
}

/**
 * Writes one project file in a staging folder, in the subfolder that
 * stands for its region's folder (as extract() stages channel files);
 * returns its staged path.
 * @param {string} stage the call's staging folder, inside `out`
 * @param {string} out the folder that holds the region folders
 * @param {{ path: string, name: string, bytes: Buffer }} file
 */
function stageProjectFile(stage, out, file) {
  const where = path.join(stage, path.relative(out, path.dirname(file.path)));
  fs.mkdirSync(where, { recursive: true });
  const staged = path.join(where, file.name);
  fs.writeFileSync(staged, file.bytes, { flag: 'wx' });
  return staged;
}

function existsError(p) {
  return new MtsError('ERR_MTS_EXISTS', `${p} already exists; nothing was written (overwrite replaces it)`, { path: p });
}

module.exports = { writeProjects, projectFiles, stageProjectFile, parseProjectFormats, PROJECT_FORMATS: FORMAT_NAMES };
