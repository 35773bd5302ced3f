// The request check of a build: what the lists give, every refusal in its
// words with the limit code, numbers that were not exact integers, the
// sample-rate range, and which refusal wins when a call breaks several.
#include "build_request.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using mts::NumberArg;
using mts::builder::BuildArgs;

// A request that passes every check, so a test can change one or two fields and know that the
// refusal comes from that change. The lists travel as JSON text, one entry per input. The start
// offsets, start frames and markers keep their defaults, which the check must accept as well.
BuildArgs validArgs() {
  BuildArgs a;
  a.sample_rate = 48000;
  a.out_files_folder.text = "/tmp/session";
  a.s_channels = 8;
  // Not a free choice: the count has to agree with total_samples and s_channels. 1000 samples of 8
  // channels fit one file, while the longest 32-channel session in the refusal table needs 65.
  a.n_files = 1;
  a.threads = 4;
  a.total_samples = 1000;
  a.in_files.text = R"(["/tmp/a.wav"])";
  // Two channels of the one input, within s_channels 8. The sum over the list is what gets
  // compared with that limit.
  a.in_files_ch.text = "[2]";
  a.in_files_width.text = "[3]";
  return a;
}

TEST(BuildRequest, ReadsTheNumbersAndTheLists) {
  BuildArgs a = validArgs();
  a.s_log_word = -7;
  a.s_name.text = "take 7";
  a.n_markers = 2;
  a.markers.text = "[5,60]";
  // The second path holds a comma and escaped quotes. Splitting the text at its commas would give
  // three pieces, so this passes only if the strings are read as JSON and unescaped.
  a.in_files.text = R"(["/tmp/a.wav","/tmp/b,\"c\".wav"])";
  a.in_files_start.text = "[44,80]";
  a.in_files_ch.text = "[2,1]";
  // Width 0 is an accepted entry and must come through as 0, not be replaced by a byte count.
  a.in_files_width.text = "[3,0]";
  mts::builder::BuildRequest r;
  const mts::Status s = mts::builder::parseBuildRequest(a, &r);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(r.sample_rate, 48000);
  EXPECT_EQ(r.out_files_folder, "/tmp/session");
  EXPECT_EQ(r.s_log_word, -7);
  EXPECT_EQ(r.s_name, "take 7");
  EXPECT_EQ(r.n_markers, 2);
  // Asserted before indexing, so a list read too short ends the test here instead of reading an
  // entry that was not filled. The count of the values read from the text is kept apart from
  // n_markers, the number the caller passed.
  ASSERT_EQ(r.marker_values, 2);
  EXPECT_EQ(r.markers[1], 60);
  ASSERT_EQ(r.n_in_files, 2);
  EXPECT_EQ(r.in_files[1], "/tmp/b,\"c\".wav");
  EXPECT_EQ(r.in_files_start[1], 80u);
  EXPECT_EQ(r.in_files_ch[0], 2u);
  EXPECT_EQ(r.in_files_width[1], 0u);
}

