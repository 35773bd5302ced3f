// Turns at reading a call's inputs, chunk by chunk in input order.
#include "read_turns.h"

#include <algorithm>

namespace mts {

void startTurns(ReadTurns& turns, const NativeFile* inputs, size_t count) {
  turns.next = 0;
  turns.readEarly.clear();
  turns.taken = false;
  for (size_t k = 0; k < count && !turns.taken; ++k) {
    turns.taken = inputs[k] != kNoFile && !onMemoryFileSystem(inputs[k]);
  }
}

void ReadTurn::awaitWindow() {
  std::unique_lock<std::mutex> hold(turns_.lock);
  turns_.slots[chunk_ % kTurnSlots].wait(hold, [this] { return chunk_ < turns_.next + kReadWindowChunks; });
}

void ReadTurn::awaitTurn() {
  std::unique_lock<std::mutex> hold(turns_.lock);
  turns_.slots[chunk_ % kTurnSlots].wait(hold, [this] { return turns_.next == chunk_; });
}

ReadTurn::~ReadTurn() {
  if (!turns_.taken) return;
  uint64_t before = 0;
  uint64_t after = 0;
  {
    std::lock_guard<std::mutex> hold(turns_.lock);
    if (turns_.next != chunk_) {
      turns_.readEarly.insert(chunk_);
      return;
    }
    // Past this chunk and every chunk after it that was read early.
    before = turns_.next;
    ++turns_.next;
    while (turns_.readEarly.erase(turns_.next) == 1) ++turns_.next;
    after = turns_.next;
  }
  // The chunk whose turn came, and those the window now takes in.
  turns_.slots[after % kTurnSlots].notify_all();
  const uint64_t entered = std::min<uint64_t>(after - before, kTurnSlots);
  for (uint64_t k = 0; k < entered; ++k) turns_.slots[(before + kReadWindowChunks + k) % kTurnSlots].notify_all();
}

}  // namespace mts
