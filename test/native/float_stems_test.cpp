// Float tracks in whole builds: 32-bit and 64-bit IEEE float inputs, alone
// and beside integer ones, against a plain sample-by-sample conversion, for
// 1, 3, 8 and 64 workers; the clip counts each build returns; the request's
// checks of the sample kinds.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "build_request.h"
#include "build_session.h"
#include "le_bytes.h"
#include "session_format.h"
#include "build_test_support.h"
#include "test_support.h"

namespace {

using mts::builder::BuildArgs;
using mts_test::TempDir;

struct Track {
  uint32_t channels;
  // Float tracks take 4 or 8 here, integer tracks 2, 3 or 4. The width decides which branch of
  // writeTrack stores the samples and how far referenceData shifts an integer sample up in its
  // word.
  uint32_t width;  // bytes per sample
  bool isFloat;
  // May be less than the session's length. The words after the track's last frame are then
  // expected to be zero.
  int32_t frames;
};

// Float sample k of track j: mostly in range, with the values a conversion
// can get wrong among them: full scale, just past it, halves of the last
// step, infinities, NaN, the smallest steps.
double floatSample(size_t j, size_t k) {
  static const double specials[] = {1.0, -1.0, 1.0000001, -1.5, 0.0, -0.0,
                                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(), 0.5 / 2147483648.0, -1.5 / 2147483648.0,
                                    (2147483647.5) / 2147483648.0, 1e-12, 2.0};
  const size_t n = sizeof specials / sizeof specials[0];
  // With a 64-bit size_t nothing wraps, and the remainder by 7 equals that of 5k + j, so exactly
  // one sample in seven is a special value. Track 0 takes them at k = 0, 7, 14 and so on, and k /
  // 7 steps through the 14 values, so 98 samples in a row meet all of them.
  const size_t mix = k * 2654435761u + j * 40503u;
  if (mix % 7 == 0) return specials[(k / 7 + j) % n];
  // The factor 1.1 pushes the peaks past full scale, so ordinary samples clip too: track 0 at k =
  // 4 gives sin(1.48) * 1.1, about 1.095.
  return std::sin(static_cast<double>(k) * 0.37 + static_cast<double>(j)) * 1.1;
}

// Integer sample bytes of track j.
uint8_t intByte(size_t j, size_t index) { return static_cast<uint8_t>(index * 29 + j * 7 + 3); }

// The stored value of a float sample of `width` bytes, as the track holds it.
double stored(double x, uint32_t width) { return width == 4 ? static_cast<double>(static_cast<float>(x)) : x; }

// A WAV file with a 44-byte header (format tag 3 for float) and its samples.
std::string writeTrack(const std::string& dir, size_t j, const Track& t) {
  const std::string path = dir + "/track" + std::to_string(j) + ".wav";
  const size_t samples = static_cast<size_t>(t.frames) * t.channels;
  const uint32_t dataBytes = static_cast<uint32_t>(samples * t.width);
  std::vector<uint8_t> file = mts_test::plainWavHeader(t.isFloat ? 3 : 1, t.channels, t.width, 48000, dataBytes);
  // The samples are written in place below, so the buffer must have its full size before any
  // pointer into it is taken.
  file.resize(44 + dataBytes);
  for (size_t k = 0; k < samples; ++k) {
    uint8_t* at = &file[44 + k * t.width];
    if (!t.isFloat) {
      for (uint32_t b = 0; b < t.width; ++b) at[b] = intByte(j, k * t.width + b);
    } else if (t.width == 4) {
      // Narrowing rounds the value here, and the file holds the rounded one. The reference has to
      // pass its samples through stored() to start from the same number.
      const float value = static_cast<float>(floatSample(j, k));
      uint32_t bits;
      // Copying the bits out keeps NaN, the infinities and negative zero as they are, and put_le32
      // then fixes the byte order whatever the host's is.
      std::memcpy(&bits, &value, 4);
      mts::put_le32(at, 0, bits);
    } else {
      const double value = floatSample(j, k);
      uint64_t bits;
      std::memcpy(&bits, &value, 8);
      mts::put_le64(at, 0, bits);
    }
  }
  mts_test::writeBytes(path, file);
  return path;
}

// The session data and each track's clip count, sample by sample.
std::vector<uint8_t> referenceData(const std::vector<Track>& tracks, int32_t channels, int32_t totalFrames,
                                   std::vector<uint64_t>* clipped) {
  const size_t framesPerBlock = 8192 / static_cast<size_t>(channels);
  // The data is rounded up to whole blocks. With 8 channels a block is 1,024 frames, so 1,025
  // frames take 2,048 and a single frame takes 1,024.
  const size_t frames = (static_cast<size_t>(totalFrames) + framesPerBlock - 1) / framesPerBlock * framesPerBlock;
  // Starting from zeros settles the expected value of everything no track writes: the padding of
  // the last block, the frames after a short track ends and the session channels left without a
  // track.
  std::vector<uint8_t> data(frames * static_cast<size_t>(channels) * 4, 0);
  clipped->assign(tracks.size(), 0);
  // The session channel at which the current track begins. Tracks are laid side by side in input
  // order, so their channel counts together must not exceed the session's.
  size_t base = 0;
  for (size_t j = 0; j < tracks.size(); ++j) {
    const Track& t = tracks[j];
    for (size_t f = 0; f < static_cast<size_t>(t.frames); ++f) {
      for (size_t c = 0; c < t.channels; ++c) {
        const size_t k = f * t.channels + c;
        // For example, in 8 channels a track with base 1 has its second channel at frame 10 in
        // word 10 * 8 + 1 + 1 = 82, which is byte 328.
        uint8_t* word = &data[4 * (f * static_cast<size_t>(channels) + base + c)];
        if (t.isFloat) {
          // The count is passed by address and adds up over all samples of the track, so it must
          // start from the zero assigned above.
          mts::put_le32(word, 0, mts_test::plainFloatWord(stored(floatSample(j, k), t.width), &(*clipped)[j]));
        } else {
          // Integer samples sit at the top of the little-endian word: a 3-byte sample fills bytes
          // 1 to 3 and a 2-byte one bytes 2 and 3, with zeros below.
          for (size_t b = 0; b < t.width; ++b) word[4 - t.width + b] = intByte(j, k * t.width + b);
        }
      }
    }
    base += t.channels;
  }
  return data;
}

// Also writes the track files into dir, so the folder must outlive every build made from the
// result. The worker count and output folder are set by the caller for each run.
BuildArgs buildArgs(const std::string& dir, int32_t channels, int32_t totalFrames, const std::vector<Track>& tracks) {
  std::vector<mts_test::Stem> stems;
  for (size_t j = 0; j < tracks.size(); ++j) {
    // The 44 is where the samples begin, and must match the header length writeTrack uses.
    stems.push_back({writeTrack(dir, j, tracks[j]), 44, tracks[j].channels, tracks[j].width, tracks[j].isFloat});
  }
  mts_test::OptionalLists lists;
  lists.kinds = true;
  return mts_test::stemBuildArgs(48000, channels, totalFrames, stems, lists);
}

TEST(FloatStems, EveryWorkerCountConvertsAsThePlainReference) {
  struct Case {
    int32_t channels;
    int32_t totalFrames;  // around the block of 8192 / channels frames
    // Tracks may end at different frames. In the 16-channel case of 4,613 frames, input 2 stops
    // after 300 and input 3 after 2,048, so later blocks mix live and silent channels.
    std::vector<Track> tracks;
  } cases[] = {
      {8, 1, {{1, 4, true, 1}}},
      {8, 1023, {{2, 4, true, 1023}, {1, 8, true, 1000}}},
      {8, 1024, {{1, 8, true, 1024}, {2, 3, false, 700}, {3, 4, true, 1024}}},
      {8, 1025, {{8, 4, true, 1025}}},
      {16, 9 * 512 + 5, {{2, 8, true, 9 * 512 + 5}, {1, 2, false, 300}, {5, 4, true, 4 * 512}}},
      {32, 70 * 256 + 3, {{2, 4, true, 40 * 256}, {1, 4, false, 70 * 256 + 3}, {29, 8, true, 9 * 256 + 1}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Inputs and reference are made once per case and shared by all worker counts, since the
    // output must not depend on how the work is divided.
    BuildArgs args = buildArgs(dir.path(), c.channels, c.totalFrames, c.tracks);
    std::vector<uint64_t> expectedClipped;
    const std::vector<uint8_t> expected = referenceData(c.tracks, c.channels, c.totalFrames, &expectedClipped);
    for (int32_t threads : {1, 3, 8, 64}) {
      const std::string label = std::to_string(c.channels) + " channels, " + std::to_string(c.totalFrames) +
                                " frames, " + std::to_string(threads) + " workers";
      args.threads = threads;
      // A folder for each worker count keeps one run from comparing a file that an earlier run
      // left.
      args.out_files_folder.text = dir.path() + "/w" + std::to_string(threads);
      mts::builder::BuildRequest request;
      const mts::Status prepared = mts_test::requestInNewFolder(args, &request);
      ASSERT_TRUE(prepared.ok()) << prepared.error;
      mts::builder::BuildResult result;
      const mts::Status status = mts::builder::buildSessionFiles(request, {}, pthread_create, &result);
      ASSERT_TRUE(status.ok()) << status.error;
      const std::vector<uint8_t> file = mts_test::readBytes(mts::sessionFilePath(request.out_files_folder, 1));
      // Must stop the test on a mismatch, because the loop below indexes both buffers by the
      // expected size. It also shows that session file 1 holds all the data.
      ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size()) << label;
      for (size_t at = 0; at < expected.size(); at += 4) {
        ASSERT_EQ(mts::get_le32(file.data(), mts::kHeaderBlockBytes + at), mts::get_le32(expected.data(), at))
            << label << ": word " << at / 4;
      }
      for (size_t j = 0; j < c.tracks.size(); ++j) {
        EXPECT_EQ(result.clipped_samples[j], expectedClipped[j]) << label << ": input " << j + 1;
        // The sine repeats about every 17 samples, so a track of more than 20 frames is sure to
        // clip and the comparison above is not just zero against zero. The one-frame case holds
        // only 1.0, which does not count as clipped.
        if (c.tracks[j].isFloat && c.tracks[j].frames > 20) {
          EXPECT_GT(expectedClipped[j], 0u) << label;
        }
      }
    }
  }
}

// The conversion at the values where it changes, for both widths.
TEST(FloatStems, FullScaleIsTheIntegerRange) {
  // The scale is 2^31. At 1.0 the product is one past the largest 32-bit integer, yet it gives
  // 0x7FFFFFFF without counting as clipped, while -1.0 fits exactly. NaN becomes zero but is
  // counted.
  const struct {
    double x;
    uint32_t word;
    uint64_t clipped;
  } cases[] = {
      {0.0, 0, 0},
      {1.0, 0x7FFFFFFFu, 0},
      {-1.0, 0x80000000u, 0},
      {0.5, 0x40000000u, 0},
      {-0.5, 0xC0000000u, 0},
      {1.0 / 2147483648.0, 1, 0},
      {0.5 / 2147483648.0, 1, 0},     // a half step rounds away from zero
      {-0.5 / 2147483648.0, 0xFFFFFFFFu, 0},
      {0.49 / 2147483648.0, 0, 0},
      {2147483646.5 / 2147483648.0, 0x7FFFFFFFu, 0},
      {1.5, 0x7FFFFFFFu, 1},
      {-1.0000001, 0x80000000u, 1},
      {std::numeric_limits<double>::infinity(), 0x7FFFFFFFu, 1},
      {-std::numeric_limits<double>::infinity(), 0x80000000u, 1},
      {std::numeric_limits<double>::quiet_NaN(), 0, 1},
  };
  for (const auto& c : cases) {
    // Set to zero for each value, so the check sees that value's clip alone.
    uint64_t clipped = 0;
    EXPECT_EQ(mts::builder::floatWord(c.x, &clipped), c.word) << c.x;
    EXPECT_EQ(clipped, c.clipped) << c.x;
  }
}

// Width rules depend on the format: 8 is accepted only for float, and 0 is refused for float
// although the integer message lists it.
TEST(FloatStems, TheRequestChecksEachInputsKindAndWidth) {
  TempDir dir;
  const struct {
    const char* formats;
    const char* widths;
    const char* error;  // empty: accepted
  } cases[] = {
      {"", "[4]", ""},
      {"[1]", "[3]", ""},
      {"[3]", "[4]", ""},
      {"[3]", "[8]", ""},
      {"[3]", "[3]", "in_files_width must be 4 or 8 bytes per sample for a float input (got 3 for input 1)"},
      {"[3]", "[0]", "in_files_width must be 4 or 8 bytes per sample for a float input (got 0 for input 1)"},
      {"[1]", "[8]", "in_files_width must be 0, 2, 3 or 4 bytes per sample (got 8 for input 1)"},
      {"[2]", "[4]", "in_files_format must be 1 (integer PCM) or 3 (IEEE float) (got 2 for input 1)"},
  };
  for (const auto& c : cases) {
    // No a.wav is written, so the accepted cases also need parseBuildRequest to succeed without
    // the input file being there.
    BuildArgs args = mts_test::stemBuildArgs(48000, 8, 10, {{dir.path() + "/a.wav", 44, 1, 0}});
    args.threads = 1;
    args.out_files_folder.text = dir.path();
    // Replaces the lists made from the stem with the case's raw text, so the width given above has
    // no effect on the result.
    args.in_files_width.text = c.widths;
    args.in_files_format.text = c.formats;
    mts::builder::BuildRequest request;
    const mts::Status status = mts::builder::parseBuildRequest(args, &request);
    if (c.error[0] == 0) {
      EXPECT_TRUE(status.ok()) << c.formats << " " << c.widths << ": " << status.error;
    } else {
      // The whole message is compared, including the input number, which counts from 1.
      EXPECT_EQ(status.error, c.error) << c.formats << " " << c.widths;
    }
  }
}

}  // namespace
