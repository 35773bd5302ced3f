// Validation of a call of extract: what the lists give, and a table of the
// refusals, each naming the argument and its value.
#include <gtest/gtest.h>

#include <functional>

#include "extract_request.h"
#include "test_support.h"

namespace {

using mts::extractor::ExtractArgs;
using mts::extractor::ExtractRequest;
using mts::NumberArg;

// A request that parseExtractRequest accepts: 8 channels at 48 kHz and a 60-second window. Tests
// change the fields they are about, so a refusal comes from that change and not from the base. The
// selection holds the flags 1, 0, 2 and 1, so channels 1 and 4 are selected; the 2 is there
// because a flag other than 1 does not select. Changing a value here shifts the numbers expected
// further down, such as the 8,640,000 data bytes.
ExtractArgs validArgs() {
  ExtractArgs a;
  a.sample_rate = 48000;
  a.session_ch = 8;
  a.threads = 4;
  a.session_files.text = R"(["/rec/s/00000001.WAV","/rec/s/00000002.WAV"])";
  a.out_files.text = R"(["/rec/out/take7_","/ignored/"])";
  a.time_limit.text = "[10,70]";
  a.selected_ch.text = "[1,0,2,1]";
  return a;
}

// Writes the same value count times as a list text: intList(3, "1") gives "[1,1,1]", and a count
// of 0 gives "[]". The comma goes before each value but the first, so none trails.
std::string intList(int count, const char* value) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + value;
  return text + "]";
}

// The window turns into frames and bytes by the rate and by 3 bytes a sample: [10,70] at 48,000 Hz
// starts at frame 480,000, runs 60 x 48,000 = 2,880,000 frames and gives 8,640,000 data bytes.
TEST(ExtractRequest, ReadsTheListsAndDerivesTheWindow) {
  ExtractRequest r;
  const mts::Status s = mts::extractor::parseExtractRequest(validArgs(), &r);
  ASSERT_TRUE(s.ok()) << s.error;
  // Stops the test on a wrong count, since the next lines index the first two paths.
  ASSERT_EQ(r.session_file_count, 2);
  EXPECT_EQ(r.session_paths[0], "/rec/s/00000001.WAV");
  EXPECT_EQ(r.session_paths[1], "/rec/s/00000002.WAV");
  EXPECT_EQ(r.prefix, "/rec/out/take7_");  // only the first output path counts
  // Compares five flags although the text gives four: the fifth shows that channels the list
  // leaves out read as 0. The 2 is kept as given and not turned into 0 or 1.
  EXPECT_EQ(std::vector<int32_t>(r.selection, r.selection + 5), (std::vector<int32_t>{1, 0, 2, 1, 0}));
  EXPECT_EQ(r.start_frame, 480000u);  // 10 s at 48 kHz
  EXPECT_EQ(r.frame_count, 2880000u);
  EXPECT_EQ(r.data_bytes, 8640000u);
}

// An empty list text is accepted for the session files, the window and the selection, and gives
// zeros throughout. The output list is the exception: without a first path the request is refused,
// as the outputsEmpty row shows.
TEST(ExtractRequest, EmptyTextsGiveNoFilesNoSelectionAndAnEmptyWindow) {
  ExtractArgs a = validArgs();
  a.session_files.text = "";
  // Kept filled, because an empty text here would refuse the request before the other fields could
  // be looked at.
  a.out_files.text = "[\"out/\"]";
  a.time_limit.text = "";
  a.selected_ch.text = "";
  ExtractRequest r;
  ASSERT_TRUE(mts::extractor::parseExtractRequest(a, &r).ok());
  EXPECT_EQ(r.session_file_count, 0);
  EXPECT_EQ(r.prefix, "out/");
  for (int32_t flag : r.selection) EXPECT_EQ(flag, 0);
  EXPECT_EQ(r.frame_count, 0u);
  EXPECT_EQ(r.data_bytes, 0u);
}

