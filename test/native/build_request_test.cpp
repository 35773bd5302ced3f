// The request check of a build: every refusal in its words with the limit
// code, numbers that were not exact integers, and the sample-rate range.
#include "build_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

mts::builder::BuildRequest validRequest() {
  mts::builder::BuildRequest r;
  r.sample_rate = 48000;
  r.out_files_folder = "/tmp/session";
  r.s_channels = 8;
  r.n_files = 1;
  r.threads = 4;
  r.total_samples = 1000;
  r.n_in_files = 1;
  r.in_files[0] = "/tmp/a.wav";
  r.in_files_ch[0] = 2;
  r.in_files_width[0] = 3;
  return r;
}

TEST(BuildRequest, RefusalsNameTheArgumentAndCarryTheLimitCode) {
  using Change = std::function<void(mts::builder::BuildRequest&)>;
  const struct {
    Change change;
    const char* message;
  } cases[] = {
      {[](auto& r) { r.inexact_name = "threads", r.inexact_given = 8.7; }, "threads must be an integer from 1 to 64 (got 8.7)"},
      {[](auto& r) { r.inexact_name = "sample_rate", r.inexact_given = std::nan(""); },
       "sample_rate must be an integer from 1 to 1000000 (got NaN)"},
      {[](auto& r) { r.inexact_name = "total_samples", r.inexact_given = 4294967304.0; },
       "total_samples must be an integer from 1 to 2147483647 (got 4294967304)"},
      {[](auto& r) { r.inexact_name = "n_files", r.inexact_given = std::numeric_limits<double>::infinity(); },
       "n_files must be an integer from 1 to 256 (got Infinity)"},
      {[](auto& r) { r.inexact_name = "s_log_word", r.inexact_given = 1e20; },
       "s_log_word must be an integer from -2147483648 to 2147483647 (got 100000000000000000000)"},
      {[](auto& r) { r.inexact_name = "n_markers", r.inexact_given = 0.5; }, "n_markers must be an integer from 0 to 100 (got 0.5)"},
      {[](auto& r) { r.inexact_name = "s_channels", r.inexact_given = 16.5; }, "s_channels must be 8, 16 or 32 (got 16.5)"},
      {[](auto& r) { r.sample_rate = 0; }, "sample_rate must be 1 to 1000000 (got 0)"},
      {[](auto& r) { r.sample_rate = 1000001; }, "sample_rate must be 1 to 1000000 (got 1000001)"},
      {[](auto& r) { r.sample_rate = INT32_MIN; }, "sample_rate must be 1 to 1000000 (got -2147483648)"},
      {[](auto& r) { r.threads = INT32_MAX; }, "threads must be 1 to 64 (got 2147483647)"},
      {[](auto& r) { r.total_samples = INT32_MIN; }, "total_samples must be at least 1 (got -2147483648)"},
      {[](auto& r) { r.n_files = INT32_MIN; }, "n_files must be 1 to 256 (got -2147483648)"},
      {[](auto& r) { r.s_channels = 32, r.total_samples = INT32_MAX, r.n_files = 1; },
       "n_files must be 65 for total_samples 2147483647 of 32 channels (got 1)"},
      {[](auto& r) { r.in_files_ch[0] = UINT32_MAX; }, "in_files_ch must add up to at most s_channels 8 (got 4294967295)"},
      {[](auto& r) { r.in_files_width[0] = UINT32_MAX; },
       "in_files_width must be 0, 2, 3 or 4 bytes per sample (got 4294967295 for input 1)"},
      {[](auto& r) { r.cut_list = "markers", r.cut_list_limit = 999; }, "markers is longer than 999 bytes"},
  };
  EXPECT_TRUE(mts::builder::checkBuildRequest(validRequest()).ok());
  for (const auto& c : cases) {
    mts::builder::BuildRequest r = validRequest();
    c.change(r);
    const mts::Status s = mts::builder::checkBuildRequest(r);
    EXPECT_EQ(s.error, c.message);
    EXPECT_STREQ(s.code, mts::kCodeLimit) << c.message;
  }
}

}  // namespace
