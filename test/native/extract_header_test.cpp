// Channel files: the 44-byte header against known bytes, the file names, and
// the creation of the selected channel files.
#include <gtest/gtest.h>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "extract_test_support.h"
#include "le_bytes.h"

namespace {

using mts_test::readBytes;
using mts_test::TempDir;

std::vector<uint8_t> header(int32_t sampleRate, uint32_t dataBytes) {
  std::vector<uint8_t> h(mts::extractor::kChannelHeaderBytes);
  mts::extractor::encodeChannelHeader(h.data(), sampleRate, dataBytes);
  return h;
}

std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(ChannelHeader, MatchesTheKnownBytesOfA60SecondWindow) {
  // 48,000 Hz, window [10,70]: 8,640,000 data bytes.
  EXPECT_EQ(header(48000, 8640000), hex("52494646 24d68300 57415645 666d7420 10000000 0100 0100"
                                        " 80bb0000 80320200 0300 1800 64617461 00d68300"));
}

// A RIFF chunk ends on an even byte: data of odd size is followed by a pad
// byte, which the RIFF size counts and the data chunk's size does not.
TEST(ChannelHeader, RiffSizeCountsThePadByteOfOddData) {
  const struct {
    uint32_t dataBytes;
    uint32_t riffBytes;
  } cases[] = {{0, 36}, {3, 40}, {6, 42}, {33075, 33112}, {8640000, 8640036}, {4294967258u, 4294967294u},
               {4294967259u, 4294967295u + 1u}};  // the last wraps; the request check never lets it through
  for (const auto& c : cases) {
    const std::vector<uint8_t> h = header(11025, c.dataBytes);
    EXPECT_EQ(mts::get_le32(h.data(), 4), c.riffBytes) << c.dataBytes;
    EXPECT_EQ(mts::get_le32(h.data(), 40), c.dataBytes) << c.dataBytes;
  }
  // One second at 11,025 Hz: 33,075 data bytes, RIFF size 33,112.
  EXPECT_EQ(header(11025, 33075), hex("52494646 58810000 57415645 666d7420 10000000 0100 0100"
                                      " 112b0000 33810000 0300 1800 64617461 33810000"));
}

TEST(ChannelHeader, EmptyWindowAnnouncesNoData) {
  const std::vector<uint8_t> h = header(48000, 0);
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 4, h.begin() + 8), hex("24000000"));
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 40, h.end()), hex("00000000"));
}

TEST(ChannelHeader, SizesWrapModulo2To32) {
  // The 32-bit two's complement of -8,640,000, as the window [70,10] gives it.
  const std::vector<uint8_t> h = header(48000, static_cast<uint32_t>(-8640000));
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 4, h.begin() + 8), hex("242a7cff"));
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 40, h.end()), hex("002a7cff"));
  // Byte rate of a rate above 2^32 / 3.
  const std::vector<uint8_t> fast = header(1500000000, 0);
  EXPECT_EQ(std::vector<uint8_t>(fast.begin() + 28, fast.begin() + 32), hex("008d380c"));  // 4,500,000,000 - 2^32 = 0x0C388D00
}

TEST(ChannelHeader, NamesFilesFromThePrefixAndTheChannelNumber) {
  EXPECT_EQ(mts::extractor::channelFilePath("", 1), "Channel-1.WAV");
  EXPECT_EQ(mts::extractor::channelFilePath("", 10), "Channel-10.WAV");
  EXPECT_EQ(mts::extractor::channelFilePath("/rec/out/take7_", 1), "/rec/out/take7_Channel-1.WAV");
  EXPECT_EQ(mts::extractor::channelFilePath("/rec/Gig, Friday/", 32), "/rec/Gig, Friday/Channel-32.WAV");
}

struct Created {
  mts::Status status;
  std::vector<mts::extractor::ChannelOutput> outputs;
};

Created create(const std::string& prefix, int32_t sessionChannels, std::vector<int32_t> flags) {
  int32_t selection[mts::extractor::kMaxChannels] = {};
  std::copy(flags.begin(), flags.end(), selection);
  Created c;
  c.status = mts::extractor::writeChannelHeaders(prefix, sessionChannels, selection, 48000, 8640000, &c.outputs);
  return c;
}

TEST(WriteChannelHeaders, CreatesOnlyChannelsFlaggedExactlyOneBelowTheSessionChannels) {
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  Created c = create(prefix, 4, {1, 0, 2, 1, 1});
  ASSERT_TRUE(c.status.ok()) << c.status.error;
  ASSERT_EQ(c.outputs.size(), 2u);
  EXPECT_EQ(c.outputs[0].channel, 0);
  EXPECT_EQ(c.outputs[1].channel, 3);
  for (mts::extractor::ChannelOutput& out : c.outputs) ASSERT_TRUE(mts::closeDescriptor(out.file, out.path).ok());
  EXPECT_EQ(readBytes(prefix + "Channel-1.WAV"), header(48000, 8640000));
  EXPECT_EQ(readBytes(prefix + "Channel-4.WAV"), header(48000, 8640000));
  for (const char* absent : {"Channel-2.WAV", "Channel-3.WAV", "Channel-5.WAV"}) {
    EXPECT_FALSE(mts::pathExists(prefix + absent)) << absent;
  }
}

TEST(WriteChannelHeaders, RefusesAnExistingFileBeforeCreatingAny) {
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  const std::vector<uint8_t> earlier = {'k', 'e', 'e', 'p'};
  mts_test::writeBytes(prefix + "Channel-2.WAV", earlier);
  Created c = create(prefix, 2, {1, 1});
  EXPECT_EQ(c.status.error, "Refusing to overwrite existing file " + prefix + "Channel-2.WAV");
  EXPECT_TRUE(c.outputs.empty());
  EXPECT_EQ(readBytes(prefix + "Channel-2.WAV"), earlier);
  EXPECT_FALSE(mts::pathExists(prefix + "Channel-1.WAV"));
}

TEST(WriteChannelHeaders, NamesAFileThatCannotBeCreated) {
  TempDir dir;
  const std::string prefix = dir.path() + "/missing-folder/";
  Created c = create(prefix, 1, {1});
  EXPECT_EQ(c.status.error, "Unable to create channel file " + prefix + "Channel-1.WAV: No such file or directory");
}

TEST(WriteChannelHeaders, RemovesWhatItCreatedWhenALaterFileCannotBeCreated) {
  TempDir dir;
  // "Channel-1.WAV" ends a 255-byte name component, "Channel-10.WAV" a
  // 256-byte one, which no common file system accepts.
  const std::string prefix = dir.path() + "/" + std::string(255 - 13, 'x');
  Created c = create(prefix, 10, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const std::string refused = "Unable to create channel file " + prefix + "Channel-10.WAV: ";
  EXPECT_EQ(c.status.error.rfind(refused, 0), 0u) << c.status.error;
#ifndef _WIN32
  // Windows names this failure in words of its own (under wine: the file is not found).
  EXPECT_EQ(c.status.error, refused + "File name too long");
#endif
  EXPECT_TRUE(c.outputs.empty());
  EXPECT_FALSE(mts::pathExists(prefix + "Channel-1.WAV"));
}

}  // namespace
