// What a build or an extraction will write, worked out before anything is
// written: the channel map, the window, the size of every file, the free
// space of the target's file system and what would make the job refuse.
// `dryRun` returns it as the result; a real run checks its free space.
'use strict';
const fs = require('node:fs');
const { freeSpace, noSpaceError } = require('./free-space');
const { BEXT_CHUNK_BYTES } = require('./bext');
const { HEADER_BYTES: CHANNEL_HEADER_BYTES } = require('./wav-header');

const SAMPLE_BYTES = 3;

/** Length of a finished channel file of `frames` samples: header, data, pad byte, bext chunk. */
function channelFileBytes(frames) {
  const dataBytes = frames * SAMPLE_BYTES;
  return CHANNEL_HEADER_BYTES + dataBytes + (dataBytes % 2) + BEXT_CHUNK_BYTES;
}

/**
 * The plan of an extraction.
 * @param {{ info: any, regions: any[], out: string, overwrite: boolean }} job
 */
function extractPlan({ info, regions, out, overwrite }) {
  const rate = info.sampleRate;
  const files = [];
  let bytesNeeded = 0;
  for (const r of regions) {
    for (const f of r.files) {
      const bytes = channelFileBytes(r.frames);
      // The engine writes whole seconds before an open end is trimmed.
      bytesNeeded += Math.max(bytes, CHANNEL_HEADER_BYTES + r.samples * SAMPLE_BYTES + BEXT_CHUNK_BYTES + 1);
      files.push({ region: r.index, channel: f.channel, path: f.path, frames: r.frames, bytes, exists: fs.existsSync(f.path) });
    }
  }
  const space = freeSpace(out);
  const plan = {
    dryRun: true,
    job: 'extract',
    session: info.folder,
    out,
    sampleRate: rate,
    overwrite,
    regions: regions.map((r) => ({ index: r.index, from: r.from, to: r.from + r.frames / rate, frames: r.frames, timeReference: r.from * rate, folder: r.folder })),
    files,
    bytesToWrite: files.reduce((n, f) => n + f.bytes, 0),
    bytesNeeded,
    freeBytes: space.freeBytes,
    where: space.where,
    existing: files.filter((f) => f.exists).map((f) => f.path),
    refusal: null,
  };
  plan.refusal = refusalOf(plan, overwrite);
  return plan;
}

/**
 * The plan of a build.
 * @param {{ folder: string, channels: number, sampleRate: number, frames: number, name: string, markers: number[], probes: any[], files: string[], fileSizes: number[], logPath: string, logBytes: number, holdsSession: boolean }} job
 */
function buildPlan(job) {
  let channel = 1;
  const tracks = job.probes.map((p) => {
    const t = { path: p.path, channels: p.channels, bitsPerSample: p.bitsPerSample, frames: p.frames, firstChannel: channel, lastChannel: channel + p.channels - 1 };
    channel += p.channels;
    return t;
  });
  const files = [{ path: job.logPath, bytes: job.logBytes }, ...job.files.map((f, i) => ({ path: f, bytes: job.fileSizes[i] }))];
  const bytesNeeded = files.reduce((n, f) => n + f.bytes, 0);
  const space = freeSpace(job.folder);
  const plan = {
    dryRun: true,
    job: 'build',
    folder: job.folder,
    channels: job.channels,
    sampleRate: job.sampleRate,
    frames: job.frames,
    durationSeconds: job.frames / job.sampleRate,
    name: job.name,
    markers: job.markers,
    tracks,
    files,
    bytesToWrite: bytesNeeded,
    bytesNeeded,
    freeBytes: space.freeBytes,
    where: space.where,
    existing: job.holdsSession ? [job.folder] : [],
    refusal: null,
  };
  plan.refusal = job.holdsSession ? `${job.folder} already holds a session; choose an empty folder` : refusalOf(plan, false);
  return plan;
}

function refusalOf(plan, overwrite) {
  if (plan.existing.length && !overwrite) return `${plan.existing[0]} already exists (--overwrite replaces the files this command writes)`;
  const err = noSpaceError(plan);
  return err ? err.message.replace(/; nothing was written$/, '') : null;
}

module.exports = { extractPlan, buildPlan, channelFileBytes };
