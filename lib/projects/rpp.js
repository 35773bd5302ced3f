// A Reaper project (.RPP): line-based text, `<TAG args` opening a chunk and
// a line holding only `>` closing it. Times in seconds; one track per
// channel file with one item at the file's place in the recording, whose
// WAVE source is the file beside the project (a relative FILE is resolved
// against the project's folder); the session's markers as MARKER lines.
// The format has no escapes: a text is quoted with ", ' or a backtick,
// whichever it does not hold. A name holding all three has its backticks
// made ' (as Reaper itself does) and is then quoted with a backtick.
'use strict';
const { secondsText } = require('./text');

/** The project's header: the format's version 0.1, the writing version, a time stamp (none: 0). */
const PROJECT_HEADER = '<REAPER_PROJECT 0.1 "7.0" 0';
const PLACEHOLDER_TEMPO = 'TEMPO 120 4 4';

/**
 * A text as an RPP argument, and whether it had to be changed.
 * @param {string} text
 * @returns {{ quoted: string, changed: boolean }}
 */
function rppQuote(text) {
  for (const q of ['"', "'", '`']) {
    if (!text.includes(q)) return { quoted: `${q}${text}${q}`, changed: false };
  }
  return { quoted: `\`${text.replace(/`/g, "'")}\``, changed: true };
}

/**
 * The .RPP file's text, and the names that could not be written as they are.
 * @param {import('./model').ProjectModel} model
 * @returns {{ text: string, changedNames: string[] }}
 */
function rppFile(model) {
  const rate = model.sampleRate;
  const seconds = (frame) => secondsText(frame, rate);
  const changedNames = [];
  const q = (name) => {
    const { quoted, changed } = rppQuote(name);
    if (changed && !changedNames.includes(name)) changedNames.push(name);
    return quoted;
  };
  const lines = [PROJECT_HEADER, `  SAMPLERATE ${rate} 1 0`, `  ${PLACEHOLDER_TEMPO}`];
  model.markers.forEach((m, i) => lines.push(`  MARKER ${i + 1} ${seconds(m.frame)} ${q(m.name)} 0 0`));
  for (const t of model.tracks) {
    lines.push(
      '  <TRACK',
      `    NAME ${q(t.name)}`,
      `    NCHAN ${Math.max(2, t.channels)}`,
      '    <ITEM',
      `      POSITION ${seconds(t.timeReference)}`,
      `      LENGTH ${seconds(t.frames)}`,
      `      NAME ${q(t.name)}`,
      '      <SOURCE WAVE',
      `        FILE ${q(t.file)}`,
      '      >',
      '    >',
      '  >',
    );
  }
  lines.push('>', '');
  return { text: lines.join('\n'), changedNames };
}

module.exports = { rppFile, rppQuote };
