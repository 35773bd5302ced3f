// Fuzzes the builder's request check: list texts and numeric arguments as a
// buildSession call could pass them, cut and inexact ones among them. The
// check must never read or write out of bounds or overflow, and a request it accepts must meet every limit the
// session writer relies on, with a geometry whose last file holds between
// one frame and a full file of whole blocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "build_request.h"
#include "fuzz_support.h"
#include "session_format.h"
#include "session_geometry.h"
#include "worker_batch.h"

namespace {

using mts::builder::BuildArgs;
using mts::builder::BuildRequest;

void checkAccepted(const BuildArgs& a, const BuildRequest& r) {
  FUZZ_CHECK(!a.markers.cut && !a.in_files.cut && !a.in_files_start.cut && !a.in_files_ch.cut && !a.in_files_width.cut);
  for (const mts::NumberArg* n : {&a.sample_rate, &a.s_log_word, &a.s_channels, &a.n_files, &a.n_markers, &a.threads,
                                  &a.total_samples}) {
    FUZZ_CHECK(n->exact);
  }
  FUZZ_CHECK(r.sample_rate >= mts::kMinSampleRate && r.sample_rate <= mts::kMaxSampleRate);
  FUZZ_CHECK(r.s_channels == 8 || r.s_channels == 16 || r.s_channels == 32);
  FUZZ_CHECK(r.threads >= 1 && r.threads <= static_cast<int32_t>(mts::kMaxWorkers));
  FUZZ_CHECK(r.out_files_folder.size() <= mts::builder::kMaxFolderBytes);
  FUZZ_CHECK(r.total_samples >= 1);
  FUZZ_CHECK(r.n_files >= 1 && r.n_files <= static_cast<int32_t>(mts::kMaxSessionFiles));
  FUZZ_CHECK(r.n_markers >= 0 && r.n_markers <= mts::kMaxMarkers);
  FUZZ_CHECK(r.marker_values <= mts::kMaxMarkers);
  FUZZ_CHECK(r.n_in_files >= 0 && r.n_in_files <= mts::kMaxInputs);
  uint64_t channels = 0;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t width = r.in_files_width[j];
    FUZZ_CHECK(width == 0 || width == 2 || width == 3 || width == 4);
    channels += r.in_files_ch[j];
  }
  FUZZ_CHECK(channels <= static_cast<uint64_t>(r.s_channels));

  const mts::builder::SessionGeometry g = mts::builder::computeGeometry(r.s_channels, r.total_samples, r.n_files);
  const uint64_t c = static_cast<uint64_t>(r.s_channels);
  FUZZ_CHECK(g.padded_bytes % mts::kBlockBytes == 0);
  FUZZ_CHECK(g.padded_bytes >= 4 * c * static_cast<uint64_t>(r.total_samples));
  FUZZ_CHECK(g.padded_bytes - 4 * c * static_cast<uint64_t>(r.total_samples) < mts::kBlockBytes);
  FUZZ_CHECK(g.last_frames >= 1 && g.last_frames <= g.full_file_frames);
  FUZZ_CHECK(g.last_blocks * mts::kBlockBytes == g.last_bytes);
  FUZZ_CHECK(g.last_bytes <= 4 * mts::kFullFileWords);
  const uint64_t fullFileBytes = 4 * c * g.full_file_frames;
  FUZZ_CHECK(static_cast<uint64_t>(r.n_files - 1) * fullFileBytes + g.last_bytes == g.padded_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  BuildArgs a;
  a.sample_rate = fuzz::pickNumber(in, 0, 2000000);
  a.s_log_word = in.ConsumeIntegral<int32_t>();
  const int32_t channelChoices[] = {8, 16, 32};
  a.s_channels = in.ConsumeBool() ? mts::NumberArg(in.PickValueInArray(channelChoices)) : fuzz::pickNumber(in, 0, 33);
  a.threads = fuzz::pickNumber(in, 0, 65);
  a.total_samples = fuzz::pickNumber(in, -1, 0x7FFFFFFF);
  // Mostly the file count the length needs, to reach the checks after it
  // (filesNeeded expects a channel count the check has accepted).
  const bool validChannels = a.s_channels.exact && (a.s_channels.value == 8 || a.s_channels.value == 16 ||
                                                    a.s_channels.value == 32);
  a.n_files = in.ConsumeBool() && validChannels && a.total_samples.exact
                  ? mts::NumberArg(mts::builder::filesNeeded(a.s_channels.value, a.total_samples.value))
                  : fuzz::pickNumber(in, 0, 257);
  a.n_markers = fuzz::pickNumber(in, -1, 101);
  a.out_files_folder.text = in.ConsumeRandomLengthString(200);
  a.s_name.text = in.ConsumeRandomLengthString(19);
  a.markers = fuzz::pickText(in, 1000);
  a.in_files_start = fuzz::pickText(in, 1000);
  a.in_files_ch = fuzz::pickText(in, 1000);
  a.in_files_width = fuzz::pickText(in, 1000);
  a.in_files.cut = in.ConsumeProbability<float>() < 0.05f;
  a.in_files.text = in.ConsumeRemainingBytesAsString();

  BuildRequest r;
  const mts::Status status = mts::builder::parseBuildRequest(a, &r);
  if (status.ok()) {
    checkAccepted(a, r);
  } else {
    FUZZ_CHECK(!status.error.empty());
  }
  return 0;
}
