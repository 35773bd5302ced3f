// mtsession: build and split multitrack sessions (SE_LOG.BIN + numbered
// multichannel WAV files). The public API; see README.md and index.d.ts.
'use strict';
const { buildSession } = require('./lib/jobs/build');
const { extract } = require('./lib/jobs/extract');
const { writeProjects } = require('./lib/projects');
const { readSessionLog, decodeSessionLog } = require('./lib/formats/session-log');
const { scanLevels } = require('./lib/jobs/levels');
const { readTrackSheet } = require('./lib/jobs/track-names');
const { verifySession } = require('./lib/jobs/verify');
const { repairSession, undoRepair } = require('./lib/jobs/repair');
const { cleanFolder } = require('./lib/files/clean');
const { probeWav } = require('./lib/formats/wav-probe');
const { sessionGeometry } = require('./lib/formats/geometry');
const { parseTime, parseChannels } = require('./lib/common/parse');
const { MtsError, CODES } = require('./lib/common/errors');
const { native } = require('./lib/engine/native');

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
