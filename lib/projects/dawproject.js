// A DAWproject file (.dawproject): project.xml and metadata.xml in a stored
// zip. Everything is in seconds: the arrangement's root Lanes says so and
// its clips inherit it; Markers inherit nothing and say it themselves. One
// track per channel file, routed to a master track named "Master" (what
// importers expect), holding one clip at the file's place in the recording
// whose Audio references the file beside the project (relative, forward
// slashes, external). The tempo is required in bpm even though no time is
// in beats; 120 is a placeholder. Markers are left out when there are none
// (the schema wants at least one Marker in a Markers).
'use strict';
const { xmlDocument } = require('./xml');
const { zipStored } = require('./zip');
const { secondsText } = require('./text');
const { version } = require('../../package.json');

const FORMAT_VERSION = '1.0';
const PLACEHOLDER_TEMPO_BPM = 120;

/**
 * The project.xml document of a model.
 * @param {import('./model').ProjectModel} model
 * @returns {Buffer}
 */
function projectXml(model) {
  const rate = model.sampleRate;
  const seconds = (frame) => secondsText(frame, rate);
  // ids are xs:ID: unique, and none starts with a digit.
  const trackElements = model.tracks.map((t, i) => ['Track', { id: `track${i + 1}`, name: t.name, contentType: 'audio', loaded: 'true' },
    ['Channel', { id: `channel${i + 1}`, role: 'regular', audioChannels: t.channels, destination: 'master', solo: 'false' },
      ['Mute', { id: `mute${i + 1}`, value: 'false' }],
      ['Pan', { id: `pan${i + 1}`, unit: 'normalized', min: 0, max: 1, value: 0.5 }],
      ['Volume', { id: `volume${i + 1}`, unit: 'linear', min: 0, max: 2, value: 1 }]]]);
  const masterTrack = ['Track', { id: 'masterTrack', name: 'Master', contentType: 'audio', loaded: 'true' },
    ['Channel', { id: 'master', role: 'master', audioChannels: 2, solo: 'false' },
      ['Mute', { id: 'masterMute', value: 'false' }],
      ['Pan', { id: 'masterPan', unit: 'normalized', min: 0, max: 1, value: 0.5 }],
      ['Volume', { id: 'masterVolume', unit: 'linear', min: 0, max: 2, value: 1 }]]];
  const trackLanes = model.tracks.map((t, i) => ['Lanes', { id: `lanes${i + 1}`, track: `track${i + 1}` },
    ['Clips', { id: `clips${i + 1}` },
      ['Clip', { name: t.name, time: seconds(t.timeReference), duration: seconds(t.frames), playStart: 0 },
        ['Audio', { id: `audio${i + 1}`, channels: t.channels, sampleRate: rate, duration: seconds(t.frames) },
          ['File', { path: t.file, external: 'true' }]]]]]);
  const markers = model.markers.length === 0 ? [] : [['Markers', { id: 'markers', timeUnit: 'seconds' },
    ...model.markers.map((m) => ['Marker', { name: m.name, time: seconds(m.frame) }])]];
  return xmlDocument(['Project', { version: FORMAT_VERSION },
    ['Application', { name: 'mtsession', version }],
    ['Transport', {},
      ['Tempo', { id: 'tempo', unit: 'bpm', value: PLACEHOLDER_TEMPO_BPM }],
      ['TimeSignature', { id: 'timeSignature', numerator: 4, denominator: 4 }]],
    ['Structure', {}, ...trackElements, masterTrack],
    ['Arrangement', { id: 'arrangement' },
      ['Lanes', { id: 'arrangementLanes', timeUnit: 'seconds' }, ...trackLanes],
      ...markers]]);
}

/** The metadata.xml document: the project's name as its title. */
function metadataXml(model) {
  return xmlDocument(['MetaData', {}, ['Title', {}, model.name], ['Comment', {}, 'Tracks extracted by mtsession']]);
}

/**
 * The .dawproject file's bytes.
 * @param {import('./model').ProjectModel} model
 * @param {{ date?: Date }} [options] the zip entries' time
 */
function dawprojectFile(model, options = {}) {
  return zipStored([
    { name: 'project.xml', data: projectXml(model) },
    { name: 'metadata.xml', data: metadataXml(model) },
  ], options);
}

module.exports = { dawprojectFile, projectXml, metadataXml };
