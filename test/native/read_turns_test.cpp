// Turns at reading a call's inputs: chunks read in the order they were
// taken, one at a time, whichever worker takes which; and the engines'
// reads of an input on a device arrive in input order with many workers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "read_turns.h"

namespace {

// What a chunk's ReadTurn asks: whether its bytes must come from the device.
const auto kFromDevice = [] { return true; };
const auto kFromCache = [] { return false; };

// Workers take chunks from one counter, as the engines do, wait a little
// (longer for some chunks than for others, so that without turns they
// overtake each other), and record each chunk in its turn into a vector no
// lock guards but the turn itself, in two steps with a yield between them
// (the thread sanitizer's build sees any two turns that overlap). Every
// third chunk's work "fails" and leaves its turn at once: the turn still
// passes.
TEST(ReadTurns, ChunksAreReadOneAtATimeInTheOrderTheyWereTaken) {
  for (int workers : {1, 2, 8, 32}) {
    mts::ReadTurns turns;
    std::atomic<uint64_t> nextChunk{0};
    std::vector<uint64_t> order;
    constexpr uint64_t kChunks = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (;;) {
          const uint64_t chunk = nextChunk.fetch_add(1);
          if (chunk >= kChunks) return;
          std::this_thread::sleep_for(std::chrono::microseconds(chunk * 7 % 5 * 20));
          const mts::ReadTurn turn(turns, chunk, kFromDevice);
          if (chunk % 3 == 2) continue;
          const size_t at = order.size();
          std::this_thread::yield();
          order.resize(at + 1);
          order[at] = chunk;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<uint64_t> expected;
    for (uint64_t c = 0; c < kChunks; ++c) {
      if (c % 3 != 2) expected.push_back(c);
    }
    EXPECT_EQ(order, expected) << workers << " workers";
  }
}

// The chunks in the order their workers recorded them.
struct ChunkRecord {
  std::mutex lock;
  std::vector<uint64_t> order;
  void operator()(uint64_t chunk) {
    std::lock_guard<std::mutex> hold(lock);
    order.push_back(chunk);
  }
};

// A chunk the cache holds waits for no turn, yet counts as read: a chunk
// from the device after it waits only for the chunks before it.
TEST(ReadTurns, ACachedChunkWaitsForNoTurnAndLetsTheNextOneGo) {
  mts::ReadTurns turns;
  ChunkRecord record;
  std::thread later;
  {
    const mts::ReadTurn first(turns, 0, kFromDevice);
    std::thread cached([&] {
      const mts::ReadTurn turn(turns, 1, kFromCache);
      record(1);
    });
    cached.join();  // ends while chunk 0 is still being read
    later = std::thread([&] {
      const mts::ReadTurn turn(turns, 2, kFromDevice);
      record(2);
    });
    record(0);
  }
  later.join();
  EXPECT_EQ(record.order, (std::vector<uint64_t>{1, 0, 2}));
}

// No chunk is read further than the read window past the first chunk not
// yet read, not even from the cache: chunk kReadWindowChunks waits for
// chunk 0, whose turn is still on.
TEST(ReadTurns, NoChunkIsReadBeyondTheWindowPastTheFirstUnreadOne) {
  mts::ReadTurns turns;
  ChunkRecord record;
  std::thread beyond;
  {
    const mts::ReadTurn first(turns, 0, kFromDevice);
    beyond = std::thread([&] {
      const mts::ReadTurn turn(turns, mts::kReadWindowChunks, kFromCache);
      record(mts::kReadWindowChunks);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time to run ahead if it could
    record(0);
  }
  beyond.join();
  EXPECT_EQ(record.order, (std::vector<uint64_t>{0, mts::kReadWindowChunks}));
}

// Chunks kTurnSlots apart share a wake-up slot: chunk 1 waiting for its
// turn and chunk kTurnSlots + 1 waiting for the window both wake when chunk
// 0 is read, and each goes on when its own condition holds.
TEST(ReadTurns, ChunksSharingAWakeUpSlotEachGoOnInTheirTime) {
  mts::ReadTurns turns;
  ChunkRecord record;
  const uint64_t far = mts::kTurnSlots + 1;
  std::vector<std::thread> waiting;
  {
    const mts::ReadTurn first(turns, 0, kFromDevice);
    for (const uint64_t chunk : {far, uint64_t{1}}) {
      waiting.emplace_back([&, chunk] {
        const mts::ReadTurn turn(turns, chunk, kFromDevice);
        record(chunk);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time for both to wait
    record(0);
  }
  waiting.back().join();  // chunk 1
  // The chunks between them, from the cache, in order.
  for (uint64_t chunk = 2; chunk < far; ++chunk) {
    const mts::ReadTurn turn(turns, chunk, kFromCache);
  }
  waiting.front().join();
  EXPECT_EQ(record.order, (std::vector<uint64_t>{0, 1, far}));
}

}  // namespace