// The upper edge of the plain WAV size, from the accepted side; the oddLargest row holds the
// refused side, one frame further.
TEST(ExtractRequest, AcceptsTheLargestWindowAChannelFileHolds) {
  ExtractArgs a = validArgs();
  // At 1 Hz a second is one frame, so the window's end is the frame count and single frames can be
  // stepped through. At 48 kHz the smallest step would be 144,000 bytes.
  a.sample_rate = 1;
  // x 3 + 36 = 4,294,967,292; one frame more is odd and its pad byte would
  // make 4,294,967,296 (refused below).
  a.time_limit.text = "[0,1431655752]";
  ExtractRequest r;
  const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(r.data_bytes, 4294967256u);
}

// The sample formats and pairs after the control block: what they give,
// and that a window past the WAV limit passes only where RF64 is allowed.
TEST(ExtractRequest, SampleFormatsPairsAndTheRf64Reserve) {
  // One row sets the three texts that decide the size of a channel file and whether it is allowed.
  // The window's end is its frame count, as the loop sets the rate to 1.
  struct Case {
    const char* format;
    const char* pairs;
    const char* window;
    bool accepted;
  };
  // The format text reads as bits, dither, seed and an optional reserve. Giving the reserve lifts
  // the size limit, whatever its value: with 0, the window [0,2147483647] passes at 6,442,450,941
  // bytes. Pair numbers count channels from 1 and must be selected in validArgs, which leaves 1
  // and 4. A pair at 16 bits takes 4 bytes a frame, so 2,147,483,621 frames make 8,589,934,484
  // bytes, past the limit.
  const Case cases[] = {
      {"", "", "[0,1431655752]", true},                // the largest 24-bit window, as before
      {"", "", "[0,1431655753]", false},               // one more
      {"[24,0,0]", "", "[0,1431655753]", false},       // no reserve: no RF64
      {"[24,0,0,4714]", "", "[0,1431655753]", true},   // RF64 past the limit
      {"[24,0,0,0]", "", "[0,2147483647]", true},      // up to the session's end (1 frame per second here)
      {"[16,0,0]", "", "[0,2147483621]", true},        // 16-bit: (2^32 - 1 - 36 - 1) / 2 frames
      {"[16,0,0]", "[1,4]", "[0,2147483621]", false},  // a pair's file holds twice the bytes
      {"[16,1,-5]", "[1,4]", "[0,10]", true},          // any seed
      {"[16,2,0]", "", "[0,10]", false},               // dither 0 or 1
      {"[24,1,0]", "", "[0,10]", false},               // dither only for 16 bits
      {"[32,0,7]", "", "[0,10]", false},               // a seed only with dither
      {"[8,0,0]", "", "[0,10]", false},
      {"[24,0,0,-1]", "", "[0,10]", false},            // a reserve is 0 or more
      {"[24,0,0,0,0]", "", "[0,10]", false},
      {"", "[1]", "[0,10]", false},                    // pairs two by two
      {"", "[1,3]", "[0,10]", false},                  // channel 3 is not selected (its flag is 2)
      {"", "[1,1]", "[0,10]", false},
      {"", "[1,4,4,1]", "[0,10]", false},
      {"", "[1,9]", "[0,10]", false},                  // not a session channel
      {"", "[4,1]", "[0,10]", true},                   // right before left
  };
  // Uses EXPECT throughout, so a failing row is printed with its three texts and the remaining
  // rows still run.
  for (const Case& c : cases) {
    ExtractArgs a = validArgs();
    a.sample_rate = 1;
    a.sample_format.text = c.format;
    a.pairs.text = c.pairs;
    a.time_limit.text = c.window;
    // A new request for each row, so nothing parsed from an earlier row can carry over.
    ExtractRequest r;
    const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
    EXPECT_EQ(s.ok(), c.accepted) << c.format << " " << c.pairs << " " << c.window << ": " << s.error;
    // Accepted rows carry no refusal to check; a refused one must be classed as a limit, not as
    // another kind of error.
    if (!s.ok()) {
      EXPECT_STREQ(s.code, mts::kCodeLimit);
    }
  }
}

