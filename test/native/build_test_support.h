// Helpers for the builder's unit tests.
#pragma once

#include <cstdint>
#include <vector>

namespace mts_test {

// Every worker count from 1 to 64; under the sanitizers, which run these
// tests twenty to thirty times slower, a spread of them that still covers one
// worker, a few, more workers than blocks and the most.
inline std::vector<int32_t> workerCounts() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return {1, 2, 3, 4, 7, 8, 17, 33, 64};
#else
  std::vector<int32_t> counts;
  for (int32_t w = 1; w <= 64; ++w) counts.push_back(w);
  return counts;
#endif
}

}  // namespace mts_test
