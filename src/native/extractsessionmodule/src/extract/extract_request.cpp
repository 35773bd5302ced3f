// Validation of a call of extract: every limit is checked here, before any
// file is touched, and each refusal names the argument and its value.
#include "extract_request.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "channel_header.h"
#include "list_readers.h"
#include "session_format.h"

namespace mts {
namespace extractor {
namespace {

std::string str(int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, v);
  return text;
}

std::string windowText(int32_t start, int32_t end) { return "[" + str(start) + "," + str(end) + "]"; }

// A cut text would silently lose its last entries, so it is refused.
Status checkNotCut(const TextArg& arg, const char* name, size_t bufferBytes) {
  if (!arg.cut) return {};
  return failure(std::string(name) + " is longer than " + str(static_cast<int64_t>(bufferBytes - 1)) + " bytes");
}

int32_t textLength(const TextArg& arg) { return static_cast<int32_t>(arg.text.size()); }

// Reads a path list text into table[0..capacity); *count gets the paths read.
Status readPaths(const TextArg& arg, const char* name, int32_t capacity, std::string* table, int32_t* count) {
  Status status = checkNotCut(arg, name, kPathListTextBytes);
  if (!status.ok()) return status;
  *count = readJsonPathStr(arg.text.data(), textLength(arg), table, capacity);
  if (*count > capacity) {
    return failure(std::string(name) + " must hold at most " + str(capacity) + " paths (got " + str(*count) + ")");
  }
  return {};
}

// Reads a non-empty integer list text into table[0..capacity).
Status readIntegers(const TextArg& arg, const char* name, int32_t capacity, int32_t* table) {
  Status status = checkNotCut(arg, name, kIntListTextBytes);
  if (!status.ok() || arg.text.empty()) return status;
  const int32_t count = readJsonArray1(arg.text.data(), textLength(arg), table, capacity);
  if (count > capacity) {
    return failure(std::string(name) + " must hold at most " + str(capacity) + " values (got " + str(count) + ")");
  }
  return {};
}

// Derives the window in frames and the channel files' data size.
Status deriveWindow(ExtractRequest* r) {
  const int32_t start = r->time_start;
  const int32_t end = r->time_end;
  if (start < 0) return failure("time_limit start must not be negative (got " + windowText(start, end) + ")");
  if (end < start) {
    return failure("time_limit end must not be before its start (got " + windowText(start, end) + ")");
  }
  // Both fit 31 bits, so the products below fit 62 bits.
  const int64_t frameCount = static_cast<int64_t>(end - start) * r->sample_rate;
  const int64_t dataBytes = frameCount * kSampleBytes;
  constexpr int64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - kRiffSizeOverData;
  if (dataBytes < 0 || dataBytes > kMaxDataBytes) {
    return failure("time_limit " + windowText(start, end) + " at sample_rate " + str(r->sample_rate) + " gives " +
                   str(dataBytes) + " data bytes; a channel file holds 0 to " + str(kMaxDataBytes));
  }
  if (frameCount == 0) return {};  // nothing is read, wherever the window lies

  // frameCount > 0, so sample_rate > 0 here. The window's last frame must lie
  // within the 256 session files a call reads.
  const uint64_t frameBytes = static_cast<uint64_t>(r->session_ch) * kWordBytes;
  const uint64_t maxFrames = kMaxSessionFiles * kFullFileDataBytes / frameBytes;
  const int64_t endFrame = static_cast<int64_t>(end) * r->sample_rate;
  if (static_cast<uint64_t>(endFrame) > maxFrames) {
    return failure("time_limit end must lie within 256 session files (got " + str(end) + " s; at most " +
                   str(static_cast<int64_t>(maxFrames / static_cast<uint64_t>(r->sample_rate))) +
                   " s at sample_rate " + str(r->sample_rate) + " with " + str(r->session_ch) + " channels)");
  }
  r->start_frame = static_cast<uint64_t>(start) * static_cast<uint64_t>(r->sample_rate);
  r->frame_count = static_cast<uint64_t>(frameCount);
  r->data_bytes = static_cast<uint32_t>(dataBytes);
  return {};
}

}  // namespace

Status parseExtractRequest(const ExtractArgs& args, ExtractRequest* r) {
  *r = ExtractRequest{};
  r->sample_rate = args.sample_rate;
  r->session_ch = args.session_ch;
  r->threads = args.threads;
  if (args.session_ch < 1 || args.session_ch > kMaxChannels) {
    return failure("session_ch must be 1 to " + str(kMaxChannels) + " (got " + str(args.session_ch) + ")");
  }
  if (args.threads < 1 || args.threads > static_cast<int32_t>(kMaxWorkers)) {
    return failure("threads must be 1 to " + str(kMaxWorkers) + " (got " + str(args.threads) + ")");
  }

  r->session_paths.reset(new std::string[kMaxSessionFiles]);
  Status status = readPaths(args.session_files, "session_files", kMaxSessionFiles, r->session_paths.get(),
                            &r->session_file_count);
  if (!status.ok()) return status;
  std::string outPaths[kMaxOutPaths];
  int32_t outCount = 0;
  status = readPaths(args.out_files, "out_files", kMaxOutPaths, outPaths, &outCount);
  if (!status.ok()) return status;
  r->prefix = outPaths[0];  // empty when the list gave none

  int32_t window[kMaxTimeValues] = {0, 0};
  status = readIntegers(args.time_limit, "time_limit", kMaxTimeValues, window);
  if (!status.ok()) return status;
  r->time_start = window[0];
  r->time_end = window[1];
  status = readIntegers(args.selected_ch, "selected_ch", kMaxChannels, r->selection);
  if (!status.ok()) return status;

  status = deriveWindow(r);
  if (!status.ok()) return status;

  for (int32_t c = 0; c < r->session_ch; ++c) {
    if (r->selection[c] != 1) continue;
    const std::string name = channelFilePath(r->prefix, c + 1);
    if (name.size() > kMaxChannelFileNameBytes) {
      return failure("out_files gives a channel file name longer than " + str(kMaxChannelFileNameBytes) +
                     " bytes (got " + str(static_cast<int64_t>(name.size())) + "): " + name);
    }
  }
  return {};
}

}  // namespace extractor
}  // namespace mts
