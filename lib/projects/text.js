// Names and times as the project files write them. A name keeps every
// character a DAW can show, tab included; other control characters (line
// breaks above all, which would end an RPP line or a label) are removed.
// A time is a sample position written as seconds in the shortest text that
// reads back as the same double, so Math.round(seconds × rate) is the
// sample again; labels take six decimals, which round back to the sample at
// any rate below 1 MHz.
'use strict';

/** C0 control characters but tab, DEL, and the two non-characters XML forbids. */
const CONTROL = /[\u0000-\u0008\u000a-\u001f\u007f\ufffe\uffff]/g;

/** A name for a project file: control characters but tab removed. */
function projectName(name) {
  return String(name).normalize('NFC').replace(CONTROL, '');
}

/**
 * Seconds of a sample position, as text: the shortest decimal that reads
 * back as frame / rate (never an exponent: positions are 0 or at least
 * 1 / rate, and JavaScript writes exponents only below 1e-6).
 */
function secondsText(frame, rate) {
  if (!Number.isSafeInteger(frame) || frame < 0) throw new RangeError(`a sample position must be a whole number ≥ 0 (got ${frame})`);
  return String(frame / rate);
}

/** Seconds with six decimals, as Audacity's labels have them. */
function labelSecondsText(frame, rate) {
  if (!Number.isSafeInteger(frame) || frame < 0) throw new RangeError(`a sample position must be a whole number ≥ 0 (got ${frame})`);
  return (frame / rate).toFixed(6);
}

module.exports = { projectName, secondsText, labelSecondsText };
