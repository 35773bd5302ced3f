// Levels taken while the session is read: a table of channels with known
// peaks, clipped samples and energy, measured over the whole recording, a
// window and frames of a window, by 1 and several workers, with and without
// channel files; the levels-only and levels-trim arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "channel_levels.h"
#include "deinterleave_worker.h"
#include "extract_session.h"
#include "extract_test_support.h"
#include "le_bytes.h"
#include "positional_io.h"
#include "session_format.h"

namespace {

using mts::extractor::ChannelLevel;
using mts::extractor::kClipLevel;
using mts_test::TempDir;

constexpr int32_t kChannels = 5;
constexpr int32_t kMinWord = INT32_MIN;

// The word of channel c at frame f. Channel 4 is not selected: it must not
// be measured, loud as it is.
int32_t wordAt(int32_t c, uint64_t f, uint64_t frames) {
  switch (c) {
    case 0: return f % 2 ? kClipLevel : kMinWord;                      // full-scale square: every sample clipped
    case 1: return f == 5000 ? 0x12345600 : f == 7 ? -256 : 0;         // one peak, one sample of -1 (24-bit)
    case 2: return 0x0001007F;                                         // a word whose low byte is set: 256.49609375 in 24 bits
    case 3: return f + 1 == frames ? -kClipLevel : 1000;               // clipped once, at the last frame
    default: return kMinWord + 1;
  }
}

// The plain model over frames [a, b): the statistics as the library defines them.
ChannelLevel model(int32_t c, uint64_t a, uint64_t b, uint64_t frames) {
  ChannelLevel l;
  for (uint64_t f = a; f < b; ++f) {
    const int32_t w = wordAt(c, f, frames);
    l.maxWord = std::max(l.maxWord, w);
    l.minWord = std::min(l.minWord, w);
    l.energy += (w / 256.0) * (w / 256.0);
    l.clippedSamples += (w >= kClipLevel || w <= -kClipLevel) ? 1 : 0;
  }
  return l;
}

std::string writeSession(const TempDir& dir, uint64_t frames) {
  std::vector<uint8_t> bytes(mts::kHeaderBlockBytes + frames * kChannels * 4, 0);
  for (uint64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c) {
      mts::put_le32(bytes.data(), mts::kHeaderBlockBytes + (f * kChannels + static_cast<uint64_t>(c)) * 4,
                    static_cast<uint32_t>(wordAt(c, f, frames)));
    }
  }
  const std::string path = dir.file("00000001.WAV");
  mts_test::writeBytes(path, bytes);
  return path;
}

TEST(ChannelLevels, MatchThePlainModelForAnyCountOfWorkersWithOrWithoutChannelFiles) {
  // Several chunks and a partial last one.
  const uint64_t frames = 7 * mts::extractor::framesPerPiece(kChannels) + 17;
  TempDir dir;
  const std::string session = writeSession(dir, frames);
  struct Window {
    uint64_t start, count;
    uint64_t lead, tail;  // frames of the window not measured
  };
  const uint64_t piece = mts::extractor::framesPerPiece(kChannels);
  const Window windows[] = {
      {0, frames, 0, 0},                 // the whole recording
      {6, 4994, 0, 0},                   // a window that leaves frame 5000 out
      {frames - 3, 1000, 0, 0},          // one past the end (zeros)
      {0, frames, piece + 5001, 1},      // measured from past frame 5000 and a chunk, to before the last frame
      {0, frames, 5000, frames - 5001},  // frame 5000 only
      {frames - 3, 1000, 1, 998},        // the window's second frame only, the last frame's clip left out
      {6, 4994, 4994, 0},                // no frame
  };
  int run = 0;
  for (const Window& w : windows) {
    for (const int32_t workers : {1, 3, 8}) {
      for (const bool only : {true, false}) {
        const std::string label = "frames " + std::to_string(w.start) + " +" + std::to_string(w.count) + " measured " +
                                  std::to_string(w.lead) + " to -" + std::to_string(w.tail) + ", " +
                                  std::to_string(workers) + " workers" + (only ? ", levels only" : ", with files");
        const std::string prefix = dir.file("r" + std::to_string(run++) + "_");
        mts::extractor::ExtractRequest request =
            mts_test::extractRequest(prefix, kChannels, workers, {session}, w.start, w.count, {0, 1, 2, 3});
        request.measure_levels = true;
        request.levels_only = only;
        request.levels_lead = w.lead;
        request.levels_tail = w.tail;
        const mts::extractor::ExtractOutcome outcome = mts::extractor::extractSessionFiles(request);
        ASSERT_TRUE(outcome.status.ok()) << label << ": " << outcome.status.error;
        EXPECT_EQ(mts::pathExists(mts::extractor::channelFilePath(prefix, 1)), !only) << label;
        EXPECT_EQ(outcome.channelFiles.size(), only ? 0u : 4u) << label;
        const uint64_t end = std::min(frames, w.start + w.count - w.tail);
        for (int32_t c = 0; c < kChannels; ++c) {
          const ChannelLevel want = c < 4 ? model(c, w.start + w.lead, end, frames) : ChannelLevel{};
          const ChannelLevel& got = outcome.levels.channels[c];
          EXPECT_EQ(got.maxWord, want.maxWord) << label << ", channel " << c;
          EXPECT_EQ(got.minWord, want.minWord) << label << ", channel " << c;
          EXPECT_EQ(got.clippedSamples, want.clippedSamples) << label << ", channel " << c;
          // The workers' sums are added in another order than the model's: equal to the last bits.
          EXPECT_NEAR(got.energy, want.energy, want.energy * 1e-12) << label << ", channel " << c;
        }
      }
    }
  }
}

