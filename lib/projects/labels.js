// An Audacity label track (File → Import → Labels): one line per marker,
// `start<TAB>end<TAB>label`, seconds with six decimals, start = end for a
// point. A tab in a name would start a new field, so it becomes a space.
'use strict';
const { labelSecondsText } = require('./text');

/**
 * The labels file's text.
 * @param {import('./model').ProjectModel} model
 */
function labelsFile(model) {
  return model.markers.map((m) => {
    const t = labelSecondsText(m.frame, model.sampleRate);
    return `${t}\t${t}\t${m.name.replace(/\t/g, ' ')}\n`;
  }).join('');
}

module.exports = { labelsFile };
