// A batch of worker threads: every record is worked once, and a thread that
// cannot be started fails the batch cleanly after the started ones joined.
#include "worker_batch.h"

#include <gtest/gtest.h>


namespace {

struct Record {
  int32_t value;
  bool done;
};

void work(Record* r) {
  r->value *= 2;
  r->done = true;
}

TEST(WorkerBatch, RunsEveryRecordOnce) {
  Record records[64];
  for (int32_t i = 0; i < 64; ++i) records[i] = Record{i, false};
  EXPECT_TRUE(mts::runWorkerBatch(records, 64, work).ok());
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(records[i].value, 2 * i);
}

TEST(WorkerBatch, AThreadThatCannotStartFailsTheBatchAfterJoiningTheOthers) {
  Record records[8];
  for (int32_t i = 0; i < 8; ++i) records[i] = Record{i, false};
  int32_t starts = 0;
  const mts::Status status = mts::runWorkerBatch(records, 8, work, [&](void (*w)(Record*), Record* r) {
    if (++starts == 4) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(w, r);
  });
  EXPECT_EQ(status.error, "thread constructor failed");
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(records[i].done) << i;  // joined, not left running
  for (int32_t i = 3; i < 8; ++i) EXPECT_FALSE(records[i].done) << i;
}

}  // namespace