// Exact and inexact numbers are refused in different words: a NumberArg::inexact value for threads
// gives "must be an integer from 1 to 64", an exact one out of range "must be 1 to 64". The
// inexact 4294967304 is 2^32 + 8: cut to 32 bits it would become a valid 8, so the message must
// show the number as passed.
TEST(BuildRequest, RefusalsNameTheArgumentAndCarryTheLimitCode) {
  using Change = std::function<void(BuildArgs&)>;
  // A list of commas alone still counts its empty places: 100 commas give 101 values, one above
  // the marker limit, and 32 commas give 33, one above the input limit.
  const struct {
    Change change;
    // The whole text, compared exactly. It is a std::string because some rows build it from the
    // limit constants, so they follow when a limit changes.
    std::string message;
  } cases[] = {
      {[](auto& a) { a.threads = NumberArg::inexact(8.7); }, "threads must be an integer from 1 to 64 (got 8.7)"},
      {[](auto& a) { a.sample_rate = NumberArg::inexact(std::nan("")); },
       "sample_rate must be an integer from 1 to 1000000 (got NaN)"},
      {[](auto& a) { a.total_samples = NumberArg::inexact(4294967304.0); },
       "total_samples must be an integer from 1 to 2147483647 (got 4294967304)"},
      {[](auto& a) { a.n_files = NumberArg::inexact(std::numeric_limits<double>::infinity()); },
       "n_files must be an integer from 1 to 256 (got Infinity)"},
      {[](auto& a) { a.s_log_word = NumberArg::inexact(1e20); },
       "s_log_word must be an integer from -2147483648 to 2147483647 (got 100000000000000000000)"},
      {[](auto& a) { a.n_markers = NumberArg::inexact(0.5); }, "n_markers must be an integer from 0 to 100 (got 0.5)"},
      {[](auto& a) { a.s_channels = NumberArg::inexact(16.5); }, "s_channels must be 8, 16 or 32 (got 16.5)"},
      {[](auto& a) { a.sample_rate = 0; }, "sample_rate must be 1 to 1000000 (got 0)"},
      {[](auto& a) { a.sample_rate = 1000001; }, "sample_rate must be 1 to 1000000 (got 1000001)"},
      {[](auto& a) { a.sample_rate = INT32_MIN; }, "sample_rate must be 1 to 1000000 (got -2147483648)"},
      {[](auto& a) { a.s_channels = 12; }, "s_channels must be 8, 16 or 32 (got 12)"},
      {[](auto& a) { a.threads = INT32_MAX; }, "threads must be 1 to 64 (got 2147483647)"},
      {[](auto& a) { a.out_files_folder.text = std::string(mts::builder::kMaxFolderBytes + 1, 'f'); },
       "out_files_folder must be at most " + std::to_string(mts::builder::kMaxFolderBytes) + " bytes (got " +
           std::to_string(mts::builder::kMaxFolderBytes + 1) + ")"},
      // An empty folder would be the root folder; a NUL would end a path
      // early, at another file.
      {[](auto& a) { a.out_files_folder.text = ""; },
       "out_files_folder must name the folder to build the session in (got an empty text)"},
      {[](auto& a) { a.out_files_folder.text = std::string("/tmp/zz") + '\0' + "/session"; },
       "out_files_folder holds a NUL byte, which no path can hold: /tmp/zz\\0/session"},
      {[](auto& a) { a.in_files.text = R"(["/rec/a.wav","/rec/b\u0000.wav"])", a.in_files_ch.text = "[1,1]",
                     a.in_files_width.text = "[2,2]", a.in_files_start.text = "[44,44]"; },
       "in_files path 2 holds a NUL byte, which no path can hold: /rec/b\\0.wav"},
      {[](auto& a) { a.total_samples = INT32_MIN; }, "total_samples must be at least 1 (got -2147483648)"},
      {[](auto& a) { a.n_files = INT32_MIN; }, "n_files must be 1 to 256 (got -2147483648)"},
      {[](auto& a) { a.s_channels = 32, a.total_samples = INT32_MAX, a.n_files = 1; },
       "n_files must be 65 for total_samples 2147483647 of 32 channels (got 1)"},
      {[](auto& a) { a.n_markers = 101; }, "n_markers must be 0 to 100 (got 101)"},
      {[](auto& a) { a.markers.text = "[" + std::string(100, ',') + "]"; },
       "markers must hold at most 100 values (got 101)"},
      {[](auto& a) { a.in_files.text = mts_test::pathList(33); }, "in_files must hold at most 32 paths (got 33)"},
      {[](auto& a) { a.in_files_start.text = "[" + std::string(32, ',') + "]"; },
       "in_files_start must hold at most 32 values (got 33)"},
      {[](auto& a) { a.in_files_ch.text = "[4294967295]"; }, "in_files_ch must add up to at most s_channels 8 (got 4294967295)"},
      {[](auto& a) { a.in_files_width.text = "[4294967295]"; },
       "in_files_width must be 0, 2, 3 or 4 bytes per sample (got 4294967295 for input 1)"},
      {[](auto& a) { a.in_files_start_frame.text = "[1000]"; },
       "in_files_start_frame must be below total_samples 1000 (got 1000 for input 1)"},
      {[](auto& a) { a.in_files_start_frame.text = "[" + std::string(32, ',') + "]"; },
       "in_files_start_frame must hold at most 32 values (got 33)"},
      {[](auto& a) { a.in_files_format.cut = true; }, "in_files_format is longer than 999 bytes"},
      {[](auto& a) { a.markers.cut = true; }, "markers is longer than 999 bytes"},
      {[](auto& a) { a.in_files_start.cut = true; }, "in_files_start is longer than 9999 bytes"},
      // Several broken at once: cut lists first, then inexact numbers, each in
      // argument order, then the limits in their order.
      {[](auto& a) { a.in_files_width.cut = true, a.in_files.cut = true, a.threads = NumberArg::inexact(0.5); },
       "in_files is longer than " + std::to_string(mts::builder::kInputListTextBytes - 1) + " bytes"},
      {[](auto& a) { a.sample_rate = 0, a.total_samples = NumberArg::inexact(1.5), a.n_files = NumberArg::inexact(2.5); },
       "n_files must be an integer from 1 to 256 (got 2.5)"},
      {[](auto& a) { a.threads = 0, a.sample_rate = 0; }, "sample_rate must be 1 to 1000000 (got 0)"},
  };
  mts::builder::BuildRequest r;
  // If the unchanged arguments were refused, the rows below could fail for a reason that is not
  // theirs.
  EXPECT_TRUE(mts::builder::parseBuildRequest(validArgs(), &r).ok());
  for (const auto& c : cases) {
    // A fresh copy per row, so no change carries over into the next one.
    BuildArgs a = validArgs();
    c.change(a);
    const mts::Status s = mts::builder::parseBuildRequest(a, &r);
    EXPECT_EQ(s.error, c.message);
    // Compares the characters of the code, not the pointers, and prints the expected message to
    // tell which row failed.
    EXPECT_STREQ(s.code, mts::kCodeLimit) << c.message;
  }
}

