// Helpers for the builder's tests and its fuzz harness: the 44-byte header
// of a plain WAV track, the plain conversion of a float sample that float
// stems are held to, a build's arguments made from a table of stems (as
// the JavaScript layer writes its lists), a one-file request made directly
// and its stems added, and the step every build of a test takes before it runs: the request
// check, then its output folder made. No GoogleTest here: the fuzz harness
// includes it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "build_request.h"
#include "le_bytes.h"
#include "test_support.h"

namespace mts_test {

// The 44-byte header of a WAV track of `dataBytes` bytes of samples: RIFF,
// a 16-byte fmt chunk of format `formatTag` (1 integer PCM, 3 IEEE float),
// then the data chunk's header.
inline std::vector<uint8_t> plainWavHeader(uint16_t formatTag, uint32_t channels, uint32_t width,
                                           uint32_t sampleRate, uint32_t dataBytes) {
  std::vector<uint8_t> header(44);
  mts::put_tag(header.data(), 0, "RIFF");
  mts::put_le32(header.data(), 4, 36 + dataBytes);
  mts::put_tag(header.data(), 8, "WAVE");
  mts::put_tag(header.data(), 12, "fmt ");
  mts::put_le32(header.data(), 16, 16);
  mts::put_le16(header.data(), 20, formatTag);
  mts::put_le16(header.data(), 22, channels);
  mts::put_le32(header.data(), 24, sampleRate);
  mts::put_le32(header.data(), 28, sampleRate * channels * width);
  mts::put_le16(header.data(), 32, channels * width);
  mts::put_le16(header.data(), 34, 8 * width);
  mts::put_tag(header.data(), 36, "data");
  mts::put_le32(header.data(), 40, dataBytes);
  return header;
}

// The session word of float sample `x`, the plain way: NaN is silence;
// otherwise clamped to full scale (+-1.0), times 2^31, rounded half away
// from zero, kept below 2^31. A NaN or a value beyond full scale adds one
// to *clipped.
inline uint32_t plainFloatWord(double x, uint64_t* clipped) {
  if (std::isnan(x)) {
    ++*clipped;
    return 0;
  }
  if (x > 1.0 || x < -1.0) ++*clipped;
  const double clamped = x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x;
  long long value = std::llround(clamped * 2147483648.0);
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// One input of a build, as the request's lists name it.
struct Stem {
  std::string path;
  uint32_t dataStart;  // the byte its samples start at
  uint32_t channels;
  uint32_t width;  // bytes per sample
  bool isFloat = false;
  uint32_t startFrame = 0;  // the session frame its audio starts at
};

// Which of the optional lists the arguments give (a call may leave them out:
// all inputs integer, all starting at frame 0).
struct OptionalLists {
  bool kinds = false;        // in_files_format
  bool startFrames = false;  // in_files_start_frame
};

// The arguments of a one-file build of `stems`, their lists written as the
// JavaScript layer writes them; threads and the folder are the caller's.
inline mts::builder::BuildArgs stemBuildArgs(int32_t sampleRate, int32_t channels, int32_t totalFrames,
                                             const std::vector<Stem>& stems, OptionalLists optional = {}) {
  mts::builder::BuildArgs args;
  args.sample_rate = sampleRate;
  args.s_channels = channels;
  args.n_files = 1;
  args.total_samples = totalFrames;
  std::vector<std::string> paths, starts, counts, widths, kinds, startFrames;
  for (const Stem& s : stems) {
    paths.push_back(quotedPath(s.path));
    starts.push_back(std::to_string(s.dataStart));
    counts.push_back(std::to_string(s.channels));
    widths.push_back(std::to_string(s.width));
    kinds.push_back(s.isFloat ? "3" : "1");
    startFrames.push_back(std::to_string(s.startFrame));
  }
  args.in_files.text = listText(paths);
  args.in_files_start.text = listText(starts);
  args.in_files_ch.text = listText(counts);
  args.in_files_width.text = listText(widths);
  if (optional.kinds) args.in_files_format.text = listText(kinds);
  if (optional.startFrames) args.in_files_start_frame.text = listText(startFrames);
  return args;
}

// A request for a one-file session at 48 kHz into `folder`, made directly
// (not through the request check), without inputs.
inline mts::builder::BuildRequest oneFileRequest(int32_t channels, int32_t totalFrames, int32_t threads,
                                                 const std::string& folder) {
  mts::builder::BuildRequest request;
  request.sample_rate = 48000;
  request.s_channels = channels;
  request.n_files = 1;
  request.total_samples = totalFrames;
  request.threads = threads;
  request.out_files_folder = folder;
  return request;
}

// Adds `stem` as the next input of a request made directly, as the request
// check would have listed it.
inline void addStem(mts::builder::BuildRequest* request, const Stem& stem) {
  const int32_t j = request->n_in_files++;
  request->in_files[j] = stem.path;
  request->in_files_start[j] = stem.dataStart;
  request->in_files_ch[j] = stem.channels;
  request->in_files_width[j] = stem.width;
  request->in_files_format[j] = stem.isFloat ? mts::builder::kInputFloat : mts::builder::kInputInteger;
  request->in_files_start_frame[j] = stem.startFrame;
}

// Checks `args` as a call does into *request, then makes its output folder,
// which must not exist yet: the failure of either, or success.
inline mts::Status requestInNewFolder(const mts::builder::BuildArgs& args, mts::builder::BuildRequest* request) {
  const mts::Status parsed = mts::builder::parseBuildRequest(args, request);
  if (!parsed.ok()) return parsed;
  if (!makeFolder(request->out_files_folder)) {
    return mts::failure("the output folder " + request->out_files_folder + " could not be made (or is there)");
  }
  return {};
}

}  // namespace mts_test
