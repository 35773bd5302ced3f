// De-interleave worker: byte cases of extractThd over channel counts that do
// and do not divide a piece, and the worker records' buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "deinterleave_worker.h"
#include "le_bytes.h"

namespace {

using mts::extractor::extractThd;
using mts::kPieceBytes;
using mts::extractor::thread_data;

// A distinct 32-bit word per (frame, channel), all four bytes varying.
uint32_t wordAt(uint32_t frame, int32_t channel) {
  return (frame * 2654435761u) ^ (static_cast<uint32_t>(channel) * 0x01000193u + 0x9E3779B9u);
}

struct Piece {
  explicit Piece(int32_t channels) : records(mts::extractor::prepareRecords(1, channels)) {}
  thread_data& td() { return records.records[0]; }
  mts::extractor::WorkerRecords records;
};

TEST(ExtractThd, KeepsTheUpperThreeBytesOfEachWord) {
  Piece p(1);
  const uint8_t words[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0x00, 0x00, 0x80};
  std::memcpy(p.td().piece_buf, words, sizeof words);
  extractThd(&p.td());
  const uint8_t* out = p.td().channel_buf[0];
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x00, 0x00, 0x80}))
      << "0x12345678 keeps 12 34 56; 0x800000FF becomes -8,388,608 without rounding";
}

TEST(ExtractThd, OneChannelFillsTheWholeChannelBuffer) {
  Piece p(1);
  EXPECT_EQ(mts::extractor::framesPerPiece(1), 81920u);
  mts::put_le32(p.td().piece_buf, kPieceBytes - 4, 0xAABBCC11u);
  extractThd(&p.td());
  const uint8_t* last = p.td().channel_buf[0] + 245760 - 3;
  EXPECT_EQ(std::vector<uint8_t>(last, last + 3), (std::vector<uint8_t>{0xCC, 0xBB, 0xAA}));
}

TEST(ExtractThd, ThirtyTwoChannelsTakeChannel31FromBytes125To127OfEachFrame) {
  Piece p(32);
  for (uint32_t i = 0; i < 2560; ++i) {
    uint8_t* frame = p.td().piece_buf + 128 * i;
    frame[124] = 0xEE;  // the dropped low byte
    frame[125] = static_cast<uint8_t>(i);
    frame[126] = static_cast<uint8_t>(i >> 8);
    frame[127] = 0x7F;
  }
  extractThd(&p.td());
  for (uint32_t i = 0; i < 2560; ++i) {
    const uint8_t* s = p.td().channel_buf[31] + 3 * i;
    ASSERT_EQ(s[0], static_cast<uint8_t>(i)) << "frame " << i;
    ASSERT_EQ(s[1], static_cast<uint8_t>(i >> 8)) << "frame " << i;
    ASSERT_EQ(s[2], 0x7F) << "frame " << i;
  }
}

TEST(ExtractThd, AllZeroPieceGivesZeroSamples) {
  Piece p(8);
  std::fill(p.td().channel_buf[3], p.td().channel_buf[3] + 30720, 0x55);
  extractThd(&p.td());
  for (int32_t c = 0; c < 8; ++c) {
    const uint8_t* out = p.td().channel_buf[c];
    EXPECT_TRUE(std::all_of(out, out + 30720, [](uint8_t b) { return b == 0; })) << "channel " << c;
  }
}

// Every word of every whole frame reaches its own channel, for counts that
// divide 81,920 words and counts that leave a partial frame at the end.
class ExtractThdChannels : public ::testing::TestWithParam<int32_t> {};

TEST_P(ExtractThdChannels, GivesEverySampleToItsOwnChannel) {
  const int32_t channels = GetParam();
  const uint32_t frames = mts::extractor::framesPerPiece(channels);
  ASSERT_EQ(frames, 81920u / static_cast<uint32_t>(channels));
  ASSERT_EQ(mts::extractor::pieceDataBytes(channels), frames * static_cast<uint32_t>(channels) * 4u);
  Piece p(channels);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      mts::put_le32(p.td().piece_buf, 4 * (static_cast<size_t>(i) * channels + c), wordAt(i, c));
    }
  }
  // The words after the last whole frame are not a frame of their own.
  std::fill(p.td().piece_buf + mts::extractor::pieceDataBytes(channels), p.td().piece_buf + kPieceBytes, 0xA5);
  extractThd(&p.td());
  for (int32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t w = wordAt(i, c);
      const uint8_t* s = p.td().channel_buf[c] + 3 * i;
      const uint32_t got = s[0] | s[1] << 8 | s[2] << 16;
      ASSERT_EQ(got, w >> 8) << channels << " channels, channel " << c << ", frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ExtractThdChannels, ::testing::Values(1, 3, 8, 16, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "ch"; });

// A worker splits only the channels it writes, and only the frames of its
// chunk: a null channel buffer is skipped, and the bytes after the last
// frame split keep what they held.
TEST(ExtractThd, SplitsOnlyTheChannelsSetAndTheFramesCounted) {
  const int32_t channels = 4;
  Piece p(channels);
  thread_data td = p.td();
  const uint32_t frames = 1001;  // not a whole number of 4-frame or 64-frame steps
  for (uint32_t i = 0; i < frames + 10; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      mts::put_le32(td.piece_buf, 4 * (static_cast<size_t>(i) * channels + c), wordAt(i, c));
    }
  }
  td.frame_count = frames;
  td.channel_buf[1] = nullptr;
  std::fill(td.channel_buf[2], td.channel_buf[2] + 3 * (frames + 10), 0x5A);
  extractThd(&td);
  for (int32_t c : {0, 2, 3}) {
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t* s = td.channel_buf[c] + 3 * i;
      ASSERT_EQ(static_cast<uint32_t>(s[0] | s[1] << 8 | s[2] << 16), wordAt(i, c) >> 8) << "channel " << c;
    }
  }
  const uint8_t* after = td.channel_buf[2] + 3 * frames;
  EXPECT_TRUE(std::all_of(after, after + 30, [](uint8_t b) { return b == 0x5A; }));
  const uint8_t* skipped = p.td().channel_buf[1];
  EXPECT_TRUE(std::all_of(skipped, skipped + 3 * frames, [](uint8_t b) { return b == 0; }));
}

