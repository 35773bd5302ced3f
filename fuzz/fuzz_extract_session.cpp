// Fuzzes whole extractions against a plain byte model. From the input it
// derives a small session (1 to 32 channels; its data in the last of one or
// two session files, where the first of two is a sparse full-size file whose
// tail holds data too, so that windows run across the file boundary, also
// through the middle of a frame; the last file shorter than the window, or
// missing), a window, a channel selection and one to four workers, extracts
// through the extractor's core and compares each channel file with the model
// de-interleave: the upper three bytes of each of the channel's words (or,
// in one of the other sample formats, its upper two bytes, dithered or not,
// or the word as a float), zeros wherever no file holds data, and a pad byte
// after data of odd size; channels 1 and 2 sometimes as a stereo pair.
// The progress counters must end at the output's bytes and the window's frames.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "engine_control.h"
#include "extract_session.h"
#include "extract_test_support.h"
#include "fuzz_support.h"
#include "session_format.h"

namespace {

using mts::kFullFileDataBytes;
using mts::kHeaderBlockBytes;

// Session data held by one file: `bytes` from data offset `from` on; the
// rest of the file, up to `dataBytes`, reads as zeros.
struct SessionFile {
  bool present;
  uint64_t dataBytes;
  uint64_t from;
  std::vector<uint8_t> bytes;
};

void writeSessionFile(const std::string& path, const SessionFile& s) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(kHeaderBlockBytes + s.dataBytes)) == 0);
  const off_t at = static_cast<off_t>(kHeaderBlockBytes + s.from);
  FUZZ_CHECK(pwrite(fd, s.bytes.data(), s.bytes.size(), at) == static_cast<ssize_t>(s.bytes.size()));
  FUZZ_CHECK(close(fd) == 0);
}

MTS_MODEL_CODE uint8_t modelByte(const std::vector<SessionFile>& files, uint64_t streamByte) {
  const uint64_t f = streamByte / kFullFileDataBytes;
  const uint64_t offset = streamByte % kFullFileDataBytes;
  if (f >= files.size() || !files[f].present || offset >= files[f].dataBytes) return 0;
  if (offset < files[f].from || offset - files[f].from >= files[f].bytes.size()) return 0;
  return files[f].bytes[static_cast<size_t>(offset - files[f].from)];
}

// The word of channel c at frame f, as the model reads it.
MTS_MODEL_CODE uint32_t modelWord(const std::vector<SessionFile>& files, uint32_t channels, uint32_t c, uint64_t f) {
  const uint64_t at = 4 * (f * channels + c);
  uint32_t w = 0;
  for (uint64_t b = 0; b < 4; ++b) w |= static_cast<uint32_t>(modelByte(files, at + b)) << (8 * b);
  return w;
}

