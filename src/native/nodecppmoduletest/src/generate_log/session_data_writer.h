// The session data writer `generateSessionFileV2`: worker threads started
// once per call take the session's chunks of blocks in order from a counter
// they share, read their part of every input, interleave it and write the
// blocks at their places in the session files, with no hand-off between
// threads. Together they read each input front to back, and each input's
// next window is asked of the kernel ahead of the reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "read_turns.h"
#include "engine_control.h"
#include "interleave_worker.h"
#include "positional_io.h"
#include "session_format.h"
#include "worker_batch.h"
#include "write_behind.h"

namespace mts {
namespace builder {

constexpr uint64_t kNoBlock = UINT64_MAX;

// One input track, opened for reading.
struct InputTrack {
  std::string path;
  FileDescriptor fd;
  uint64_t start = 0;         // byte offset of its sample data
  uint64_t dataBytes = 0;     // bytes read from `start` on; past them the track is silence
  bool scanMarkers = false;   // where its data ends is unknown, so trailing chunks are looked for
  // Its header gives dataBytes: the file held them when it was opened, and
  // a read that ends before them is an error. Otherwise dataBytes is what
  // the file held then and it is read up to its end, whatever that is.
  bool sized = false;
  uint64_t clearFromBlock = kNoBlock;  // from this block on, its scanned slices are silence
};

// One session file, created with its header block.
struct SessionOutput {
  std::string path;
  FileDescriptor fd;
};

// Everything one call of the writer works on. The workers only read it,
// apart from the stop flag.
struct SessionWrite {
  InputTrack* inputs = nullptr;
  int32_t n_in_files = 0;
  const uint32_t* in_ch = nullptr;
  const uint32_t* in_width = nullptr;
  const uint32_t* in_format = nullptr;  // each input's kind; none: all integer
  // Each input's first session frame: silence before it (none: all start at
  // frame 0). Only inputs whose data end is known start later.
  const uint32_t* start_frames = nullptr;
  int32_t s_channels = 8;
  int32_t threads = 1;  // the call's `threads`: the most workers, and the round the trailing-chunk scan counts in
  SessionOutput* files = nullptr;
  int32_t n_files = 0;
  uint64_t last_blocks = 0;
  uint64_t fileBlocks = kFullFileBlocks;  // blocks of every file but the last (smaller in tests)
  EngineControl control;
  ThreadStarter startThread = pthread_create;
  bool reserve = true;  // whether the workers reserve their room first (set by the writer)
  uint64_t chunkBlocks = 1;  // blocks of one chunk (set by the writer)
  WriteBehindPlan writeBehind;  // chunks of each file are counted from its first (set by the writer)
  mutable std::atomic<bool> stop{false};  // set by the first worker that fails or is cancelled
  mutable std::atomic<uint64_t> nextChunk{0};  // the next chunk a worker takes
  // Per input: the bytes of its data, from its start, that the kernel has
  // been asked to read ahead.
  mutable std::atomic<uint64_t> advisedBytes[kMaxInputs] = {};
  // Held while one worker asks for one window of read-ahead.
  mutable std::mutex advising;
  // The workers' turns at reading the inputs, chunk by chunk.
  mutable ReadTurns readTurns;
  // Set by the writer once every worker has ended: the float samples of
  // each input it clipped (or found NaN).
  uint64_t clipped[kMaxInputs] = {};
};

// Writes the sample data of every session file behind its header block and
// publishes the progress. A failed read or write, a cancel, or a worker that
// cannot be started stops every worker; all are joined before it returns.
Status generateSessionFileV2(SessionWrite& job);

// The first block of file `fileIndex` (from 0) in which the trailing chunks
// of inputs whose data end is unknown are looked for: the blocks of the last
// 50 rounds of `threads` blocks and of the last, shorter round.
uint64_t firstScannedBlock(const SessionWrite& job, uint64_t fileIndex);

// For each input whose data end is unknown, the block from which its scanned
// slices are silence: the slices, taken block by block and input by input,
// from the first one that holds the chunk ID "iXML" on.
Status findMarkerChunks(SessionWrite& job);

// Scans `size` bytes for the chunk ID "iXML".
bool containsMarkerChunkId(const uint8_t* data, size_t size);

}  // namespace builder
}  // namespace mts
