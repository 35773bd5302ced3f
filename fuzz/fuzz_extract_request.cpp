// Fuzzes the extractor's request check with the eight arguments of an
// extract call. The check must never read or write out of bounds or
// overflow, and a request it accepts must describe a window the driver can
// extract: its frames within the 256 session files, a data size a channel
// file holds, and channel file names that fit their buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "channel_header.h"
#include "extract_request.h"
#include "session_format.h"

namespace {

using mts::extractor::ExtractArgs;
using mts::extractor::ExtractRequest;

void check(bool ok) {
  if (!ok) std::abort();
}

// A value around the limits, an extreme of 32 bits, or any 32-bit value.
int32_t pickInt(FuzzedDataProvider& in, int32_t low, int32_t high) {
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return in.PickValueInArray(extremes);
    default: return in.ConsumeIntegralInRange<int32_t>(low, high);
  }
}

mts::extractor::TextArg pickText(FuzzedDataProvider& in, size_t maxBytes) {
  mts::extractor::TextArg arg;
  arg.cut = in.ConsumeProbability<float>() < 0.05f;
  arg.text = in.ConsumeRandomLengthString(maxBytes);
  return arg;
}

void checkAccepted(const ExtractArgs& args, const ExtractRequest& r) {
  check(r.session_ch >= 1 && r.session_ch <= mts::extractor::kMaxChannels);
  check(r.threads >= 1 && r.threads <= static_cast<int32_t>(mts::kMaxWorkers));
  check(r.session_file_count >= 0 && r.session_file_count <= static_cast<int32_t>(mts::kMaxSessionFiles));
  check(r.time_start >= 0 && r.time_end >= r.time_start);
  check(!args.session_files.cut && !args.out_files.cut && !args.time_limit.cut && !args.selected_ch.cut);
  check(static_cast<uint64_t>(r.data_bytes) == r.frame_count * mts::extractor::kSampleBytes);
  check(r.data_bytes <= UINT32_MAX - mts::extractor::kRiffSizeOverData);
  if (r.frame_count == 0) return;
  const uint64_t rate = static_cast<uint64_t>(r.sample_rate);
  check(r.sample_rate > 0);
  check(r.frame_count == static_cast<uint64_t>(r.time_end - r.time_start) * rate);
  check(r.start_frame == static_cast<uint64_t>(r.time_start) * rate);
  const uint64_t frameBytes = static_cast<uint64_t>(r.session_ch) * mts::extractor::kWordBytes;
  check((r.start_frame + r.frame_count) * frameBytes <= mts::kMaxSessionFiles * mts::kFullFileDataBytes);
  for (int32_t c = 0; c < r.session_ch; ++c) {
    if (r.selection[c] != 1) continue;
    check(mts::extractor::channelFilePath(r.prefix, c + 1).size() <= mts::extractor::kMaxChannelFileNameBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ExtractArgs args;
  args.sample_rate = pickInt(in, -1, 2000000);
  args.session_ch = pickInt(in, 0, 33);
  args.threads = pickInt(in, 0, 65);
  args.mono_stereo = in.ConsumeIntegral<int32_t>();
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
    check(!status.error.empty());
  }
  return 0;
}
