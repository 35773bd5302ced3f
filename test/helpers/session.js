// Sessions for the extractor's tests: input tracks with known samples, built
// into a session by the builder add-on, and what each session channel must
// come out as when it is extracted.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { tmpDir, loadAddon, testSample, writeWav } = require('./fixtures.js');

/** "%s/%08X.WAV": session file `n` (from 1) of `folder`. */
function sessionFile(folder, n) {
  return path.join(folder, `${n.toString(16).toUpperCase().padStart(8, '0')}.WAV`);
}

/**
 * Writes the tracks ({ channels, bits }) as WAV files and builds a one-file
 * session of `channels` channels and `frames` frames from them, the tracks'
 * channels filling the session channels in order.
 * Returns { folder, files, rate, channels, frames, tracks, expected }.
 */
function buildTestSession(t, { channels, frames, tracks, rate = 8000, threads = 3, folderName = 'session' }) {
  const dir = tmpDir(t, 'mts-extract-');
  const folder = path.join(dir, folderName);
  fs.mkdirSync(folder);
  const written = tracks.map((track, j) => ({
    ...track,
    ...writeWav(path.join(dir, `track${j}.wav`), {
      channels: track.channels,
      bits: track.bits,
      rate,
      frames,
      sampleFn: (c, f) => testSample(j, c, f, track.bits),
    }),
  }));
  const { buildSession } = loadAddon('buildsession');
  buildSession(rate, folder, 0, channels, 1, 0, 'extract-test', '[]', '[]', threads, frames,
    JSON.stringify(written.map((w) => w.path)), JSON.stringify(written.map((w) => w.dataOffset)),
    JSON.stringify(written.map((w) => w.channels)), JSON.stringify(written.map((w) => w.bits / 8)));
  const session = { dir, folder, files: [sessionFile(folder, 1)], rate, channels, frames, tracks: written };
  session.expected = (channel, startFrame, frameCount) => expectedChannel(session, channel, startFrame, frameCount);
  return session;
}

/**
 * The 24-bit samples that session channel `channel` (from 0) must give over
 * frames startFrame to startFrame + frameCount - 1, taken from the bytes of
 * the input track it came from: a 24-bit sample as it stands, a 16-bit one
 * with a zero low byte, a 32-bit one without its low byte; zeros for a
 * channel no track fills and for frames past the recording.
 */
function expectedChannel(session, channel, startFrame, frameCount) {
  const out = Buffer.alloc(3 * frameCount);
  let first = 0;
  const track = session.tracks.find((tr) => {
    if (channel < first + tr.channels) return true;
    first += tr.channels;
    return false;
  });
  if (!track) return out;
  const width = track.bits / 8;
  for (let i = 0; i < frameCount; i++) {
    const f = startFrame + i;
    if (f >= session.frames) break;
    const at = (f * track.channels + (channel - first)) * width;
    const top = track.data.subarray(at + width - Math.min(width, 3), at + width);
    top.copy(out, 3 * i + 3 - top.length);
  }
  return out;
}

/** The eight positional arguments of extract from named ones. */
function extractArgs(o) {
  return [
    o.sample_rate ?? 8000,
    o.session_ch ?? 8,
    o.threads ?? 3,
    o.session_files ?? JSON.stringify(o.files ?? []),
    o.out_files ?? JSON.stringify(o.prefix === undefined ? [] : [o.prefix]),
    o.mono_stereo ?? 0,
    o.time_limit ?? JSON.stringify(o.window ?? [0, 1]),
    o.selected_ch ?? JSON.stringify(o.selection ?? []),
  ];
}

/** The path of channel `number` (from 1) for `prefix`. */
function channelFile(prefix, number) {
  return `${prefix}Channel-${number}.WAV`;
}

module.exports = { sessionFile, buildTestSession, expectedChannel, extractArgs, channelFile };
