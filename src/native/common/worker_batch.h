// One batch of worker threads: one thread per record, all joined in record
// order before the caller touches the records again. A thread that cannot
// be started ends the batch with "thread constructor failed" once the
// threads already started have been joined, so no running thread outlives
// the batch; the threads already running are told to stop first through
// the call's stop flag, so the join does not wait for their whole work.
//
// Threads are POSIX threads with a small stack: a worker needs some
// kilobytes at most (the extractor's rows of one tile take 8 KB), and small
// stacks stay in the C library's stack cache, so starting a thread per
// record and batch does not map and unmap a default 8 MB stack every time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "status.h"

// kMaxWorkers, the worker threads a call may run (its `threads` argument is
// 1 to this), is written once, in src/shared/engine-facts.json.
#include "engine_facts.h"

namespace mts {

constexpr size_t kWorkerStackBytes = 256 * 1024;

// All the workers' buffers of one call together stay within this many
// bytes, so that a call's memory is the same however many workers it has
// and however long the session is (40 MB).
constexpr size_t kBufferBudgetBytes = size_t{40} << 20;

// Starts `work` on `record`; returns 0 or an errno value. Tests pass a
// starter that fails on purpose.
using ThreadStarter = int (*)(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg);

template <typename Record, void (*work)(Record*)>
void* workerEntry(void* record) {
  work(static_cast<Record*>(record));
  return nullptr;
}

// `stop`, when given, is set when a thread cannot be started; the workers
// look at it before each chunk.
template <typename Record, void (*work)(Record*)>
Status runWorkerBatch(Record* records, int32_t count, ThreadStarter start = pthread_create,
                      std::atomic<bool>* stop = nullptr) {
  pthread_t slots[kMaxWorkers];
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return failure("thread constructor failed");
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  int32_t started = 0;
  Status status;
  for (; started < count && started < static_cast<int32_t>(kMaxWorkers); ++started) {
    if (start(&slots[started], &attr, workerEntry<Record, work>, &records[started]) != 0) {
      status = failure("thread constructor failed");
      if (stop != nullptr) stop->store(true);
      break;
    }
  }
  pthread_attr_destroy(&attr);
  for (int32_t h = 0; h < started; ++h) pthread_join(slots[h], nullptr);
  return status;
}

// The failure a call of several workers reports: the first worker's own
// failure in worker order, before a cancellation (which every worker may
// have seen, and which only stops the work). Records have a `status`.
template <typename Record>
Status firstFailure(const Record* records, int32_t count) {
  const Status* cancelled = nullptr;
  for (int32_t w = 0; w < count; ++w) {
    const Status& s = records[w].status;
    if (s.ok()) continue;
    if (s.code != kCodeCancelled) return s;
    if (cancelled == nullptr) cancelled = &s;
  }
  return cancelled != nullptr ? *cancelled : Status{};
}

}  // namespace mts
