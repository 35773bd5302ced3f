// mtsession: build and split multitrack sessions (SE_LOG.BIN + numbered
// multichannel WAV files). The public API; see README.md and index.d.ts.
'use strict';
const { buildSession } = require('./lib/build');
const { extract } = require('./lib/extract');
const { writeProjects } = require('./lib/projects');
const { readSessionLog, decodeSessionLog } = require('./lib/session-log');
const { scanLevels } = require('./lib/levels');
const { readTrackSheet } = require('./lib/track-names');
const { verifySession } = require('./lib/verify');
const { repairSession, undoRepair } = require('./lib/repair');
const { cleanFolder } = require('./lib/clean');
const { probeWav } = require('./lib/wav-probe');
const { sessionGeometry } = require('./lib/geometry');
const { parseTime, parseChannels } = require('./lib/parse');
const { MtsError, CODES } = require('./lib/errors');
const { native } = require('./lib/native');

module.exports = {
  buildSession,
  extract,
  writeProjects,
  readSessionLog,
  decodeSessionLog,
  scanLevels,
  readTrackSheet,
  verifySession,
  repairSession,
  undoRepair,
  cleanFolder,
  probeWav,
  sessionGeometry,
  parseTime,
  parseChannels,
  MtsError,
  errorCodes: CODES,
  native,
};