// A file of channel `left` (and `right`, for a pair) in `format`: frame
// after frame, each sample little-endian.
MTS_MODEL_CODE std::vector<uint8_t> modelFile(const std::vector<SessionFile>& files, uint32_t channels,
                                              const mts::extractor::SampleFormat& format, int32_t left, int32_t right,
                                              uint64_t startFrame, uint64_t frameCount) {
  std::vector<uint8_t> out;
  for (uint64_t f = startFrame; f < startFrame + frameCount; ++f) {
    for (const int32_t c : {left, right}) {
      if (c < 0) continue;
      const uint32_t w = modelWord(files, channels, static_cast<uint32_t>(c), f);
      uint32_t v = w >> 8;
      uint32_t bytes = 3;
      if (format.kind == mts::extractor::SampleKind::kInt16) {
        v = format.dither ? static_cast<uint16_t>(mts::extractor::ditheredInt16(w, format.seed, f, c)) : w >> 16;
        bytes = 2;
      } else if (format.kind == mts::extractor::SampleKind::kFloat32) {
        const float x = static_cast<float>(static_cast<int32_t>(w)) / 2147483648.0f;
        std::memcpy(&v, &x, sizeof v);
        bytes = 4;
      }
      for (uint32_t b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  return out;
}

MTS_MODEL_CODE std::vector<uint8_t> modelChannel(const std::vector<SessionFile>& files, uint32_t channels, uint32_t c,
                                  uint64_t startFrame, uint64_t frameCount) {
  std::vector<uint8_t> samples;
  samples.reserve(static_cast<size_t>(3 * frameCount));
  for (uint64_t f = startFrame; f < startFrame + frameCount; ++f) {
    const uint64_t word = 4 * (f * channels + c);
    for (uint64_t b = 1; b < 4; ++b) samples.push_back(modelByte(files, word + b));
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t channels = in.ConsumeIntegralInRange<int32_t>(1, mts::extractor::kMaxChannels);
  const int32_t workers = in.ConsumeIntegralInRange<int32_t>(1, 4);
  const bool twoFiles = in.ConsumeBool();
  const uint64_t frameBytes = 4 * static_cast<uint64_t>(channels);
  const uint64_t pieceFrames = mts::extractor::framesPerPiece(channels);

  // The last file's data (and, of two, the first file's tail) in bytes.
  std::vector<SessionFile> files;
  const uint64_t tailBytes = in.ConsumeIntegralInRange<uint64_t>(0, 2 * mts::kPieceBytes);
  if (twoFiles) {
    files.push_back({true, kFullFileDataBytes, kFullFileDataBytes - tailBytes, {}});
  }
  const uint64_t lastBytes = in.ConsumeIntegralInRange<uint64_t>(0, 2 * mts::kPieceBytes);
  files.push_back({in.ConsumeProbability<float>() > 0.1f, lastBytes, 0, {}});

  // The window: around the file boundary of two files, else from the start.
  const uint64_t base = twoFiles ? kFullFileDataBytes / frameBytes : 0;
  const uint64_t back = twoFiles ? in.ConsumeIntegralInRange<uint64_t>(0, 2 * pieceFrames) : 0;
  const uint64_t startFrame = base - (back < base ? back : base) + in.ConsumeIntegralInRange<uint64_t>(0, pieceFrames);
  const uint64_t frameCount = in.ConsumeIntegralInRange<uint64_t>(0, 2 * pieceFrames + 3);

  int32_t selection[mts::extractor::kMaxChannels] = {};
  const uint32_t mask = in.ConsumeIntegral<uint32_t>();
  for (int32_t c = 0; c < channels; ++c) selection[c] = (mask >> c) & 1;

  // The sample format, and sometimes channels 1 and 2 as a stereo pair.
  mts::extractor::OutputPlan plan;
  const int kindChoice = in.ConsumeIntegralInRange<int>(0, 3);
  plan.format.kind = kindChoice == 0   ? mts::extractor::SampleKind::kInt24
                     : kindChoice == 3 ? mts::extractor::SampleKind::kFloat32
                                       : mts::extractor::SampleKind::kInt16;
  plan.format.dither = kindChoice == 2;
  plan.format.seed = in.ConsumeIntegral<uint32_t>();
  const bool pair = channels >= 2 && in.ConsumeBool();
  if (pair) {
    selection[0] = selection[1] = 1;
    plan.right_of[0] = 1;
    plan.is_right[1] = true;
  }

  for (size_t f = 0; f < files.size(); ++f) {
    const uint64_t count = files[f].from == 0 ? files[f].dataBytes : tailBytes;
    files[f].bytes = fuzz::takeBytes(in, static_cast<size_t>(count), static_cast<uint8_t>(f + 5), 13);
  }

  const std::string& folder = fuzz::workFolder();
  std::vector<std::string> paths;
  for (size_t f = 0; f < files.size(); ++f) {
    paths.push_back(mts::sessionFilePath(folder, static_cast<uint32_t>(f + 1)));
    std::filesystem::remove(paths.back());
    if (files[f].present) writeSessionFile(paths.back(), files[f]);
  }
  const std::string prefix = folder + "/out_";
  for (int32_t c = 0; c < channels; ++c) std::filesystem::remove(mts::extractor::channelFilePath(prefix, c + 1));
  std::filesystem::remove(mts::extractor::pairFilePath(prefix, 1, 2));

  // The request as the entry gets it from parseExtractRequest, for this window of any frames.
  std::vector<int32_t> selected;
  for (int32_t c = 0; c < channels; ++c) {
    if (selection[c] == 1) selected.push_back(c);
  }
  mts::extractor::ExtractRequest request =
      mts_test::extractRequest(prefix, channels, workers, paths, startFrame, frameCount, selected);
  request.plan = plan;
  request.has_pairs = pair;
  int64_t slots[mts::kControlSlots] = {};
  const mts::extractor::ExtractOutcome outcome = mts::extractor::extractSessionFiles(request, mts::EngineControl{slots});
  FUZZ_CHECK(outcome.status.ok());
  FUZZ_CHECK(outcome.unopened.size() == (files.back().present ? 0u : 1u));

  // The counters end at the call's output: every byte of the channel files, every frame of the window.
  FUZZ_CHECK(slots[mts::kSlotFramesDone] == static_cast<int64_t>(frameCount));
  uint64_t outputBytes = 0;
  const uint32_t sampleBytes = mts::extractor::sampleBytesOf(plan.format.kind);
  const uint64_t headerBytes = mts::extractor::headerBytesOf(plan.format.kind);
  for (int32_t c = 0; c < channels; ++c) {
    const bool pairFile = pair && c == 0;
    const std::string path =
        pairFile ? mts::extractor::pairFilePath(prefix, 1, 2) : mts::extractor::channelFilePath(prefix, c + 1);
    const std::vector<uint8_t> file = fuzz::readFile(path);
    outputBytes += file.size();
    if (selection[c] != 1 || (pair && c == 1)) {
      FUZZ_CHECK(file.empty());
      continue;
    }
    // Data of odd size is followed by a zero pad byte, as RIFF chunks are.
    const uint64_t dataBytes = uint64_t{sampleBytes} * (pairFile ? 2 : 1) * frameCount;
    FUZZ_CHECK(file.size() == headerBytes + dataBytes + dataBytes % 2);
    if (dataBytes % 2 == 1) FUZZ_CHECK(file.back() == 0);
    const std::vector<uint8_t> expected =
        plan.format.kind == mts::extractor::SampleKind::kInt24 && !pairFile
            ? modelChannel(files, static_cast<uint32_t>(channels), static_cast<uint32_t>(c), startFrame, frameCount)
            : modelFile(files, static_cast<uint32_t>(channels), plan.format, c, pairFile ? 1 : -1, startFrame,
                        frameCount);
    FUZZ_CHECK(expected.size() == dataBytes);
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), file.begin() + static_cast<std::ptrdiff_t>(headerBytes)));
  }
  FUZZ_CHECK(slots[mts::kSlotBytesWritten] == static_cast<int64_t>(outputBytes));
  return 0;
}