// The last whole second that fits: the end 178,954 lies below 178,954.24, while 178,955 is refused
// in the past256Files row. The window is one second long to keep its data size far from the limit,
// so the file count alone is tested.
TEST(ExtractRequest, AcceptsAWindowEndingInTheLastOf256SessionFiles) {
  ExtractArgs a = validArgs();
  a.session_ch = 32;
  a.time_limit.text = "[178953,178954]";  // 256 files of 32 channels hold 178,954.24 s at 48 kHz
  ExtractRequest r;
  const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
  ASSERT_TRUE(s.ok()) << s.error;
  // The start is frame 8,589,744,000, past 2^32, so the product is taken in 64 bits here and the
  // request must hold it in 64 bits too.
  EXPECT_EQ(r.start_frame, 178953ull * 48000);
}

// Takes both ends of the range, 1 and 1,000,000, and two rates between. The values just outside, 0
// and 1,000,001, are in the refusal table.
TEST(ExtractRequest, AcceptsEverySampleRateOfTheRange) {
  for (int32_t rate : {1, 11025, 48000, 1000000}) {
    ExtractArgs a = validArgs();
    a.sample_rate = rate;
    ExtractRequest r;
    const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
    ASSERT_TRUE(s.ok()) << rate << ": " << s.error;
    // The window is 60 seconds at each rate, so the count runs from 60 frames at 1 Hz to
    // 60,000,000 at the highest rate.
    EXPECT_EQ(r.frame_count, 60u * static_cast<uint64_t>(rate));
  }
}

// An integer mono_stereo is accepted and leaves the data size and the prefix as they were. It is
// still checked as a number: the monoStereo1e20 row is refused for not fitting 32 bits.
TEST(ExtractRequest, MonoStereoChangesNothing) {
  ExtractRequest plain;
  ASSERT_TRUE(mts::extractor::parseExtractRequest(validArgs(), &plain).ok());
  ExtractArgs a = validArgs();
  a.mono_stereo = 2;
  ExtractRequest stereo;
  ASSERT_TRUE(mts::extractor::parseExtractRequest(a, &stereo).ok());
  EXPECT_EQ(stereo.data_bytes, plain.data_bytes);
  EXPECT_EQ(stereo.prefix, plain.prefix);
}

// A row of the refusal table: change spoils a valid request, and error is the whole message
// expected. The name becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct Refusal {
  const char* name;
  std::function<void(ExtractArgs&)> change;
  std::string error;
};

// Has no state of its own; it lets googletest make a separate test from each row, so one failing
// refusal does not hide the others.
class ExtractRequestRefusal : public ::testing::TestWithParam<Refusal> {};

// Compares the complete message, so a changed wording, limit or printed value fails here. The code
// is compared as text, not by pointer.
TEST_P(ExtractRequestRefusal, NamesTheArgumentAndItsValue) {
  ExtractArgs a = validArgs();
  GetParam().change(a);
  ExtractRequest r;
  const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
  EXPECT_EQ(s.error, GetParam().error);
  EXPECT_STREQ(s.code, mts::kCodeLimit);
}

// With "Channel-10.WAV", one byte longer than the system's longest path;
// with "Channel-1.WAV" exactly that long.
const std::string kLongPrefix("/" + std::string(mts::kMaxPathBytes - 14, 'p'));
// Keeps the rows short where a message quotes a limit taken from a constant; those texts then
// follow the constant when it changes.
std::string str(size_t n) { return std::to_string(n); }

