// Turns at reading a call's inputs from their device. Workers take their
// chunks from a shared counter in input order; a chunk whose bytes must come
// from the device is read in its turn: once every chunk before it has been
// read. The device then sees one reader going front to back, as it would
// for a copy, while the workers still split or interleave in parallel;
// without turns, several workers' reads a few megabytes apart arrive
// together, and a disk with a head seeks between them. A chunk the page
// cache holds waits for no turn (its copy runs beside the others) and only
// counts as read for the chunks after it. A call whose inputs are all in
// memory (tmpfs) takes no turns at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "positional_io.h"

namespace mts {

// The turns of one call's workers.
struct ReadTurns {
  bool taken = true;  // false: no chunk waits (inputs in memory)
  std::mutex lock;
  std::condition_variable passed;
  uint64_t next = 0;             // every chunk before it has been read
  std::set<uint64_t> readEarly;  // chunks past `next` read already (from the cache)
};

// Whether a call reading `inputs` (`count` of them; an unopened one is
// kNoFile) takes turns: when any of them lies on a device, not in memory.
bool readsTakeTurns(const NativeFile* inputs, size_t count);

// Chunk `chunk`'s turn: the constructor waits for it when `fromDevice` (and
// turns are taken); the destructor counts the chunk as read, whether its
// reads succeeded or not, and so lets the next chunk's turn come. Every
// chunk taken from the counter must hold one ReadTurn once, in a worker that
// goes on to its end without waiting for anything else.
class ReadTurn {
 public:
  ReadTurn(ReadTurns& turns, uint64_t chunk, bool fromDevice);
  ~ReadTurn();
  ReadTurn(const ReadTurn&) = delete;
  ReadTurn& operator=(const ReadTurn&) = delete;

 private:
  ReadTurns& turns_;
  uint64_t chunk_;
};

}  // namespace mts
