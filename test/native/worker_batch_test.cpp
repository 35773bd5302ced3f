// A batch of worker threads: every record is worked once, a thread that
// cannot be started fails the batch cleanly after the started ones joined,
// and the failure a call reports is a real one before a cancellation.
#include "worker_batch.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Record {
  int32_t value;
  bool done;
};

void work(Record* r) {
  r->value *= 2;
  r->done = true;
}

int startsSoFar = 0;

// Starts threads like pthread_create, but fails the fourth start.
int failFourthStart(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  if (++startsSoFar == 4) return EAGAIN;
  return pthread_create(thread, attr, entry, arg);
}

TEST(WorkerBatch, RunsEveryRecordOnce) {
  Record records[64];
  for (int32_t i = 0; i < 64; ++i) records[i] = Record{i, false};
  EXPECT_TRUE((mts::runWorkerBatch<Record, work>(records, 64).ok()));
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(records[i].value, 2 * i);
}

TEST(WorkerBatch, AThreadThatCannotStartFailsTheBatchAfterJoiningTheOthers) {
  Record records[8];
  for (int32_t i = 0; i < 8; ++i) records[i] = Record{i, false};
  startsSoFar = 0;
  const mts::Status status = mts::runWorkerBatch<Record, work>(records, 8, failFourthStart);
  EXPECT_EQ(status.error, "thread constructor failed");
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(records[i].done) << i;  // joined, not left running
  for (int32_t i = 3; i < 8; ++i) EXPECT_FALSE(records[i].done) << i;
}

struct Outcome {
  mts::Status status;
};

// A worker that failed for a reason outranks the cancellation that the other
// workers saw (a cancel may follow from the failure, or come at once), in
// whatever order they stand; the first real failure in worker order wins.
TEST(WorkerBatch, ARealFailureOutranksACancelWhereverItStands) {
  const mts::Status cancelled = mts::failure(mts::kCodeCancelled, "cancelled");
  const mts::Status readFailed = mts::failure(mts::kCodeRead, "Unable to read a");
  const mts::Status writeFailed = mts::failure(mts::kCodeWrite, "Unable to write b");
  {
    const Outcome outcomes[] = {{cancelled}, {cancelled}, {readFailed}};
    const mts::Status s = mts::firstFailure(outcomes, 3);
    EXPECT_STREQ(s.code, mts::kCodeRead);
    EXPECT_EQ(s.error, "Unable to read a");
  }
  {
    const Outcome outcomes[] = {{mts::Status{}}, {writeFailed}, {cancelled}, {readFailed}};
    const mts::Status s = mts::firstFailure(outcomes, 4);
    EXPECT_STREQ(s.code, mts::kCodeWrite);
    EXPECT_EQ(s.error, "Unable to write b");
  }
  {
    const Outcome outcomes[] = {{mts::Status{}}, {cancelled}, {mts::Status{}}};
    const mts::Status s = mts::firstFailure(outcomes, 3);
    EXPECT_STREQ(s.code, mts::kCodeCancelled);
  }
  {
    const Outcome outcomes[] = {{mts::Status{}}, {mts::Status{}}};
    EXPECT_TRUE(mts::firstFailure(outcomes, 2).ok());
  }
}

}  // namespace
