// What a build or an extraction will write, worked out before anything is
// written: the channel map, the window, the size of every file, the free
// space of the target's file system and what would make the job refuse.
// `dryRun` returns it as the result; a real run checks its free space.
'use strict';
const { freeSpace, noSpaceError } = require('../files/free-space');
const { option, optionText, renderText } = require('../common/errors');
const { lexists } = require('../files/staging');
const { channelFileBytes, engineFileBytesBound } = require('../formats/channel-file');

/**
 * The plan of an extraction.
 * @param {{ info: any, regions: import('./extract').Region[], out: string, overwrite: boolean }} job
 */
function extractPlan({ info, regions, out, overwrite }) {
  const rate = info.sampleRate;
  const files = [];
  let bytesNeeded = 0;
  for (const r of regions) {
    for (const f of r.files) {
      const bytes = channelFileBytes(r.keptFrames, f.layout);
      // The engine writes whole seconds before an open end is trimmed.
      bytesNeeded += Math.max(bytes, engineFileBytesBound(r.windowFrames, f.layout));
      files.push({ region: r.index, channel: f.channel, ...(f.right === undefined ? {} : { pair: [f.channel, f.right] }), ...(f.layout.rf64 ? { rf64: true } : {}), path: f.path, frames: r.keptFrames, bytes, exists: lexists(f.path) });
    }
    for (const p of r.projectFiles || []) {
      bytesNeeded += p.bytes.length;
      files.push({ region: r.index, project: p.format, path: p.path, bytes: p.bytes.length, exists: lexists(p.path) });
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
    regions: regions.map((r) => ({ index: r.index, name: r.name, from: r.startFrame / rate, to: (r.startFrame + r.keptFrames) / rate, frames: r.keptFrames, timeReference: r.startFrame, folder: r.folder })),
    files,
    bytesToWrite: files.reduce((n, f) => n + f.bytes, 0),
    bytesNeeded,
    freeBytes: space.freeBytes,
    where: space.where,
    existing: files.filter((f) => f.exists).map((f) => f.path),
    refusal: null,
  };
  setRefusal(plan, refusalOf(plan, overwrite));
  return plan;
}

/**
 * Which session channels each track takes: the tracks fill the channels in
 * order, from channel 1.
 * @param {import('./wav-probe').WavInfo[]} probes
 */
function trackChannelMap(probes, startFrames = []) {
  let channel = 1;
  return probes.map((p, i) => {
    const t = { path: p.path, channels: p.channels, bitsPerSample: p.bitsPerSample, format: p.format, frames: p.frames, startFrame: startFrames[i] || 0, firstChannel: channel, lastChannel: channel + p.channels - 1 };
    channel += p.channels;
    return t;
  });
}

/**
 * The plan of a build.
 * @param {{ folder: string, channels: number, sampleRate: number, frames: number, name: string, markers: number[], probes: any[], startFrames?: number[], files: string[], fileSizes: number[], logPath: string, logBytes: number, holdsSession: boolean }} job
 */
function buildPlan(job) {
  const tracks = trackChannelMap(job.probes, job.startFrames);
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
  setRefusal(plan, job.holdsSession ? `${job.folder} already holds a session; choose an empty folder` : refusalOf(plan, false));
  return plan;
}

/** Why a real run would be refused: a text or an optionText, or null. */
function refusalOf(plan, overwrite) {
  if (plan.existing.length && !overwrite) return optionText`${plan.existing[0]} already exists (${option('overwrite', true)} replaces the files this command writes)`;
  const err = noSpaceError(plan);
  return err ? err.message.replace(/; nothing was written$/, '') : null;
}

/**
 * Sets the plan's `refusal` (a text or an optionText, or null) as the text
 * the library says, and keeps it, not enumerated, for refusalNaming().
 */
function setRefusal(plan, refusal) {
  plan.refusal = refusal === null ? null : typeof refusal === 'string' ? refusal : renderText(refusal);
  Object.defineProperty(plan, REFUSAL, { value: refusal, enumerable: false });
}

const REFUSAL = Symbol('refusal');

/** The plan with `more` fields, its refusal kept for refusalNaming(). */
function withFields(plan, more) {
  const out = { ...plan, ...more };
  Object.defineProperty(out, REFUSAL, { value: plan[REFUSAL], enumerable: false });
  return out;
}

/** A plan's refusal with each option it names as `nameOf(name, value)` gives it (the CLI: its flags). */
function refusalNaming(plan, nameOf) {
  const refusal = plan[REFUSAL];
  return refusal === undefined || refusal === null || typeof refusal === 'string' ? plan.refusal : renderText(refusal, nameOf);
}

module.exports = { extractPlan, buildPlan, trackChannelMap, refusalNaming, withFields };