// Folders up to the system's path limit less "/00000001.WAV" are taken, the
// 114 bytes of the old fixed buffers and beyond.
TEST(BuildRequest, TakesFoldersUpToTheSystemsPathLimit) {
  for (const size_t folderBytes : {size_t{114}, size_t{115}, size_t{300}, size_t{1000}, mts::builder::kMaxFolderBytes}) {
    // The fixed lengths may lie above the limit on a system with short paths. Those are skipped,
    // and the limit itself is still tried as the last length.
    if (folderBytes > mts::builder::kMaxFolderBytes) continue;
    BuildArgs a = validArgs();
    // The slash counts towards the length: 114 bytes are the slash and 113 letters. No such folder
    // is created, so the check must judge the text without looking at the disk.
    a.out_files_folder.text = "/" + std::string(folderBytes - 1, 'f');
    mts::builder::BuildRequest r;
    const mts::Status s = mts::builder::parseBuildRequest(a, &r);
    EXPECT_TRUE(s.ok()) << folderBytes << " bytes: " << s.error;
    EXPECT_EQ(r.out_files_folder, a.out_files_folder.text);
  }
}

// The input list holds 32 paths of the longest length, each written as
// JSON.stringify writes a path of control bytes: six bytes to a byte.
TEST(BuildRequest, InputListHoldsThirtyTwoLongestPathsInTheirLongestJsonForm) {
  const std::string list = mts_test::longestPathList(mts::kMaxInputs);
  // The entry reads it whole: it fills the buffer to the byte before the zero.
  ASSERT_EQ(list.size(), mts::builder::kInputListTextBytes - 1);
  BuildArgs a = validArgs();
  // The channel and width lists still have one entry for 32 paths, so the check must also accept
  // lists shorter than in_files.
  a.in_files.text = list;
  mts::builder::BuildRequest r;
  const mts::Status s = mts::builder::parseBuildRequest(a, &r);
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(r.n_in_files, mts::kMaxInputs);
  // Each six-byte escape must come back as the single byte 0x01, giving a path of exactly
  // kMaxPathBytes. A path cut short or left escaped would differ here.
  for (int32_t j = 0; j < r.n_in_files; ++j) EXPECT_EQ(r.in_files[j], std::string(mts::kMaxPathBytes, '\x01')) << j;
}

}  // namespace
