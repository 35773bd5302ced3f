// Fuzzes the extractor's request check with the eight arguments of an
// extract call. The check must never read or write out of bounds or
// overflow, and a request it accepts must describe a window the driver can
// extract: its frames within the 256 session files, a data size a channel
// file holds, and channel file names that fit their buffer; no number that
// is not a 32-bit integer passes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channel_header.h"
#include "extract_request.h"
#include "fuzz_support.h"
#include "session_format.h"
#include "worker_batch.h"

namespace {

using mts::extractor::ExtractArgs;
using mts::extractor::ExtractRequest;

// A value around the limits, an extreme of 32 bits, or any 32-bit value.
int32_t pickInt(FuzzedDataProvider& in, int32_t low, int32_t high) {
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return in.PickValueInArray(extremes);
    default: return in.ConsumeIntegralInRange<int32_t>(low, high);
  }
}

// Mostly an integer as above, sometimes a number that is none: a fraction,
// NaN, an infinity or a value past 32 bits, as JavaScript may pass them.
mts::NumberArg pickNumber(FuzzedDataProvider& in, int32_t low, int32_t high) {
  if (in.ConsumeProbability<float>() >= 0.1f) return mts::NumberArg(pickInt(in, low, high));
  const double odd[] = {8.7, -0.5, std::nan(""), INFINITY, -INFINITY, 4294967304.0, 1e20, -2147483649.0};
  return mts::NumberArg::inexact(in.ConsumeBool() ? in.PickValueInArray(odd)
                                                             : in.ConsumeFloatingPoint<double>());
}

mts::TextArg pickText(FuzzedDataProvider& in, size_t maxBytes) {
  mts::TextArg arg;
  arg.cut = in.ConsumeProbability<float>() < 0.05f;
  arg.text = in.ConsumeRandomLengthString(maxBytes);
  return arg;
}

void checkAccepted(const ExtractArgs& args, const ExtractRequest& r) {
  FUZZ_CHECK(args.sample_rate.exact && args.session_ch.exact && args.threads.exact && args.mono_stereo.exact);
  FUZZ_CHECK(r.sample_rate >= mts::kMinSampleRate && r.sample_rate <= mts::kMaxSampleRate);
  FUZZ_CHECK(r.session_ch >= 1 && r.session_ch <= mts::extractor::kMaxChannels);
  FUZZ_CHECK(r.threads >= 1 && r.threads <= static_cast<int32_t>(mts::kMaxWorkers));
  FUZZ_CHECK(r.session_file_count >= 0 && r.session_file_count <= static_cast<int32_t>(mts::kMaxSessionFiles));
  FUZZ_CHECK(r.time_start >= 0 && r.time_end >= r.time_start);
  FUZZ_CHECK(!args.session_files.cut && !args.out_files.cut && !args.time_limit.cut && !args.selected_ch.cut);
  FUZZ_CHECK(static_cast<uint64_t>(r.data_bytes) == r.frame_count * mts::extractor::kSampleBytes);
  FUZZ_CHECK(r.data_bytes <= UINT32_MAX - mts::extractor::kRiffSizeOverData);
  if (r.frame_count == 0) return;
  const uint64_t rate = static_cast<uint64_t>(r.sample_rate);
  FUZZ_CHECK(r.sample_rate > 0);
  FUZZ_CHECK(r.frame_count == static_cast<uint64_t>(r.time_end - r.time_start) * rate);
  FUZZ_CHECK(r.start_frame == static_cast<uint64_t>(r.time_start) * rate);
  const uint64_t frameBytes = static_cast<uint64_t>(r.session_ch) * mts::kWordBytes;
  FUZZ_CHECK((r.start_frame + r.frame_count) * frameBytes <= mts::kMaxSessionFiles * mts::kFullFileDataBytes);
  for (int32_t c = 0; c < r.session_ch; ++c) {
    if (r.selection[c] != 1) continue;
    FUZZ_CHECK(mts::extractor::channelFilePath(r.prefix, c + 1).size() <= mts::extractor::kMaxChannelFileNameBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ExtractArgs args;
  args.sample_rate = pickNumber(in, -1, 2000000);
  args.session_ch = pickNumber(in, 0, 33);
  args.threads = pickNumber(in, 0, 65);
  args.mono_stereo = pickNumber(in, 0, 2);
  args.time_limit = pickText(in, 40);
  if (in.ConsumeBool()) {  // a well-formed window, to reach the checks behind the list reader
    const int32_t start = pickInt(in, 0, 100000);
    const int32_t end = pickInt(in, 0, 100000);
    args.time_limit.text = "[" + std::to_string(start) + "," + std::to_string(end) + "]";
  }
  args.selected_ch = pickText(in, 200);
  args.out_files = pickText(in, 300);
  args.session_files = pickText(in, 10000);

  ExtractRequest r;
  const mts::Status status = mts::extractor::parseExtractRequest(args, &r);
  if (status.ok()) {
    checkAccepted(args, r);
  } else {
    FUZZ_CHECK(!status.error.empty());
  }
  return 0;
}
