// The interleave worker: width codes, the channel map, block sizes for 8,
// 16 and 32 session channels, against a plain reference interleave.
#include "interleave_worker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks createSF by running it on prepared records and comparing the 32768-byte output block with
// bytes worked out independently. The parameterised test sizes a record with prepareRecords, fills
// its input slices, runs the worker and compares the result with a block built word by word. The
// plain tests set slices or counters by hand to pin exact bytes and the cases where little or
// nothing is written. The order matters: prepareRecords comes first, because slices, counts and
// widths are read from the record.
struct Input {
  uint32_t channels;
  // Bytes per sample, not bits: 3 appears as 24bit in the test names.
  uint32_t width;
};

// Fills record 0's slices with a recognisable byte pattern.
void fillSlices(mts::builder::thread_data& r, int32_t s_channels) {
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t size = mts::builder::sliceBytes(s_channels, r.in_ch[j], r.in_width[j]);
    // The cast wraps the pattern at 256. Input 0 starts 1, 8, 15 and input 1 starts 32, 39, so a
    // swapped input or shifted byte shows.
    for (uint32_t b = 0; b < size; ++b) r.in_buf[j][b] = static_cast<uint8_t>(b * 7 + j * 31 + 1);
  }
}

// The interleave written out the slow way: word by word from the map.
std::vector<uint8_t> referenceBlock(const mts::builder::thread_data& r) {
  // Starting from zero supplies both the padding bytes below narrow samples and the channels
  // without an input.
  std::vector<uint8_t> block(32768, 0);
  const int32_t frames = 8192 / r.s_channels;
  uint32_t base = 0;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t w = r.in_width[j];
    for (int32_t i = 0; i < frames; ++i) {
      for (uint32_t c = 0; c < r.in_ch[j]; ++c) {
        // With 8 channels, frame 1, base 2 and c 0 give word 10, so byte 40.
        const size_t word = 4 * (static_cast<size_t>(i) * r.s_channels + base + c);
        if (w < 2 || w > 4) continue;  // 0 is silence, 1 and above 4 write nothing
        const uint8_t* s = r.in_buf[j] + (static_cast<size_t>(i) * r.in_ch[j] + c) * w;
        // Samples fill the top of the little-endian word: width 3 lands on bytes 1 to 3, width 2
        // on bytes 2 and 3.
        for (uint32_t b = 0; b < w; ++b) block[word + 4 - w + b] = s[b];
      }
    }
    // Skipped widths still advance the base, so the inputs after them keep their channels.
    base += r.in_ch[j];
  }
  return block;
}

struct Layout {
  int32_t s_channels;
  std::vector<Input> inputs;
};

class InterleaveTest : public ::testing::TestWithParam<Layout> {};

TEST_P(InterleaveTest, MatchesTheReferenceAndFillsExactlyOneBlock) {
  const Layout& layout = GetParam();
  std::vector<uint32_t> ch, width;
  for (const Input& in : layout.inputs) {
    ch.push_back(in.channels);
    width.push_back(in.width);
  }
  mts::builder::WorkerRecords records;
  const int32_t n = static_cast<int32_t>(layout.inputs.size());
  // Two records are prepared although only the first is run, so that the second can show stray
  // writes.
  mts::builder::prepareRecords(records, 2, layout.s_channels, n, ch.data(), width.data());
  mts::builder::thread_data& r = records.records[0];
  EXPECT_EQ(r.frames * r.s_channels * 4, 32768);
  fillSlices(r, layout.s_channels);
  mts::builder::createSF(&r);
  const std::vector<uint8_t> expected = referenceBlock(r);
  EXPECT_EQ(std::memcmp(r.block_buf, expected.data(), expected.size()), 0);
  // Record 1 shares no buffer with record 0.
  for (int32_t b = 0; b < 32768; ++b) ASSERT_EQ(records.records[1].block_buf[b], 0) << b;
}