// Where a row breaks more than one rule, its expected message also fixes which check comes first,
// so reordering the checks in parseExtractRequest can fail a row. Rows about one limit keep clear
// of the others: dataTooLong ends at 29,827 s, far inside the 715,816 s the session files allow,
// and is too large only by 29,827 x 48,000 x 3 = 4,295,088,000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Limits, ExtractRequestRefusal,
    ::testing::Values(
        Refusal{"threads0", [](ExtractArgs& a) { a.threads = 0; }, "threads must be 1 to 64 (got 0)"},
        Refusal{"threads65", [](ExtractArgs& a) { a.threads = 65; }, "threads must be 1 to 64 (got 65)"},
        Refusal{"channels0", [](ExtractArgs& a) { a.session_ch = 0; }, "session_ch must be 1 to 32 (got 0)"},
        Refusal{"channels33", [](ExtractArgs& a) { a.session_ch = 33; }, "session_ch must be 1 to 32 (got 33)"},
        Refusal{"channelsNegative", [](ExtractArgs& a) { a.session_ch = -8; }, "session_ch must be 1 to 32 (got -8)"},
        Refusal{"files257", [](ExtractArgs& a) { a.session_files.text = mts_test::pathList(257); },
                "session_files must hold at most 256 paths (got 257)"},
        Refusal{"filesCut", [](ExtractArgs& a) { a.session_files.cut = true; },
                "session_files is longer than " + str(mts::extractor::kSessionListTextBytes - 1) + " bytes"},
        Refusal{"outputs33", [](ExtractArgs& a) { a.out_files.text = mts_test::pathList(33); },
                "out_files must hold at most 32 paths (got 33)"},
        Refusal{"outputsCut", [](ExtractArgs& a) { a.out_files.cut = true; },
                "out_files is longer than " + str(mts::extractor::kOutListTextBytes - 1) + " bytes"},
        // No prefix would put the channel files wherever the process runs;
        // a NUL would end a path early, at another file.
        Refusal{"outputsEmpty", [](ExtractArgs& a) { a.out_files.text = ""; },
                "out_files must give the output folder (ending in /) or prefix of the channel files as its first path "
                "(got an empty text)"},
        Refusal{"outputsNone", [](ExtractArgs& a) { a.out_files.text = "[]"; },
                "out_files must give the output folder (ending in /) or prefix of the channel files as its first path "
                "(got [])"},
        Refusal{"outputsEmptyPath", [](ExtractArgs& a) { a.out_files.text = R"([""])"; },
                "out_files must give the output folder (ending in /) or prefix of the channel files as its first path "
                "(got [\"\"])"},
        Refusal{"outputNul", [](ExtractArgs& a) { a.out_files.text = R"(["/rec/out/zz\u0000/x_"])"; },
                "out_files path 1 holds a NUL byte, which no path can hold: /rec/out/zz\\0/x_"},
        Refusal{"sessionFileNul",
                [](ExtractArgs& a) { a.session_files.text = std::string("[\"/rec/s/1.WAV\",\"/rec/s/2") + '\0' + ".WAV\"]"; },
                "session_files path 2 holds a NUL byte, which no path can hold: /rec/s/2\\0.WAV"},
        Refusal{"selection33", [](ExtractArgs& a) { a.selected_ch.text = intList(33, "1"); },
                "selected_ch must hold at most 32 values (got 33)"},
        Refusal{"selectionCut", [](ExtractArgs& a) { a.selected_ch.cut = true; },
                "selected_ch is longer than 999 bytes"},
        Refusal{"window3", [](ExtractArgs& a) { a.time_limit.text = "[1,2,3]"; },
                "time_limit must hold at most 2 values (got 3)"},
        Refusal{"windowCut", [](ExtractArgs& a) { a.time_limit.cut = true; }, "time_limit is longer than 999 bytes"},
        // The list reader takes "-" for a digit worth -3 ([-5,10] reads as
        // [-25,10]); the refusal shows the window as it was given.
        Refusal{"negativeStart", [](ExtractArgs& a) { a.time_limit.text = "[-5,10]"; },
                "time_limit start must not be negative (got [-5,10])"},
        Refusal{"negativeOne", [](ExtractArgs& a) { a.time_limit.text = "[-1,1]"; },
                "time_limit start must not be negative (got [-1,1])"},
        Refusal{"endBeforeStart", [](ExtractArgs& a) { a.time_limit.text = "[70,10]"; },
                "time_limit end must not be before its start (got [70,10])"},
        Refusal{"startOnly", [](ExtractArgs& a) { a.time_limit.text = "[5]"; },
                "time_limit end must not be before its start (got [5])"},
        Refusal{"dataTooLong", [](ExtractArgs& a) { a.time_limit.text = "[0,29827]"; },
                "time_limit [0,29827] at sample_rate 48000 gives 4295088000 data bytes; "
                "a channel file holds 0 to 4294967258"},
        Refusal{"dataPastTheLargest",
                [](ExtractArgs& a) {
                  // Two frames past the largest accepted window. The data is even and takes no pad
                  // byte; 4,294,967,262 + 36 is already past 32 bits.
                  a.sample_rate = 1;
                  a.time_limit.text = "[0,1431655754]";
                },
                "time_limit [0,1431655754] at sample_rate 1 gives 4294967262 data bytes; "
                "a channel file holds 0 to 4294967258"},
        // 4,294,967,259 data bytes are odd: with the pad byte the RIFF size
        // would be 2^32.
        Refusal{"oddLargest",
                [](ExtractArgs& a) {
                  // One frame past the largest accepted window. Without the pad byte the size
                  // would still fit, at 4,294,967,295, so this row fails if the check forgets that
                  // byte.
                  a.sample_rate = 1;
                  a.time_limit.text = "[0,1431655753]";
                },
                "time_limit [0,1431655753] at sample_rate 1 gives 4294967259 data bytes; "
                "a channel file holds 0 to 4294967258"},
        Refusal{"widestWindowAtTheHighestRate",
                [](ExtractArgs& a) {
                  // This window also ends far beyond the 256 session files, yet the message is
                  // about the data size: that check comes first. The byte count needs 64 bits and
                  // must be printed in full.
                  a.sample_rate = 1000000;
                  a.time_limit.text = "[0,2147483647]";
                },
                "time_limit [0,2147483647] at sample_rate 1000000 gives 6442450941000000 data bytes; "
                "a channel file holds 0 to 4294967258"},
        Refusal{"negativeRate", [](ExtractArgs& a) { a.sample_rate = -48000; },
                "sample_rate must be 1 to 1000000 (got -48000)"},
        Refusal{"rate0", [](ExtractArgs& a) { a.sample_rate = 0; }, "sample_rate must be 1 to 1000000 (got 0)"},
        Refusal{"rateAboveTheRange", [](ExtractArgs& a) { a.sample_rate = 1000001; },
                "sample_rate must be 1 to 1000000 (got 1000001)"},
        // Once (end - start) x rate x 3 overflowed 64 bits here.
        Refusal{"lowestRateWidestWindow",
                [](ExtractArgs& a) {
                  // The lowest 32-bit integer, written as a difference because 2147483648 does not
                  // fit an int. The rate must be refused before it is multiplied with the window.
                  a.sample_rate = -2147483647 - 1;
                  a.time_limit.text = "[0,2147483647]";
                },
                "sample_rate must be 1 to 1000000 (got -2147483648)"},
        Refusal{"threadsFraction", [](ExtractArgs& a) { a.threads = NumberArg::inexact(8.7); },
                "threads must be an integer from 1 to 64 (got 8.7)"},
        Refusal{"threadsPast32Bits", [](ExtractArgs& a) { a.threads = NumberArg::inexact(4294967304.0); },
                "threads must be an integer from 1 to 64 (got 4294967304)"},
        Refusal{"channelsNaN", [](ExtractArgs& a) { a.session_ch = NumberArg::inexact(0.0 / 0.0); },
                "session_ch must be an integer from 1 to 32 (got NaN)"},
        Refusal{"rateInfinity", [](ExtractArgs& a) { a.sample_rate = NumberArg::inexact(1.0 / 0.0); },
                "sample_rate must be an integer from 1 to 1000000 (got Infinity)"},
        Refusal{"monoStereo1e20", [](ExtractArgs& a) { a.mono_stereo = NumberArg::inexact(1e20); },
                "mono_stereo must be an integer from -2147483648 to 2147483647 (got 100000000000000000000)"},
        Refusal{"past256Files",
                [](ExtractArgs& a) {
                  // The start still lies inside the files and one second of data is small, so the
                  // end alone causes the refusal. The message rounds the 178,954.24 s down to
                  // whole seconds.
                  a.session_ch = 32;
                  a.time_limit.text = "[178954,178955]";
                },
                "time_limit end must lie within 256 session files (got 178955 s; at most 178954 s at "
                "sample_rate 48000 with 32 channels)"},
        Refusal{"farPastTheFiles",
                [](ExtractArgs& a) { a.time_limit.text = "[2147483646,2147483647]"; },
                "time_limit end must lie within 256 session files (got 2147483647 s; at most 715816 s at "
                "sample_rate 48000 with 8 channels)"},
        Refusal{"longName",
                [](ExtractArgs& a) {
                  // Channel 10 must belong to the session for its name to count; the 8 channels of
                  // validArgs would leave it out. Channel 1 is selected too and fits exactly, so
                  // the message must name the file of channel 10.
                  a.session_ch = 10;
                  a.out_files.text = "[\"" + kLongPrefix + "\"]";
                  a.selected_ch.text = "[1,0,0,0,0,0,0,0,0,1]";
                },
                "out_files gives a channel file name longer than " + str(mts::kMaxPathBytes) + " bytes (got " +
                    str(mts::kMaxPathBytes + 1) + "): " + kLongPrefix +
                    "Channel-10.WAV"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the longName row: the same prefix and session, but channel 10 has the flag 2.
// The length check must look at the names of selected channels, not at the longest name the
// session could give. It also shows that a path of exactly kMaxPathBytes is accepted.
TEST(ExtractRequest, LongPrefixIsFineForTheChannelsNotSelected) {
  ExtractArgs a = validArgs();
  a.session_ch = 10;
  a.out_files.text = "[\"" + kLongPrefix + "\"]";
  a.selected_ch.text = "[1,0,0,0,0,0,0,0,0,2]";  // Channel-1.WAV: the longest path
  ExtractRequest r;
  EXPECT_TRUE(mts::extractor::parseExtractRequest(a, &r).ok());
}

// The session list holds 256 paths of the longest length, each written as
// JSON.stringify writes a path of control bytes: six bytes to a byte.
TEST(ExtractRequest, SessionListHoldsTheMostLongestPathsInTheirLongestJsonForm) {
  const std::string list = mts_test::longestPathList(mts::kMaxSessionFiles);
  // Ties three constants together: the text limit must grow along with the number of session files
  // or the path length, or a permitted list would be cut. The one byte kept back matches the limit
  // quoted by the filesCut row.
  ASSERT_EQ(list.size(), mts::extractor::kSessionListTextBytes - 1);
  ExtractArgs a = validArgs();
  a.session_files.text = list;
  ExtractRequest r;
  const mts::Status s = mts::extractor::parseExtractRequest(a, &r);
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(r.session_file_count, static_cast<int32_t>(mts::kMaxSessionFiles));
  // Checks the last path, where a text cut short would show first, and that the escapes were
  // turned back into single bytes.
  EXPECT_EQ(r.session_paths[255], std::string(mts::kMaxPathBytes, '\x01'));
}

}  // namespace
