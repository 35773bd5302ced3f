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
//
// No chunk is read, from the device or the cache, more than
// kReadWindowChunks past the first chunk not yet read: however many workers
// a call has, the reads stay close to the front, within the system's own
// read-ahead, while the other workers split or interleave what they have
// read. Without that bound, each worker past the eighth asked the cache
// about a chunk beyond the read-ahead, found it not there and waited for its
// turn, and a cold read on an SSD, which serves reads side by side, went one
// chunk at a time (split8 from ext4 with 15 workers: 1.4 to 1.5 times the
// time of 8).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "positional_io.h"

namespace mts {

// Waiting chunks share this many wake-up slots: chunk c waits on slot
// c % kTurnSlots, so that passing a turn wakes the worker whose turn comes
// and not every waiting one (with 15 workers, split8 from ext4 with a cold
// cache went from 1.53 to 1.39 times the best count's time by this alone).
// Two waiters on one slot are still right: each wakes, looks, and waits
// again if it is not its turn.
constexpr size_t kTurnSlots = 64;

// Chunks read ahead of the first one not yet read, at most (8 of the
// extractor's chunks are 7.5 MB).
constexpr uint64_t kReadWindowChunks = 8;

// The turns of one call's workers.
struct ReadTurns {
  bool taken = true;  // false: no chunk waits (inputs in memory)
  std::mutex lock;
  std::condition_variable slots[kTurnSlots];
  uint64_t next = 0;             // every chunk before it has been read
  std::set<uint64_t> readEarly;  // chunks past `next` read already (from the cache)
};

// Sets `turns` up for one run of workers reading `inputs` (`count` of them;
// an unopened one is kNoFile): no chunk read yet, and turns taken when any
// input lies on a device, not in memory.
void startTurns(ReadTurns& turns, const NativeFile* inputs, size_t count);

// Chunk `chunk`'s turn. Where turns are taken, the constructor waits until
// the chunk lies within the read window, then asks `fromDevice()` (whether
// the chunk's bytes must come from the device; asked then, since the
// system's read-ahead may have brought them meanwhile) and, if so, waits for
// the chunk's turn. The destructor counts the chunk as read, whether its
// reads succeeded or not, and so lets the chunks after it come. Every chunk
// taken from the counter must hold one ReadTurn once, in a worker that goes
// on to its end without waiting for anything else.
class ReadTurn {
 public:
  template <typename FromDevice>
  ReadTurn(ReadTurns& turns, uint64_t chunk, FromDevice fromDevice) : turns_(turns), chunk_(chunk) {
    if (!turns_.taken) return;
    awaitWindow();
    if (fromDevice()) awaitTurn();
  }
  ~ReadTurn();
  ReadTurn(const ReadTurn&) = delete;
  ReadTurn& operator=(const ReadTurn&) = delete;

 private:
  void awaitWindow();
  void awaitTurn();
  ReadTurns& turns_;
  uint64_t chunk_;
};

}  // namespace mts
