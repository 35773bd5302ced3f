// Validation of a call of extract: every limit is checked here, before any
// file is touched, and each refusal names the argument and its value as the
// caller gave it. All arithmetic on the caller's numbers is done after their
// ranges are known, in widths they cannot overflow.
#include "extract_request.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "channel_header.h"
#include "list_readers.h"
#include "request_args.h"
#include "session_format.h"
#include "worker_batch.h"

namespace mts {
namespace extractor {
namespace {

std::string str(int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, v);
  return text;
}

// Reads a path list text, read into a buffer of textBytes, into
// table[0..capacity); *count gets the paths read.
Status readPaths(const TextArg& arg, const char* name, size_t textBytes, int32_t capacity, std::string* table,
                 int32_t* count) {
  Status status = checkNotCut(arg, name, textBytes);
  if (!status.ok()) return status;
  *count = readJsonPathStr(arg.text.data(), textLength(arg), table, capacity);
  status = checkListCount(name, *count, capacity, "paths");
  if (!status.ok()) return status;
  return checkPathsNoNul(table, *count, name);
}

// Reads a non-empty integer list text into table[0..capacity).
Status readIntegers(const TextArg& arg, const char* name, int32_t capacity, int32_t* table) {
  Status status = checkNotCut(arg, name, kIntListTextBytes);
  if (!status.ok() || arg.text.empty()) return status;
  const int32_t count = readJsonArray1(arg.text.data(), textLength(arg), table, capacity);
  return checkListCount(name, count, capacity, "values");
}

// Derives the window in frames and the channel files' data size. sample_rate
// is 1 to kMaxSampleRate and session_ch 1 to kMaxChannels here; `given` is
// the time_limit text, shown in the refusals as the caller wrote it.
Status deriveWindow(const std::string& given, ExtractRequest* r) {
  const int32_t start = r->time_start;
  const int32_t end = r->time_end;
  if (start < 0) return limitFailure("time_limit start must not be negative (got " + given + ")");
  if (end < start) return limitFailure("time_limit end must not be before its start (got " + given + ")");
  // 0 <= start <= end < 2^31 and rate <= 10^6: every product below stays
  // under 2^55.
  const uint64_t rate = static_cast<uint64_t>(r->sample_rate);
  const uint64_t frameCount = static_cast<uint64_t>(end - start) * rate;
  const SampleKind kind = r->plan.format.kind;
  const uint64_t dataBytes = frameCount * sampleBytesOf(kind);
  // The largest file of the call: a pair's holds two samples per frame.
  const uint64_t largestBytes = frameCount * sampleBytesOf(kind) * (r->has_pairs ? 2 : 1);
  // Past the WAV limit only where the caller allows RF64; a call that only measures writes no file.
  if (largestBytes > maxDataBytesOf(kind) && r->plan.format.rf64_reserve < 0 && !r->levels_only) {
    return limitFailure("time_limit " + given + " at sample_rate " + str(r->sample_rate) + " gives " +
                 str(static_cast<int64_t>(largestBytes)) + " data bytes; a channel file holds 0 to " +
                 str(maxDataBytesOf(kind)));
  }
  if (frameCount == 0) return {};  // nothing is read, wherever the window lies

  // The window's last frame must lie within the session files a call reads.
  const uint64_t frameBytes = static_cast<uint64_t>(r->session_ch) * kWordBytes;
  const uint64_t maxFrames = kMaxSessionFiles * kFullFileDataBytes / frameBytes;
  const uint64_t endFrame = static_cast<uint64_t>(end) * rate;
  if (endFrame > maxFrames) {
    return limitFailure("time_limit end must lie within " + str(kMaxSessionFiles) + " session files (got " + str(end) +
                 " s; at most " + str(static_cast<int64_t>(maxFrames / rate)) + " s at sample_rate " +
                 str(r->sample_rate) + " with " + str(r->session_ch) + " channels)");
  }
  r->start_frame = static_cast<uint64_t>(start) * rate;
  r->frame_count = frameCount;
  r->data_bytes = static_cast<uint32_t>(dataBytes);  // its low 32 bits for RF64 files
  return {};
}

// Reads sample_format: empty for the 24-bit default, else
// [bits,dither,seed] or [bits,dither,seed,rf64_reserve].
Status readSampleFormat(const TextArg& arg, SampleFormat* format) {
  *format = SampleFormat{};
  if (arg.text.empty()) return {};
  int32_t v[4] = {0, 0, 0, -1};
  Status status = checkNotCut(arg, "sample_format", kIntListTextBytes);
  if (!status.ok()) return status;
  const int32_t count = readJsonArray1(arg.text.data(), textLength(arg), v, 4);
  const bool known = (count == 3 || (count == 4 && v[3] >= 0)) &&
                     ((v[0] == 24 && v[1] == 0 && v[2] == 0) ||
                      (v[0] == 16 && (v[1] == 0 || v[1] == 1) && (v[1] == 1 || v[2] == 0)) ||
                      (v[0] == 32 && v[1] == 0 && v[2] == 0));
  if (!known) {
    return limitFailure("sample_format must be [24,0,0], [16,0,0], [16,1,<seed>] or [32,0,0], optionally with a "
                        "fourth value of 0 or more, the bytes appended after the data that RF64 files make room "
                        "for (got " + arg.text + ")");
  }
  format->kind = v[0] == 16 ? SampleKind::kInt16 : v[0] == 32 ? SampleKind::kFloat32 : SampleKind::kInt24;
  format->dither = v[1] == 1;
  format->seed = static_cast<uint32_t>(v[2]);
  format->rf64_reserve = count == 4 ? v[3] : -1;
  return {};
}

// Reads pairs into r->plan: each pair's channels selected, distinct, and in
// no other pair.
Status readPairs(const TextArg& arg, ExtractRequest* r) {
  if (arg.text.empty()) return {};
  Status status = checkNotCut(arg, "pairs", kIntListTextBytes);
  if (!status.ok()) return status;
  int32_t v[kMaxChannels] = {};
  const int32_t count = readJsonArray1(arg.text.data(), textLength(arg), v, kMaxChannels);
  status = checkListCount("pairs", count, kMaxChannels, "values");
  if (!status.ok()) return status;
  if (count % 2 != 0) return limitFailure("pairs must hold channel numbers two by two (got " + arg.text + ")");
  bool used[kMaxChannels] = {};
  for (int32_t i = 0; i < count; i += 2) {
    const int32_t left = v[i] - 1;
    const int32_t right = v[i + 1] - 1;
    for (const int32_t c : {left, right}) {
      if (c < 0 || c >= r->session_ch || r->selection[c] != 1) {
        return limitFailure("pairs must name selected channels of the " + str(r->session_ch) +
                            "-channel session (got " + str(c + 1) + " in " + arg.text + ")");
      }
      if (used[c]) return limitFailure("pairs names channel " + str(c + 1) + " twice (got " + arg.text + ")");
      used[c] = true;
    }
    r->plan.right_of[left] = right;
    r->plan.is_right[right] = true;
  }
  r->has_pairs = count > 0;
  return {};
}

// Reads levels_trim into r->levels_lead and levels_tail, once the window is
// known: two frame counts of 0 or more that leave the window's frames or
// fewer out, for a call that measures levels.
Status readLevelsTrim(const TextArg& arg, ExtractRequest* r) {
  if (arg.text.empty()) return {};
  Status status = checkNotCut(arg, "levels_trim", kIntListTextBytes);
  if (!status.ok()) return status;
  if (!r->measure_levels) return limitFailure("levels_trim trims the levels, and needs the table to report them in (got none)");
  int32_t v[2] = {-1, -1};
  const int32_t count = readJsonArray1(arg.text.data(), textLength(arg), v, 2);
  // Both at least 0, so their sum is below 2^32.
  if (count != 2 || v[0] < 0 || v[1] < 0 ||
      static_cast<uint64_t>(v[0]) + static_cast<uint64_t>(v[1]) > r->frame_count) {
    return limitFailure("levels_trim must be [lead,tail], the frames at the window's start and end that are not "
                        "measured, 0 or more and together at most the window's " +
                        str(static_cast<int64_t>(r->frame_count)) + " frames (got " + arg.text + ")");
  }
  r->levels_lead = static_cast<uint64_t>(v[0]);
  r->levels_tail = static_cast<uint64_t>(v[1]);
  return {};
}

}  // namespace

Status parseExtractRequest(const ExtractArgs& args, ExtractRequest* r) {
  *r = ExtractRequest{};
  // The numbers first, in the order of the arguments.
  Status status = checkRange(args.sample_rate, "sample_rate", kMinSampleRate, kMaxSampleRate);
  if (status.ok()) status = checkRange(args.session_ch, "session_ch", 1, kMaxChannels);
  if (status.ok()) status = checkRange(args.threads, "threads", 1, kMaxWorkers);
  if (status.ok()) {
    status = checkRange(args.mono_stereo, "mono_stereo", std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
  }
  if (!status.ok()) return status;
  r->sample_rate = args.sample_rate.value;
  r->session_ch = args.session_ch.value;
  r->threads = args.threads.value;

  r->session_paths.reset(new std::string[kMaxSessionFiles]);
  status = readPaths(args.session_files, "session_files", kSessionListTextBytes, kMaxSessionFiles, r->session_paths.get(),
                     &r->session_file_count);
  if (!status.ok()) return status;
  std::string outPaths[kMaxOutPaths];
  int32_t outCount = 0;
  status = readPaths(args.out_files, "out_files", kOutListTextBytes, kMaxOutPaths, outPaths, &outCount);
  if (!status.ok()) return status;
  r->prefix = outPaths[0];
  status = checkRange(args.levels_only, "levels_only", 0, 1);
  if (!status.ok()) return status;
  r->measure_levels = args.levels;
  r->levels_only = args.levels_only.value == 1;
  if (r->levels_only && !r->measure_levels) {
    return limitFailure("levels_only 1 measures levels, and needs the table to report them in (got none)");
  }
  // An empty prefix would put the channel files wherever the process runs.
  if (r->prefix.empty() && !r->levels_only) {
    const std::string given = args.out_files.text.empty() ? "an empty text" : args.out_files.text;
    return limitFailure("out_files must give the output folder (ending in /) or prefix of the channel files as its "
                        "first path (got " + given + ")");
  }

  int32_t window[kMaxTimeValues] = {0, 0};
  status = readIntegers(args.time_limit, "time_limit", kMaxTimeValues, window);
  if (!status.ok()) return status;
  r->time_start = window[0];
  r->time_end = window[1];
  status = readIntegers(args.selected_ch, "selected_ch", kMaxChannels, r->selection);
  if (!status.ok()) return status;

  status = readSampleFormat(args.sample_format, &r->plan.format);
  if (status.ok()) status = readPairs(args.pairs, r);
  if (!status.ok()) return status;

  status = deriveWindow(args.time_limit.text, r);
  if (status.ok()) status = readLevelsTrim(args.levels_trim, r);
  if (!status.ok()) return status;

  for (int32_t c = 0; c < r->session_ch && !r->levels_only; ++c) {
    if (r->selection[c] != 1 || r->plan.is_right[c]) continue;
    const int32_t right = r->plan.right_of[c];
    const std::string name = right >= 0 ? pairFilePath(r->prefix, c + 1, right + 1) : channelFilePath(r->prefix, c + 1);
    if (name.size() > kMaxChannelFileNameBytes) {
      return limitFailure("out_files gives a channel file name longer than " + str(kMaxChannelFileNameBytes) +
                   " bytes (got " + str(static_cast<int64_t>(name.size())) + "): " + name);
    }
  }
  return {};
}

}  // namespace extractor
}  // namespace mts
