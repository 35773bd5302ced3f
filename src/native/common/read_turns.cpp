// Turns at reading a call's inputs, chunk by chunk in input order.
#include "read_turns.h"

namespace mts {

bool readsTakeTurns(const NativeFile* inputs, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (inputs[k] != kNoFile && !onMemoryFileSystem(inputs[k])) return true;
  }
  return false;
}

ReadTurn::ReadTurn(ReadTurns& turns, uint64_t chunk, bool fromDevice) : turns_(turns), chunk_(chunk) {
  if (!turns_.taken || !fromDevice) return;
  std::unique_lock<std::mutex> hold(turns_.lock);
  turns_.passed.wait(hold, [this] { return turns_.next == chunk_; });
}

ReadTurn::~ReadTurn() {
  if (!turns_.taken) return;
  {
    std::lock_guard<std::mutex> hold(turns_.lock);
    if (turns_.next != chunk_) {
      turns_.readEarly.insert(chunk_);
      return;
    }
    // Past this chunk and every chunk after it that was read early.
    ++turns_.next;
    while (turns_.readEarly.erase(turns_.next) == 1) ++turns_.next;
  }
  turns_.passed.notify_all();
}

}  // namespace mts
