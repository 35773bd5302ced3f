// The arguments of one buildSession call as plain values and tables, the
// reading of its list texts, and the limits a call must meet before any
// file is written.
#pragma once

#include <cstdint>
#include <string>

#include "session_format.h"
#include "status.h"
#include "interleave_worker.h"
#include "session_log.h"

namespace mts {
namespace builder {

// Longest folder text: "<folder>/SE_LOG.BIN" and "<folder>/%08X.WAV" must fit 128 bytes.
constexpr size_t kMaxFolderBytes = kPathBufferBytes - sizeof("/00000001.WAV");  // 114, leaving room for the zero

struct BuildRequest {
  int32_t sample_rate = 0;
  std::string out_files_folder;
  int32_t s_log_word = 0;
  int32_t s_channels = 0;
  int32_t n_files = 0;
  int32_t n_markers = 0;
  std::string s_name;
  int32_t threads = 0;
  int32_t total_samples = 0;
  // Tables filled from the list texts; counts are the entries each text
  // holds, which may exceed the table.
  int32_t markers[kMaxMarkers] = {};
  int32_t marker_values = 0;
  std::string in_files[kMaxInputs];
  int32_t n_in_files = 0;
  uint32_t in_files_start[kMaxInputs] = {};
  uint32_t in_files_ch[kMaxInputs] = {};
  uint32_t in_files_width[kMaxInputs] = {};
  int32_t start_values = 0;
  int32_t ch_values = 0;
  int32_t width_values = 0;
  // Name of a list argument whose text was longer than its buffer, or null.
  const char* cut_list = nullptr;
  int32_t cut_list_limit = 0;
  // The first numeric argument that was a number but not an integer within
  // 32 bits (8.7, NaN, 2^32 + 8), as given, or null.
  const char* inexact_name = nullptr;
  double inexact_given = 0;
};

struct BuildListTexts {
  std::string markers;
  std::string in_files;
  std::string in_files_start;
  std::string in_files_ch;
  std::string in_files_width;
};

// Reads the list texts into the request's tables.
void readBuildLists(const BuildListTexts& texts, BuildRequest& request);

// The first limit the request breaks, as a message naming the argument and
// its value (code kCodeLimit); success when it meets them all. A pure
// function of the request: no file is touched.
Status checkBuildRequest(const BuildRequest& request);

}  // namespace builder
}  // namespace mts
