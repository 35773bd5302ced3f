// The sizes of the native engine's arguments that the JavaScript layer
// checks before it calls the engine, so that a path that would not fit is
// refused with a message that says why instead of failing inside the engine.
// The builder (lib/jobs/build.js) and the extractor (lib/jobs/extract.js) share these;
// limits only one of them has stay with it.
'use strict';
const { sessionFileName } = require('../formats/geometry');
const { numbers } = require('../common/engine-facts');

/**
 * The longest path in bytes, its terminating zero not counted, that each
 * system opens, and so the longest the engine takes: Linux's PATH_MAX less
 * its zero, macOS's, and on Windows 32,767 UTF-16 units at 3 bytes of UTF-8
 * each at most.
 */
const MAX_PATH_BYTES_BY_PLATFORM = {
  linux: numbers.linuxMaxPathBytes, darwin: numbers.macMaxPathBytes, win32: numbers.windowsMaxPathBytes,
};
/** The longest path of a file the engine writes on this system (Linux's limit elsewhere). */
const MAX_PATH_BYTES = MAX_PATH_BYTES_BY_PLATFORM[process.platform] ?? MAX_PATH_BYTES_BY_PLATFORM.linux;
/** The builder puts "/00000001.WAV" (or a later number, as long) after the folder it writes in. */
const MAX_FOLDER_BYTES = MAX_PATH_BYTES - Buffer.byteLength(`/${sessionFileName(1)}`);
/** The engine runs 1 to 64 worker threads per call. */
const MAX_THREADS = numbers.maxWorkers;
/** The largest signed 32-bit number: the log word and the builder's frame count are signed 32-bit fields. */
const INT32_MAX = 2 ** 31 - 1;

module.exports = { MAX_PATH_BYTES_BY_PLATFORM, MAX_PATH_BYTES, MAX_FOLDER_BYTES, MAX_THREADS, INT32_MAX };
