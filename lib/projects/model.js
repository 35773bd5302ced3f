// What every project file of one region says, worked out once from an
// extraction's result: the project's name and rate, one track per channel
// file (its name from the track sheet, its file relative to the project's
// folder, its place in the recording and its length in samples) and the
// session's markers that fall in the region, at their exact sample. The
// writers (dawproject.js, rpp.js, labels.js) only lay this out.
'use strict';
const path = require('node:path');
const { cleanName } = require('../jobs/track-names');
const { projectName } = require('./text');
const { invalidArg } = require('../common/errors');

/**
 * @typedef {object} ProjectTrack
 * @property {string} name the track's name as the track sheet gives it
 * @property {number} channel the session channel it comes from
 * @property {number} channels 1 (mono), or 2 for a pair
 * @property {string} file its path relative to the project's folder, with forward slashes
 * @property {number} timeReference its first sample's position in the recording
 * @property {number} frames its length in samples
 */

/**
 * @typedef {object} ProjectModel
 * @property {string} name the project's name (the region's name, or the session's)
 * @property {string} baseName the project files' name: `name` made a safe file name
 * @property {string} folder where the project files go: the region's folder
 * @property {number} sampleRate
 * @property {number} start the region's first sample in the recording, where its tracks start
 * @property {ProjectTrack[]} tracks
 * @property {{ name: string, frame: number }[]} markers
 */

/**
 * The name of a track whose file was not named by the extraction: the file
 * name without its channel number and extension ("03 Snare.wav" → "Snare",
 * "Channel-3.WAV" → "Channel 3").
 */
function nameFromFile(file) {
  const base = path.basename(file).replace(/\.wav$/i, '');
  const engine = /^Channel-(\d+)$/.exec(base);
  return engine ? `Channel ${engine[1]}` : base.replace(/^\d+ /, '');
}

/** The session's name, or its folder's when the log has none. */
function sessionName(info) {
  const name = info && typeof info.name === 'string' ? info.name.trim() : '';
  if (name !== '') return name;
  return info && typeof info.folder === 'string' ? path.basename(info.folder) : 'session';
}

/**
 * One model per region of an extraction's result.
 * @param {any} result what extract() resolved with
 * @returns {ProjectModel[]}
 */
function projectModels(result) {
  if (!result || !Array.isArray(result.regions) || !Number.isInteger(result.sampleRate)) {
    throw invalidArg('extractResult must be what extract() resolved with (its regions and sampleRate)');
  }
  const rate = result.sampleRate;
  const markers = (result.session && Array.isArray(result.session.markers)) ? result.session.markers : [];
  // A named region's marker is the one at its first sample.
  const namedStarts = new Map(result.regions.filter((r) => r.name).map((r) => [r.timeReference === undefined ? r.from * rate : r.timeReference, r.name]));
  return result.regions.map((r) => {
    const start = r.timeReference === undefined ? r.from * rate : r.timeReference;
    const end = start + r.frames;
    const name = projectName(r.name || sessionName(result.session));
    return {
      name,
      baseName: cleanName(name) || 'session',
      folder: r.folder,
      sampleRate: rate,
      start,
      tracks: r.files.map((f) => ({
        name: projectName(f.name || nameFromFile(f.path)),
        channel: f.channel,
        channels: f.channels || 1,
        file: path.relative(r.folder, f.path).split(path.sep).join('/'),
        timeReference: f.timeReference === undefined ? start : f.timeReference,
        frames: f.frames,
      })),
      markers: markers
        .filter((m) => m.frame >= start && m.frame < end)
        .map((m) => ({ name: projectName(namedStarts.get(m.frame) || `Marker ${m.index}`), frame: m.frame })),
    };
  });
}

module.exports = { projectModels, nameFromFile, sessionName };