// The arguments of a call that measures both channels of a 2-channel
// session over its first second and writes no file.
mts::extractor::ExtractArgs levelsOnlyArgs() {
  mts::extractor::ExtractArgs args;
  args.sample_rate = 48000;
  args.session_ch = 2;
  args.threads = 1;
  args.session_files.text = "[\"/nowhere/00000001.WAV\"]";
  args.out_files.text = "[]";
  args.time_limit.text = "[0,1]";
  args.selected_ch.text = "[1,1]";
  args.levels = true;
  args.levels_only = 1;
  return args;
}

TEST(ChannelLevels, ACallThatMeasuresOnlyNeedsNoOutputFolderNorTheWavLimitAndOneWithoutLevelsIsRefusedIt) {
  mts::extractor::ExtractArgs args = levelsOnlyArgs();
  mts::extractor::ExtractRequest request;
  EXPECT_TRUE(mts::extractor::parseExtractRequest(args, &request).ok());
  EXPECT_TRUE(request.levels_only && request.measure_levels);
  // 30,000 s would pass the WAV limit of a channel file; measuring writes none.
  args.time_limit.text = "[0,30000]";
  EXPECT_TRUE(mts::extractor::parseExtractRequest(args, &request).ok());
  EXPECT_EQ(request.frame_count, 30000u * 48000u);
  args.out_files.text = "[\"/nowhere/\"]";
  args.levels_only = 0;
  EXPECT_EQ(mts::extractor::parseExtractRequest(args, &request).error.rfind("time_limit [0,30000] at sample_rate 48000 gives", 0), 0u);
  args.out_files.text = "[]";
  args.time_limit.text = "[0,1]";

  const struct {
    bool levels;
    mts::NumberArg only;
    const char* error;
  } refusals[] = {
      {false, 1, "levels_only 1 measures levels, and needs the table to report them in (got none)"},
      {true, 2, "levels_only must be"},
      {true, 0, "out_files must give the output folder"},
  };
  for (const auto& r : refusals) {
    args.levels = r.levels;
    args.levels_only = r.only;
    const mts::Status s = mts::extractor::parseExtractRequest(args, &request);
    EXPECT_EQ(s.error.rfind(r.error, 0), 0u) << s.error;
  }
}

TEST(ChannelLevels, TheLevelsTrimLeavesOutFramesOfTheWindowAndNoMoreThanItHolds) {
  mts::extractor::ExtractArgs args = levelsOnlyArgs();
  args.levels_trim.text = "[100,47900]";
  mts::extractor::ExtractRequest request;
  ASSERT_TRUE(mts::extractor::parseExtractRequest(args, &request).ok());
  EXPECT_EQ(request.levels_lead, 100u);
  EXPECT_EQ(request.levels_tail, 47900u);

  const std::string refused = "levels_trim must be [lead,tail], the frames at the window's start and end that are not "
                              "measured, 0 or more and together at most the window's 48000 frames (got ";
  const struct {
    bool levels;
    const char* trim;
    std::string error;
  } refusals[] = {
      {false, "[0,0]", "levels_trim trims the levels, and needs the table to report them in (got none)"},
      {true, "[100,47901]", refused + "[100,47901])"},
      {true, "[-1,0]", refused + "[-1,0])"},
      {true, "[2147483647,2147483647]", refused + "[2147483647,2147483647])"},
      {true, "[5]", refused + "[5])"},
      {true, "[1,2,3]", refused + "[1,2,3])"},
  };
  for (const auto& r : refusals) {
    args.levels = r.levels;
    args.levels_only = r.levels ? 1 : 0;
    args.out_files.text = r.levels ? "[]" : "[\"/nowhere/\"]";
    args.levels_trim.text = r.trim;
    EXPECT_EQ(mts::extractor::parseExtractRequest(args, &request).error, r.error) << r.trim;
  }
}

}  // namespace