// A zero-channel input moves no later input, while widths 1 and 5 still use up their channel: in
// the first 32-channel layout the 30-channel input starts at channel 2. The last layout has no
// inputs and expects an all-zero block.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InterleaveTest,
    ::testing::Values(Layout{8, {{2, 3}, {1, 2}}}, Layout{8, {{8, 4}}}, Layout{16, {{1, 2}, {0, 3}, {2, 4}, {1, 3}}},
                      Layout{16, {{4, 0}, {4, 3}}}, Layout{32, {{1, 1}, {1, 5}, {30, 3}}},
                      Layout{32, {{2, 2}, {2, 3}, {2, 4}, {26, 3}}}, Layout{8, {}}),
    // "16ch_1x16bit_0x24bit": the session's channels, then each input's channels x sample width.
    [](const auto& info) {
      std::string name = std::to_string(info.param.s_channels) + "ch";
      for (const Input& in : info.param.inputs)
        name += "_" + std::to_string(in.channels) + "x" + std::to_string(in.width * 8) + "bit";
      return name;
    });

TEST(Interleave, LeftJustifiesEachWidth) {
  // 8 channels: input 0 two 24-bit channels, input 1 one 16-bit channel,
  // input 2 one 32-bit channel; channels 4 to 7 stay zero.
  const uint32_t ch[] = {2, 1, 1};
  const uint32_t width[] = {3, 2, 4};
  mts::builder::WorkerRecords records;
  mts::builder::prepareRecords(records, 1, 8, 3, ch, width);
  mts::builder::thread_data& r = records.records[0];
  const uint8_t in0[] = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
  const uint8_t in1[] = {0x00, 0x80};
  const uint8_t in2[] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(r.in_buf[0], in0, sizeof in0);
  std::memcpy(r.in_buf[1], in1, sizeof in1);
  std::memcpy(r.in_buf[2], in2, sizeof in2);
  mts::builder::createSF(&r);
  // Only the first frame is compared: 8 channels of 4 bytes. The 24-bit sample 0x123456 becomes
  // 0x12345600, and the 16-bit 0x8000 becomes 0x80000000.
  const uint8_t frame0[32] = {0x00, 0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80,
                              0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r.block_buf, frame0, sizeof frame0), 0);
}

TEST(Interleave, NoInputsOrNoFramesLeaveTheBlockUntouched) {
  mts::builder::WorkerRecords records;
  const uint32_t ch[] = {1};
  const uint32_t width[] = {3};
  mts::builder::prepareRecords(records, 1, 8, 1, ch, width);
  mts::builder::thread_data& r = records.records[0];
  std::memset(r.block_buf, 0xAB, 32768);
  std::memset(r.in_buf[0], 0x11, 3072);
  r.frames = 0;
  mts::builder::createSF(&r);
  EXPECT_EQ(r.block_buf[0], 0xAB);
  // Restores the full count, 8192 / 8, so that the missing input alone must stop the worker.
  r.frames = 1024;
  r.n_in_files = 0;
  mts::builder::createSF(&r);
  EXPECT_EQ(r.block_buf[32767], 0xAB);
}

TEST(Interleave, WidthZeroIsSilenceWhateverTheSliceHolds) {
  mts::builder::WorkerRecords records;
  const uint32_t ch[] = {2};
  const uint32_t width[] = {0};
  mts::builder::prepareRecords(records, 1, 16, 1, ch, width);
  mts::builder::thread_data& r = records.records[0];
  // A non-zero fill tells written silence from untouched bytes, which a zeroed block cannot do.
  std::memset(r.block_buf, 0xAB, 32768);
  mts::builder::createSF(&r);
  for (int32_t i = 0; i < 512; ++i) {
    for (int32_t b = 0; b < 8; ++b) ASSERT_EQ(r.block_buf[64 * i + b], 0) << i;
    ASSERT_EQ(r.block_buf[64 * i + 8], 0xAB) << i;  // channel 2 is nobody's
  }
}

}  // namespace