TEST(ExtractThd, ThreeChannelsLeaveTheLastTwoWordsOut) {
  EXPECT_EQ(mts::extractor::framesPerPiece(3), 27306u);
  EXPECT_EQ(mts::extractor::pieceDataBytes(3), kPieceBytes - 8);
}

TEST(PrepareRecords, GivesEachRecordItsOwnZeroedBuffers) {
  const int32_t workers = 8;
  const int32_t channels = 32;
  mts::extractor::WorkerRecords owner = mts::extractor::prepareRecords(workers, channels);
  ASSERT_EQ(owner.records.size(), 8u);
  // Eight workers have room for chunks of three pieces: 7,680 frames.
  const uint32_t frames = owner.records[0].frame_capacity;
  EXPECT_EQ(frames, 3 * mts::extractor::framesPerPiece(channels));
  const size_t spare = mts::extractor::kCopyAlignBytes;
  struct Span {
    const uint8_t* from;
    size_t size;
  };
  std::vector<Span> spans;
  for (int32_t k = 0; k < workers; ++k) {
    const thread_data& td = owner.records[k];
    EXPECT_EQ(td.id, k);
    EXPECT_EQ(td.session_ch, channels);
    EXPECT_EQ(td.frame_count, mts::extractor::framesPerPiece(channels));  // one piece to start with
    EXPECT_EQ(td.frame_capacity, frames);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(td.piece_buf) % 4096, 0u) << "worker " << k;
    spans.push_back({td.piece_buf, 128 * size_t{frames} + spare});
    for (int32_t c = 0; c < channels; ++c) spans.push_back({td.channel_buf[c], 3 * size_t{frames} + spare});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  for (size_t i = 0; i + 1 < spans.size(); ++i) ASSERT_LE(spans[i].from + spans[i].size, spans[i + 1].from);
  for (const Span& s : spans) ASSERT_TRUE(std::all_of(s.from, s.from + s.size, [](uint8_t b) { return b == 0; }));
  const uint8_t* first = spans.front().from;
  const uint8_t* end = spans.back().from + spans.back().size;
  EXPECT_GE(first, owner.memory.get());
  EXPECT_LE(end, owner.memory.get() + owner.memoryBytes);
}

// The memory of a call does not grow with its workers beyond the budget:
// chunks get shorter instead, down to one piece.
TEST(PrepareRecords, StaysWithinTheBufferBudgetForEveryCountOfWorkersAndChannels) {
  for (int32_t channels = 1; channels <= mts::extractor::kMaxChannels; ++channels) {
    uint32_t previous = mts::extractor::kMaxChunkPieces;
    for (int32_t workers = 1; workers <= 64; ++workers) {
      const uint32_t pieces = mts::extractor::chunkPieces(workers, channels);
      ASSERT_GE(pieces, 1u);
      ASSERT_LE(pieces, previous) << channels << " channels, " << workers << " workers";
      previous = pieces;
    }
    for (int32_t workers : {1, 8, 64}) {
      const mts::extractor::WorkerRecords owner = mts::extractor::prepareRecords(workers, channels);
      EXPECT_LE(owner.memoryBytes, mts::kBufferBudgetBytes) << channels << " channels, " << workers;
      EXPECT_EQ(owner.records[0].frame_capacity,
                mts::extractor::chunkPieces(workers, channels) * mts::extractor::framesPerPiece(channels));
    }
  }
  EXPECT_EQ(mts::extractor::chunkPieces(64, 32), 1u);
  EXPECT_EQ(mts::extractor::chunkPieces(8, 32), mts::extractor::kMaxChunkPieces);
}

TEST(PrepareRecords, LeavesChannelEntriesPastTheSessionChannelsUnset) {
  mts::extractor::WorkerRecords owner = mts::extractor::prepareRecords(2, 3);
  for (const thread_data& td : owner.records) {
    for (int32_t c = 0; c < 3; ++c) EXPECT_NE(td.channel_buf[c], nullptr);
    for (int32_t c = 3; c < mts::extractor::kMaxChannels; ++c) EXPECT_EQ(td.channel_buf[c], nullptr);
  }
}

}  // namespace
