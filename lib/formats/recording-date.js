// When a session was recorded, as its files give it. Session files hold no
// date, so it comes from the file system: a recorder writes each session
// file as it records, so the file's modification time is when its last
// frame was recorded, and the first file's time less the audio up to its
// end is when the recording began. (Creation times are no better: Linux
// does not report a FAT card's, and a copy gets new ones; the log is written
// when the recording stops.) A copy that did not keep modification times
// gives the time of the copy. The date and time are written as local time,
// as the bext chunk has them and as a FAT card stores them.
'use strict';
const fs = require('node:fs');

/**
 * The start of the recording, or null when no session file can be stat'ed.
 * @param {{ sampleRate: number, files: { path: string, exists?: boolean, startFrame?: number, frames?: number }[] }} info
 * @returns {Date|null}
 */
function recordingStart(info) {
  for (const f of info.files || []) {
    if (f.exists === false || !Number.isFinite(f.frames) || !Number.isFinite(f.startFrame)) continue;
    let mtimeMs;
    try {
      mtimeMs = fs.statSync(f.path).mtimeMs;
    } catch {
      continue;
    }
    return new Date(Math.round(mtimeMs - ((f.startFrame + f.frames) / info.sampleRate) * 1000));
  }
  return null;
}

/** A date as bext's OriginationDate ("yyyy-mm-dd") and OriginationTime ("hh:mm:ss"), local time, to the nearest second; empty for none. */
function originationFields(at) {
  if (!at) return { originationDate: '', originationTime: '' };
  const date = new Date(Math.round(at.getTime() / 1000) * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return {
    originationDate: `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`,
    originationTime: `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`,
  };
}

module.exports = { recordingStart, originationFields };
