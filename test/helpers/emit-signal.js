// Where a test cannot send a signal to a child process (on Windows a kill
// ends it at once), the CLI is started with this file preloaded (node
// --require): once the engine writes below $MTS_TEST_SIGNAL_WHEN, or (with
// $MTS_TEST_SIGNAL_WHEN=stderr) once the command has written its first line
// to stderr, the process gets $MTS_TEST_SIGNAL the way Node.js hands a
// console Ctrl-C, Ctrl-Break or close to its listeners. Also exports the
// check of "the engine writes".
'use strict';
const fs = require('node:fs');
const path = require('node:path');

/** Whether a file exists anywhere below `folder`: the command's engine has started writing. */
function engineWriting(folder) {
  let entries;
  try {
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return false;
  }
  return entries.some((e) => (e.isDirectory() ? engineWriting(path.join(folder, e.name)) : true));
}

const signal = process.env.MTS_TEST_SIGNAL;
const watched = process.env.MTS_TEST_SIGNAL_WHEN;
if (signal && watched === 'stderr') {
  const write = process.stderr.write.bind(process.stderr);
  process.stderr.write = (...args) => {
    process.stderr.write = write;
    const written = write(...args);
    process.emit(signal, signal);
    return written;
  };
} else if (signal && watched) {
  const poll = setInterval(() => {
    if (!engineWriting(watched)) return;
    clearInterval(poll);
    process.emit(signal, signal);
  }, 5);
  poll.unref();
}

module.exports = { engineWriting };
