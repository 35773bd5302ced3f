// One batch of worker threads: one thread per record, all joined in record
// order before the caller touches the records again. A thread that cannot
// be started ends the batch with "thread constructor failed" once the
// threads already started have been joined, so no exception and no running
// thread outlives the batch.
#pragma once

#include <cstdint>
#include <system_error>
#include <thread>

#include "file_io.h"
#include "session_format.h"

namespace mts {

// `start(work, record)` returns a std::thread running work(record), or
// throws std::system_error; tests pass a starter that fails on purpose.
template <typename Record, typename Starter>
Status runWorkerBatch(Record* records, int32_t count, void (*work)(Record*), Starter&& start) {
  std::thread slots[kMaxWorkers];
  int32_t started = 0;
  Status status;
  try {
    for (; started < count && started < static_cast<int32_t>(kMaxWorkers); ++started) {
      slots[started] = start(work, &records[started]);
    }
  } catch (const std::system_error&) {
    status = failure("thread constructor failed");
  }
  for (int32_t h = 0; h < started; ++h) slots[h].join();
  return status;
}

template <typename Record>
Status runWorkerBatch(Record* records, int32_t count, void (*work)(Record*)) {
  return runWorkerBatch(records, count, work, [](void (*w)(Record*), Record* r) { return std::thread(w, r); });
}

}  // namespace mts
