// Preloaded into the CLI by the signal tests (node --require): when the
// job's engine has done all its work (the add-on call returned, or the level
// scan's workers read the last piece), the process gets $MTS_TEST_SIGNAL,
// and the job goes on only once the signal has reached it. So the command is
// cancelled at that point every time, however fast the engine was. On
// Windows, where a process cannot signal itself, the signal goes to the
// listeners the way Node.js hands them a console Ctrl-C, Ctrl-Break or close.
'use strict';
const { setAtEngineEndForTesting } = require('../../lib/engine/job-hooks');

const signalName = process.env.MTS_TEST_SIGNAL;
let sent = false;

setAtEngineEndForTesting(async ({ signal }) => {
  if (sent || !signalName || !signal) return;
  sent = true;
  const aborted = new Promise((resolve) => {
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', resolve, { once: true });
  });
  // A signal listener does not keep the event loop alive; this does until the signal is in.
  const alive = setInterval(() => {}, 1 << 30);
  if (process.platform === 'win32') process.emit(signalName, signalName);
  else process.kill(process.pid, signalName);
  await aborted;
  clearInterval(alive);
});
