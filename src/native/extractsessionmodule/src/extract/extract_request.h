// The arguments of one call of extract and their validation into a request:
// list texts read into tables, limits checked, the time window in frames.
// Free of Node-API, so that the checks can be driven directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "path_limits.h"
#include "request_args.h"
#include "session_format.h"
#include "status.h"

namespace mts {
namespace extractor {

// Output paths out_files may hold (only the first is used, as the prefix)
// and the values of time_limit: start and end, in seconds.
constexpr int32_t kMaxOutPaths = 32;
constexpr int32_t kMaxTimeValues = 2;
// The path lists are read into room for that many paths of any length the
// system opens.
constexpr size_t kSessionListTextBytes = pathListTextBytes(kMaxSessionFiles);
constexpr size_t kOutListTextBytes = pathListTextBytes(kMaxOutPaths);

// The eight arguments of extract, by position, and the optional ones after
// the control block. A call with an argument the entry cannot read is
// refused there, so every field holds what was given; an optional one that
// is not given is an empty text.
struct ExtractArgs {
  NumberArg sample_rate;
  NumberArg session_ch;
  NumberArg threads;
  TextArg session_files;
  TextArg out_files;
  NumberArg mono_stereo;  // accepted; channel files are always mono
  TextArg time_limit;
  TextArg selected_ch;
  // [bits,dither,seed]: 24 (24-bit integers, the default), 16 (16-bit
  // integers; dither 1 for TPDF dither with `seed`, 0 to cut off the low
  // bits) or 32 (32-bit floats); dither and seed are 0 but for 16 bits.
  TextArg sample_format;
  // [left,right,...]: stereo pairs of selected channels, counted from 1,
  // each written as one file; every channel in at most one pair.
  TextArg pairs;
  // Whether the call was given a table to report the selected channels'
  // levels in (the entry reads it; the request only records that it has one).
  bool levels = false;
  // 1: measure the levels only, with no channel file created or written
  // (needs `levels`; out_files may then be empty); 0, the default: write the
  // channel files.
  NumberArg levels_only;
  // [lead,tail]: the window's first `lead` and last `tail` frames are read
  // but not measured (needs `levels`); empty, the default: all are.
  TextArg levels_trim;
};

// What a valid call extracts.
struct ExtractRequest {
  int32_t sample_rate = 0;
  int32_t session_ch = 0;
  int32_t threads = 0;
  // kMaxSessionFiles entries: file index f at entry f, session_file_count used.
  std::unique_ptr<std::string[]> session_paths;
  int32_t session_file_count = 0;
  std::string prefix;                      // first path of out_files, never empty
  int32_t selection[kMaxChannels] = {};    // flag k, channel k + 1: selected when exactly 1
  int32_t time_start = 0;                  // window in whole seconds
  int32_t time_end = 0;
  uint64_t start_frame = 0;                // window on the session's timeline
  uint64_t frame_count = 0;
  uint32_t data_bytes = 0;                 // frame_count x the sample size: a one-channel file's data size (pad byte not counted)
  OutputPlan plan;                         // sample format and pairs of the channel files
  bool has_pairs = false;
  bool measure_levels = false;             // the selected channels' levels are measured
  bool levels_only = false;                // ... and no channel file is written
  uint64_t levels_lead = 0;                // frames of the window's start and end that are not measured
  uint64_t levels_tail = 0;
};

// Reads the list texts and checks every limit, with no file touched and no
// arithmetic that can overflow, whatever the arguments hold. On failure the
// error (kCodeLimit) names the argument and its value as given, and
// *request is not to be used.
Status parseExtractRequest(const ExtractArgs& args, ExtractRequest* request);

}  // namespace extractor
}  // namespace mts
