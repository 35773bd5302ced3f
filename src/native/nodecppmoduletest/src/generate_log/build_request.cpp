// List reading and limit checks of a buildSession call.
#include "build_request.h"

#include "list_readers.h"
#include "session_format.h"
#include "session_geometry.h"

namespace mts {
namespace builder {
namespace {

int32_t textLength(const std::string& text) { return static_cast<int32_t>(text.size()); }

std::string got(int64_t value) { return " (got " + std::to_string(value) + ")"; }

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
    return failure(std::string(r.cut_list) + " is longer than " + std::to_string(r.cut_list_limit) + " bytes");
  }
  if (r.s_channels != 8 && r.s_channels != 16 && r.s_channels != 32) {
    return failure("s_channels must be 8, 16 or 32" + got(r.s_channels));
  }
  if (r.threads < 1 || r.threads > static_cast<int32_t>(kMaxWorkers)) {
    return failure("threads must be 1 to 64" + got(r.threads));
  }
  if (r.out_files_folder.size() > kMaxFolderBytes) {
    return failure("out_files_folder must be at most 114 bytes" + got(static_cast<int64_t>(r.out_files_folder.size())));
  }
  if (r.total_samples < 1) return failure("total_samples must be at least 1" + got(r.total_samples));
  if (r.n_files < 1 || r.n_files > static_cast<int32_t>(kMaxSessionFiles)) {
    return failure("n_files must be 1 to 256" + got(r.n_files));
  }
  const int32_t needed = filesNeeded(r.s_channels, r.total_samples);
  if (r.n_files != needed) {
    return failure("n_files must be " + std::to_string(needed) + " for total_samples " +
                   std::to_string(r.total_samples) + " of " + std::to_string(r.s_channels) + " channels" +
                   got(r.n_files));
  }
  if (r.n_markers < 0 || r.n_markers > kMaxMarkers) return failure("n_markers must be 0 to 100" + got(r.n_markers));
  if (r.marker_values > kMaxMarkers) return failure("markers must hold at most 100 values" + got(r.marker_values));
  if (r.n_in_files > kMaxInputs) return failure("in_files must hold at most 32 paths" + got(r.n_in_files));
  const struct {
    const char* name;
    int32_t values;
  } perInput[] = {{"in_files_start", r.start_values}, {"in_files_ch", r.ch_values}, {"in_files_width", r.width_values}};
  for (const auto& list : perInput) {
    if (list.values > kMaxInputs) return failure(std::string(list.name) + " must hold at most 32 values" + got(list.values));
  }
  uint64_t channels = 0;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t width = r.in_files_width[j];
    if (width != 0 && width != 2 && width != 3 && width != 4) {
      return failure("in_files_width must be 0, 2, 3 or 4 bytes per sample (got " + std::to_string(width) +
                     " for input " + std::to_string(j + 1) + ")");
    }
    channels += r.in_files_ch[j];
  }
  if (channels > static_cast<uint64_t>(r.s_channels)) {
    return failure("in_files_ch must add up to at most s_channels " + std::to_string(r.s_channels) + got(static_cast<int64_t>(channels)));
  }
  return {};
}

}  // namespace builder
}  // namespace mts
