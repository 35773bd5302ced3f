// Fuzzes the extractor's request check with the arguments of an extract
// call: the eight it always has and, some of the time, the optional ones
// (sample format, pairs, a levels table, levels only, the levels' trim).
// The check must never read or write out of bounds or overflow, and a
// request it accepts must describe a window the driver can extract: its
// frames within the 256 session files, a data size a channel file holds,
// channel file names that fit their buffer, and levels measured over frames
// inside the window, only where there is a table for them; no number that
// is not a 32-bit integer passes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channel_format.h"
#include "channel_header.h"
#include "extract_request.h"
#include "fuzz_support.h"
#include "session_format.h"
#include "worker_batch.h"

namespace {

using mts::extractor::ExtractArgs;
using mts::extractor::ExtractRequest;

void checkAccepted(const ExtractArgs& args, const ExtractRequest& r) {
  FUZZ_CHECK(args.sample_rate.exact && args.session_ch.exact && args.threads.exact && args.mono_stereo.exact);
  FUZZ_CHECK(r.sample_rate >= mts::kMinSampleRate && r.sample_rate <= mts::kMaxSampleRate);
  FUZZ_CHECK(r.session_ch >= 1 && r.session_ch <= mts::extractor::kMaxChannels);
  FUZZ_CHECK(r.threads >= 1 && r.threads <= static_cast<int32_t>(mts::kMaxWorkers));
  FUZZ_CHECK(r.session_file_count >= 0 && r.session_file_count <= static_cast<int32_t>(mts::kMaxSessionFiles));
  FUZZ_CHECK(r.time_start >= 0 && r.time_end >= r.time_start);
  FUZZ_CHECK(!args.session_files.cut && !args.out_files.cut && !args.time_limit.cut && !args.selected_ch.cut);
  // A one-channel file's data size in the call's format (its low 32 bits
  // for RF64); past a WAV file's limit only where RF64 is allowed or no file
  // is written.
  const mts::extractor::SampleKind kind = r.plan.format.kind;
  const uint64_t dataBytes = r.frame_count * mts::extractor::sampleBytesOf(kind);
  FUZZ_CHECK(r.data_bytes == static_cast<uint32_t>(dataBytes));
  FUZZ_CHECK(dataBytes * (r.has_pairs ? 2 : 1) <= mts::extractor::maxDataBytesOf(kind) ||
             r.plan.format.rf64_reserve >= 0 || r.levels_only);
  if (r.frame_count == 0) {
    FUZZ_CHECK(r.levels_lead == 0 && r.levels_tail == 0);
    return;
  }
  const uint64_t rate = static_cast<uint64_t>(r.sample_rate);
  FUZZ_CHECK(r.sample_rate > 0);
  FUZZ_CHECK(r.frame_count == static_cast<uint64_t>(r.time_end - r.time_start) * rate);
  FUZZ_CHECK(r.start_frame == static_cast<uint64_t>(r.time_start) * rate);
  const uint64_t frameBytes = static_cast<uint64_t>(r.session_ch) * mts::kWordBytes;
  FUZZ_CHECK((r.start_frame + r.frame_count) * frameBytes <= mts::kMaxSessionFiles * mts::kFullFileDataBytes);
  FUZZ_CHECK(r.measure_levels == args.levels);
  FUZZ_CHECK(!r.levels_only || r.measure_levels);
  FUZZ_CHECK(args.levels_trim.text.empty() || r.measure_levels);
  FUZZ_CHECK(r.levels_lead + r.levels_tail <= r.frame_count);
  for (int32_t c = 0; c < r.session_ch && !r.has_pairs; ++c) {
    if (r.selection[c] != 1) continue;
    FUZZ_CHECK(mts::extractor::channelFilePath(r.prefix, c + 1).size() <= mts::extractor::kMaxChannelFileNameBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ExtractArgs args;
  args.sample_rate = fuzz::pickNumber(in, -1, 2000000);
  args.session_ch = fuzz::pickNumber(in, 0, 33);
  args.threads = fuzz::pickNumber(in, 0, 65);
  args.mono_stereo = fuzz::pickNumber(in, 0, 2);
  args.time_limit = fuzz::pickText(in, 40);
  if (in.ConsumeBool()) {  // a well-formed window, to reach the checks behind the list reader
    const int32_t start = fuzz::pickInt(in, 0, 100000);
    const int32_t end = fuzz::pickInt(in, 0, 100000);
    args.time_limit.text = "[" + std::to_string(start) + "," + std::to_string(end) + "]";
  }
  args.selected_ch = fuzz::pickText(in, 200);
  args.out_files = fuzz::pickText(in, 300);
  args.session_files = fuzz::pickText(in, 10000);
  // The optional arguments, each given some of the time (absent, they take
  // their defaults).
  if (in.ConsumeBool()) args.sample_format = fuzz::pickText(in, 40);
  if (in.ConsumeBool()) args.pairs = fuzz::pickText(in, 200);
  args.levels = in.ConsumeBool();
  if (in.ConsumeBool()) args.levels_only = fuzz::pickNumber(in, -1, 2);
  if (in.ConsumeBool()) {
    args.levels_trim = fuzz::pickText(in, 40);
    if (in.ConsumeBool()) {  // well formed, to reach the check against the window
      const int32_t lead = fuzz::pickInt(in, 0, 10000000);
      const int32_t tail = fuzz::pickInt(in, 0, 10000000);
      args.levels_trim.text = "[" + std::to_string(lead) + "," + std::to_string(tail) + "]";
    }
  }

  ExtractRequest r;
  const mts::Status status = mts::extractor::parseExtractRequest(args, &r);
  if (status.ok()) {
    checkAccepted(args, r);
  } else {
    FUZZ_CHECK(!status.error.empty());
  }
  return 0;
}
