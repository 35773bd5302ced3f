// A seam for tests: awaited when a job's engine (an add-on call, or the
// workers of a level scan) has done all its work, before the job goes on,
// so that a test can have a signal arrive exactly then, however fast the
// engine was (test/helpers/signal-at-engine-end.js). Nothing waits unless a
// test sets the hook.
'use strict';

let atEngineEnd = null;

/** Sets the hook (`fn({ signal })`, awaited), or clears it. */
function setAtEngineEndForTesting(fn) {
  atEngineEnd = fn || null;
}

/**
 * Resolves once the test's hook has run; at once when none is set.
 * @param {{ signal?: AbortSignal }} job
 */
async function engineEnded(job) {
  if (atEngineEnd) await atEngineEnd(job);
}

module.exports = { setAtEngineEndForTesting, engineEnded };
