// A node:test reporter for scripts/coverage.js: writes the per-file coverage
// summary that the run reports (--experimental-test-coverage) as JSON, and
// nothing else.
'use strict';

module.exports = async function* coverageReporter(source) {
  const files = [];
  for await (const event of source) {
    if (event.type === 'test:coverage') files.push(...event.data.summary.files);
  }
  yield `${JSON.stringify(files)}\n`;
};
