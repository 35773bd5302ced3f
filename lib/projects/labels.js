// An Audacity label track (File → Import → Labels): one line per marker,
// `start<TAB>end<TAB>label`, seconds with six decimals, start = end for a
// point. Audacity places an imported track at 0 (it does not read the bext
// time reference), so the times count from the tracks' first sample, where
// the other projects use the recording's time. A tab in a name would start
// a new field, so it becomes a space.
'use strict';
const { labelSecondsText } = require('./text');

/**
 * The labels file's text.
 * @param {import('./model').ProjectModel} model
 */
function labelsFile(model) {
  return model.markers.map((m) => {
    const t = labelSecondsText(m.frame - model.start, model.sampleRate);
    return `${t}\t${t}\t${m.name.replace(/\t/g, ' ')}\n`;
  }).join('');
}

module.exports = { labelsFile };
