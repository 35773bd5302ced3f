// List reading and limit checks of a buildSession call.
#include "build_request.h"

#include <cstdint>

#include "list_readers.h"
#include "number_text.h"
#include "session_format.h"
#include "session_geometry.h"

namespace mts {
namespace builder {
namespace {

int32_t textLength(const std::string& text) { return static_cast<int32_t>(text.size()); }

std::string got(int64_t value) { return " (got " + std::to_string(value) + ")"; }

std::string text(int64_t value) { return std::to_string(value); }

Status refuse(const std::string& message) { return failure(kCodeLimit, message); }

// What each numeric argument must be, in the words of its limit message.
std::string numberRule(const std::string& name) {
  const std::string integer = " must be an integer from ";
  if (name == "sample_rate") return name + integer + text(kMinSampleRate) + " to " + text(kMaxSampleRate);
  if (name == "s_channels") return name + " must be 8, 16 or 32";
  if (name == "n_files") return name + integer + "1 to " + text(kMaxSessionFiles);
  if (name == "n_markers") return name + integer + "0 to " + text(kMaxMarkers);
  if (name == "threads") return name + integer + "1 to " + text(kMaxWorkers);
  if (name == "total_samples") return name + integer + "1 to " + text(INT32_MAX);
  return name + integer + text(INT32_MIN) + " to " + text(INT32_MAX);
}

}  // namespace

void readBuildLists(const BuildListTexts& t, BuildRequest& r) {
  r.marker_values = readJsonArray1(t.markers.data(), textLength(t.markers), r.markers, kMaxMarkers);
  r.n_in_files = readJsonPathStr(t.in_files.data(), textLength(t.in_files), r.in_files, kMaxInputs);
  r.start_values = readJsonArray1(t.in_files_start.data(), textLength(t.in_files_start), r.in_files_start, kMaxInputs);
  r.ch_values = readJsonArray1(t.in_files_ch.data(), textLength(t.in_files_ch), r.in_files_ch, kMaxInputs);
  r.width_values = readJsonArray1(t.in_files_width.data(), textLength(t.in_files_width), r.in_files_width, kMaxInputs);
}

Status checkBuildRequest(const BuildRequest& r) {
  if (r.cut_list != nullptr) {
    return refuse(std::string(r.cut_list) + " is longer than " + text(r.cut_list_limit) + " bytes");
  }
  if (r.inexact_name != nullptr) return refuse(numberRule(r.inexact_name) + " (got " + formatNumber(r.inexact_given) + ")");
  if (r.sample_rate < kMinSampleRate || r.sample_rate > kMaxSampleRate) {
    return refuse("sample_rate must be " + text(kMinSampleRate) + " to " + text(kMaxSampleRate) + got(r.sample_rate));
  }
  if (r.s_channels != 8 && r.s_channels != 16 && r.s_channels != 32) {
    return refuse("s_channels must be 8, 16 or 32" + got(r.s_channels));
  }
  if (r.threads < 1 || r.threads > static_cast<int32_t>(kMaxWorkers)) {
    return refuse("threads must be 1 to " + text(kMaxWorkers) + got(r.threads));
  }
  if (r.out_files_folder.size() > kMaxFolderBytes) {
    return refuse("out_files_folder must be at most " + text(kMaxFolderBytes) + " bytes" +
                  got(static_cast<int64_t>(r.out_files_folder.size())));
  }
  if (r.total_samples < 1) return refuse("total_samples must be at least 1" + got(r.total_samples));
  if (r.n_files < 1 || r.n_files > static_cast<int32_t>(kMaxSessionFiles)) {
    return refuse("n_files must be 1 to " + text(kMaxSessionFiles) + got(r.n_files));
  }
  const int32_t needed = filesNeeded(r.s_channels, r.total_samples);
  if (r.n_files != needed) {
    return refuse("n_files must be " + text(needed) + " for total_samples " + text(r.total_samples) + " of " +
                  text(r.s_channels) + " channels" + got(r.n_files));
  }
  if (r.n_markers < 0 || r.n_markers > kMaxMarkers) {
    return refuse("n_markers must be 0 to " + text(kMaxMarkers) + got(r.n_markers));
  }
  if (r.marker_values > kMaxMarkers) {
    return refuse("markers must hold at most " + text(kMaxMarkers) + " values" + got(r.marker_values));
  }
  if (r.n_in_files > kMaxInputs) return refuse("in_files must hold at most " + text(kMaxInputs) + " paths" + got(r.n_in_files));
  const struct {
    const char* name;
    int32_t values;
  } perInput[] = {{"in_files_start", r.start_values}, {"in_files_ch", r.ch_values}, {"in_files_width", r.width_values}};
  for (const auto& list : perInput) {
    if (list.values > kMaxInputs) {
      return refuse(std::string(list.name) + " must hold at most " + text(kMaxInputs) + " values" + got(list.values));
    }
  }
  uint64_t channels = 0;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t width = r.in_files_width[j];
    if (width != 0 && width != 2 && width != 3 && width != 4) {
      return refuse("in_files_width must be 0, 2, 3 or 4 bytes per sample (got " + text(width) + " for input " +
                    text(j + 1) + ")");
    }
    channels += r.in_files_ch[j];
  }
  if (channels > static_cast<uint64_t>(r.s_channels)) {
    return refuse("in_files_ch must add up to at most s_channels " + text(r.s_channels) +
                  got(static_cast<int64_t>(channels)));
  }
  return {};
}

}  // namespace builder
}  // namespace mts
