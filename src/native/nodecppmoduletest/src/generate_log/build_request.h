// The arguments of one buildSession call and their validation into a
// request: list texts read into tables, every limit checked before any file
// is touched. Free of Node-API, so that the checks can be driven directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interleave_worker.h"
#include "path_limits.h"
#include "request_args.h"
#include "session_format.h"
#include "session_log.h"
#include "status.h"

namespace mts {
namespace builder {

// Longest folder text: "<folder>/SE_LOG.BIN" and "<folder>/%08X.WAV" must be
// paths the system opens; sizeof counts the terminating zero, hence the 1.
constexpr size_t kMaxFolderBytes = kMaxPathBytes - (sizeof("/00000001.WAV") - 1);
// The folder is read into room for any path the system opens, larger than
// any folder accepted, so that a longer one is refused as too long rather
// than used cut.
constexpr size_t kFolderTextBytes = kMaxPathBytes + 1;
static_assert(kFolderTextBytes > kMaxFolderBytes + 1, "a folder too long to accept is never read cut to fit");
// The input paths: room for kMaxInputs paths of any length the system opens.
constexpr size_t kInputListTextBytes = pathListTextBytes(kMaxInputs);
// The inputs' start offsets keep the room the path lists had before they
// grew with the paths: 32 offsets of 10 digits and their commas need 354.
constexpr size_t kStartListTextBytes = 10000;
// The name is read into the log's name field: what does not fit is dropped.
constexpr size_t kNameTextBytes = kNameBytes;

// The fifteen arguments of buildSession, by position, as the entry read
// them, and the optional lists after the control block. A call with an
// argument the entry cannot read is refused there, so every field holds
// what was given.
struct BuildArgs {
  NumberArg sample_rate;
  TextArg out_files_folder;
  NumberArg s_log_word;
  NumberArg s_channels;
  NumberArg n_files;
  NumberArg n_markers;
  TextArg s_name;
  TextArg markers;
  TextArg files;  // accepted; the session's file names follow from the folder
  NumberArg threads;
  NumberArg total_samples;
  TextArg in_files;
  TextArg in_files_start;
  TextArg in_files_ch;
  TextArg in_files_width;
  // Optional: each input's sample kind, kInputInteger (1) or kInputFloat (3);
  // an empty text (the argument not given) makes every input integer.
  TextArg in_files_format;
  // Optional: each input's first session frame, silence before it; an empty
  // text makes every input start at frame 0.
  TextArg in_files_start_frame;
};

// What a valid call builds.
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
  // holds, which the check has found within the table.
  int32_t markers[kMaxMarkers] = {};
  int32_t marker_values = 0;
  std::string in_files[kMaxInputs];
  int32_t n_in_files = 0;
  uint32_t in_files_start[kMaxInputs] = {};
  uint32_t in_files_ch[kMaxInputs] = {};
  uint32_t in_files_width[kMaxInputs] = {};
  uint32_t in_files_format[kMaxInputs] = {};  // kInputInteger unless the list says otherwise
  int32_t start_values = 0;
  int32_t format_values = 0;
  uint32_t in_files_start_frame[kMaxInputs] = {};
  int32_t start_frame_values = 0;
  int32_t ch_values = 0;
  int32_t width_values = 0;
};

// Reads the list texts and checks every limit, with no file touched, in
// this order: lists cut to their buffer, numbers that are not exact 32-bit
// integers (each in argument order), then the limits one by one. On failure
// the error (kCodeLimit) names the argument and its value as given, and
// *request is not to be used.
Status parseBuildRequest(const BuildArgs& args, BuildRequest* request);

}  // namespace builder
}  // namespace mts
