// The fixed sizes of the native engine's arguments that the JavaScript layer
// checks before it calls the engine, so that a path or a list that would not
// fit is refused with a message that says why instead of failing inside the
// engine. The builder (lib/build.js) and the extractor (lib/extract.js) share
// these; limits only one of them has stay with it.
'use strict';
const { sessionFileName } = require('./geometry');

/** The engine keeps every file name it composes in a buffer of 128 bytes, terminating zero included. */
const PATH_BUFFER_BYTES = 128;
/** The longest path of a file the engine writes: the buffer less its terminating zero. */
const MAX_PATH_BYTES = PATH_BUFFER_BYTES - 1;
/** The builder puts "/00000001.WAV" (or a later number, as long) after the folder it writes in. */
const MAX_FOLDER_BYTES = MAX_PATH_BYTES - Buffer.byteLength(`/${sessionFileName(1)}`);
/** A list of paths (JSON) is read into a buffer of 10,000 bytes, terminating zero included. */
const LIST_BUFFER_BYTES = 10000;
const MAX_LIST_BYTES = LIST_BUFFER_BYTES - 1;
/** The engine runs 1 to 64 worker threads per call. */
const MAX_THREADS = 64;
/** The largest signed 32-bit number: the log word and the builder's frame count are signed 32-bit fields. */
const INT32_MAX = 2 ** 31 - 1;

module.exports = { PATH_BUFFER_BYTES, MAX_PATH_BYTES, MAX_FOLDER_BYTES, LIST_BUFFER_BYTES, MAX_LIST_BYTES, MAX_THREADS, INT32_MAX };
