// Session geometry: the worked layouts of one and two files, padding to
// whole blocks, and the file count a recording needs.
#include "session_geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionGeometry, OneFileOf32Channels) {
  const mts::builder::SessionGeometry g = mts::builder::computeGeometry(32, 480000, 1);
  EXPECT_EQ(g.padded_bytes, 61440000u);
  EXPECT_EQ(g.total_frames, 480000u);
  EXPECT_EQ(g.log_frames, 479744u);
  EXPECT_EQ(g.full_file_words, 1073717248u);
  EXPECT_EQ(g.full_file_frames, 33553664u);
  EXPECT_EQ(g.last_frames, 480000u);
  EXPECT_EQ(g.last_bytes, 61440000u);
  EXPECT_EQ(g.last_file_words, 15351808u);
  EXPECT_EQ(g.last_blocks, 1875u);
}

TEST(SessionGeometry, ShortRecordingIsPaddedToOneBlock) {
  for (int32_t frames : {1, 1000, 1024}) {
    const mts::builder::SessionGeometry g = mts::builder::computeGeometry(8, frames, 1);
    EXPECT_EQ(g.padded_bytes, 32768u) << frames;
    EXPECT_EQ(g.total_frames, 1024u) << frames;
    EXPECT_EQ(g.log_frames, 0u) << frames;
    EXPECT_EQ(g.last_bytes, 32768u) << frames;
    EXPECT_EQ(g.last_file_words, 0u) << frames;
    EXPECT_EQ(g.last_blocks, 1u) << frames;
  }
  EXPECT_EQ(mts::builder::computeGeometry(8, 1025, 1).last_blocks, 2u);
}

TEST(SessionGeometry, TwoFilesGiveTheLastFileOneBlockMore) {
  const mts::builder::SessionGeometry g = mts::builder::computeGeometry(32, 40000000, 2);
  EXPECT_EQ(g.last_frames, 6446336u);
  EXPECT_EQ(g.last_bytes, 825131008u);
  EXPECT_EQ(g.last_blocks, 25181u);
  // The recording needs 25,180 blocks after the first file's 131,070.
  EXPECT_EQ(g.padded_bytes / 32768 - 131070, 25180u);
}

TEST(SessionGeometry, FilesNeeded) {
  struct Case {
    int32_t channels, frames, files;
  } cases[] = {
      {8, 1, 1},
      {32, 480000, 1},
      {32, 33553664, 1},  // exactly full_file_frames
      {32, 33553665, 2},
      {32, 40000000, 2},
      {8, 134214656, 1},
      {8, 134214657, 2},
      {8, 2147483647, 17},
      {32, 2147483647, 65},
      {8, 0, 0},
      {8, -5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mts::builder::filesNeeded(c.channels, c.frames), c.files) << c.channels << " x " << c.frames;
    if (c.files > 0) {
      const mts::builder::SessionGeometry g = mts::builder::computeGeometry(c.channels, c.frames, c.files);
      EXPECT_GE(g.last_frames, 1u);
      EXPECT_LE(g.last_frames, g.full_file_frames);
    }
  }
}

}  // namespace
