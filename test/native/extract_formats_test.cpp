// Channel files of every sample format, of one channel and of stereo pairs,
// against a plain single-threaded reference: the headers field by field and
// the data byte for byte for 1, 3, 8 and 64 workers; the dither by its
// statistics and its seed; the 24-bit files of a call with the default
// format byte for byte those of a call without one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "extract_test_support.h"
#include "extraction_driver.h"
#include "le_bytes.h"

namespace {

using mts::extractor::ChannelLayout;
using mts::extractor::OutputPlan;
using mts::extractor::SampleFormat;
using mts::extractor::SampleKind;
using mts_test::placeWords;
using mts_test::sessionWord;
using mts_test::TempDir;

// The plain reference of one sample: what word `word` of channel c at
// session frame f becomes in a file of `format`, little-endian.
void referenceSample(const SampleFormat& format, uint32_t word, uint64_t f, int32_t c, std::vector<uint8_t>* out) {
  switch (format.kind) {
    case SampleKind::kInt24:
      for (int i = 1; i < 4; ++i) out->push_back(static_cast<uint8_t>(word >> (8 * i)));
      return;
    case SampleKind::kInt16: {
      const uint16_t v = format.dither
                             ? static_cast<uint16_t>(mts::extractor::ditheredInt16(word, format.seed, f, c))
                             : static_cast<uint16_t>(word >> 16);
      out->push_back(static_cast<uint8_t>(v));
      out->push_back(static_cast<uint8_t>(v >> 8));
      return;
    }
    case SampleKind::kFloat32: {
      const float x = static_cast<float>(static_cast<int32_t>(word)) / 2147483648.0f;
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(bits >> (8 * i)));
      return;
    }
  }
}

// The data of the file of channel `left` (and `right`, for a pair) over the
// window, frame after frame, zeros past the recording's recordFrames.
std::vector<uint8_t> referenceData(const SampleFormat& format, int32_t channels, int32_t left, int32_t right,
                                   uint64_t startFrame, uint64_t frameCount, uint64_t recordFrames) {
  std::vector<uint8_t> out;
  for (uint64_t f = startFrame; f < startFrame + frameCount; ++f) {
    for (const int32_t c : {left, right}) {
      if (c < 0) continue;
      const uint64_t w = f * static_cast<uint64_t>(channels) + static_cast<uint64_t>(c);
      referenceSample(format, f < recordFrames ? sessionWord(w) : 0, f, c, &out);
    }
  }
  return out;
}

// The header a reader expects, written out field by field from the WAV
// layouts (not through the encoder).
std::vector<uint8_t> referenceHeader(SampleKind kind, uint16_t channels, uint32_t rate, uint64_t frameCount) {
  const bool isFloat = kind == SampleKind::kFloat32;
  const uint32_t bits = kind == SampleKind::kInt16 ? 16 : kind == SampleKind::kInt24 ? 24 : 32;
  const uint32_t blockAlign = channels * bits / 8;
  const uint32_t dataBytes = static_cast<uint32_t>(frameCount * blockAlign);
  std::vector<uint8_t> h(isFloat ? 58 : 44);
  mts::put_tag(h.data(), 0, "RIFF");
  mts::put_le32(h.data(), 4, static_cast<uint32_t>(h.size()) - 8 + dataBytes + dataBytes % 2);
  mts::put_tag(h.data(), 8, "WAVE");
  mts::put_tag(h.data(), 12, "fmt ");
  mts::put_le32(h.data(), 16, isFloat ? 18 : 16);
  mts::put_le16(h.data(), 20, isFloat ? 3 : 1);
  mts::put_le16(h.data(), 22, channels);
  mts::put_le32(h.data(), 24, rate);
  mts::put_le32(h.data(), 28, rate * blockAlign);
  mts::put_le16(h.data(), 32, blockAlign);
  mts::put_le16(h.data(), 34, bits);
  if (isFloat) {
    mts::put_le16(h.data(), 36, 0);
    mts::put_tag(h.data(), 38, "fact");
    mts::put_le32(h.data(), 42, 4);
    mts::put_le32(h.data(), 46, static_cast<uint32_t>(frameCount));
  }
  mts::put_tag(h.data(), h.size() - 8, "data");
  mts::put_le32(h.data(), h.size() - 4, dataBytes);
  return h;
}

// The RF64 header a reader expects for the same file: "RF64", the ds64
// chunk with the 64-bit sizes, then the WAV header's chunks with 0xFFFFFFFF
// in their 32-bit sizes.
std::vector<uint8_t> referenceRf64Header(SampleKind kind, uint16_t channels, uint32_t rate, uint64_t frameCount) {
  const std::vector<uint8_t> wav = referenceHeader(kind, channels, rate, frameCount);
  const uint64_t dataBytes = frameCount * (wav[32] | wav[33] << 8);
  std::vector<uint8_t> h(wav.size() + 36);
  mts::put_tag(h.data(), 0, "RF64");
  mts::put_le32(h.data(), 4, 0xFFFFFFFFu);
  mts::put_tag(h.data(), 8, "WAVE");
  mts::put_tag(h.data(), 12, "ds64");
  mts::put_le32(h.data(), 16, 28);
  mts::put_le64(h.data(), 20, h.size() - 8 + dataBytes + dataBytes % 2);
  mts::put_le64(h.data(), 28, dataBytes);
  mts::put_le64(h.data(), 36, frameCount);
  mts::put_le32(h.data(), 44, 0);
  std::copy(wav.begin() + 12, wav.end(), h.begin() + 48);
  mts::put_le32(h.data(), h.size() - 4, 0xFFFFFFFFu);                     // data size
  if (kind == SampleKind::kFloat32) mts::put_le32(h.data(), 48 + 34, 0xFFFFFFFFu);  // fact's count
  return h;
}

struct FormatCase {
  const char* name;
  SampleFormat format;
};

const FormatCase kFormats[] = {
    {"int24", {SampleKind::kInt24, false, 0}},
    {"int16", {SampleKind::kInt16, false, 0}},
    {"int16 dithered", {SampleKind::kInt16, true, 12345}},
    {"float32", {SampleKind::kFloat32, false, 0}},
};

// One extraction of `selection` with `plan` by `workers` workers.
mts::Status run(const std::string& prefix, const std::string& session, int32_t channels, int32_t workers,
                const int32_t* selection, const OutputPlan& plan, uint64_t startFrame, uint64_t frameCount) {
  mts::extractor::WorkerRecords records = mts::extractor::prepareRecords(workers, channels, plan.format, 2);
  std::vector<mts::extractor::ChannelOutput> outputs;
  mts::Status status =
      mts::extractor::writeChannelHeaders(prefix, channels, selection, plan, 48000, frameCount, &outputs);
  if (!status.ok()) return status;
  mts::extractor::SessionInputs inputs;
  status = mts::extractor::openSessionFiles(1, &session, &inputs);
  if (!status.ok()) return status;
  return mts::extractor::extractSF(records.records.data(), workers, inputs, outputs, startFrame, frameCount);
}

// Every format, channels of their own and pairs (one reversed, left = 7),
// a window across chunks and past the recording's end, 1, 3, 8 and 64
// workers: headers and data equal the reference.
TEST(ExtractFormats, EveryFormatAndPairGivesTheReferenceBytesForAnyCountOfWorkers) {
  const int32_t channels = 8;
  const uint64_t n = mts::extractor::framesPerPiece(channels);
  const uint64_t startFrame = 5;
  const uint64_t frameCount = 7 * n + 3;  // odd: a 24-bit mono file gets its pad byte
  const uint64_t recordFrames = startFrame + frameCount - 700;
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, recordFrames * 4 * channels);
  // Channels 1, 2-3 (a pair), 5 and 8-6 (a pair, right before left); 4 and 7 not selected.
  const int32_t selection[mts::extractor::kMaxChannels] = {1, 1, 1, 0, 1, 1, 0, 1};
  for (const FormatCase& fc : kFormats) {
    OutputPlan plan;
    plan.format = fc.format;
    plan.right_of[1] = 2;
    plan.is_right[2] = true;
    plan.right_of[7] = 5;
    plan.is_right[5] = true;
    struct Expected {
      std::string name;
      int32_t left, right;
    };
    const Expected files[] = {{"Channel-1.WAV", 0, -1}, {"Channel-2-3.WAV", 1, 2}, {"Channel-5.WAV", 4, -1},
                              {"Channel-8-6.WAV", 7, 5}};
    std::vector<std::vector<uint8_t>> reference;
    for (const Expected& e : files) {
      std::vector<uint8_t> bytes =
          referenceHeader(fc.format.kind, e.right >= 0 ? 2 : 1, 48000, frameCount);
      const std::vector<uint8_t> data =
          referenceData(fc.format, channels, e.left, e.right, startFrame, frameCount, recordFrames);
      bytes.insert(bytes.end(), data.begin(), data.end());
      if (data.size() % 2 == 1) bytes.push_back(0);
      reference.push_back(std::move(bytes));
    }
    for (const int32_t workers : {1, 3, 8, 64}) {
      const std::string label = std::string(fc.name) + ", " + std::to_string(workers) + " workers";
      const std::string prefix = dir.file(std::string(fc.name) + std::to_string(workers) + "_");
      const mts::Status s = run(prefix, session, channels, workers, selection, plan, startFrame, frameCount);
      ASSERT_TRUE(s.ok()) << label << ": " << s.error;
      EXPECT_FALSE(mts::pathExists(prefix + "Channel-3.WAV")) << label << ": a pair's right channel has no file";
      EXPECT_FALSE(mts::pathExists(prefix + "Channel-6.WAV")) << label;
      for (size_t i = 0; i < std::size(files); ++i) {
        const std::vector<uint8_t> got = mts_test::readBytes(prefix + files[i].name);
        ASSERT_EQ(got.size(), reference[i].size()) << label << ", " << files[i].name;
        ASSERT_TRUE(got == reference[i]) << label << ", " << files[i].name << " differs from the reference";
      }
    }
  }
}

// extractThd alone against the reference, sample by sample, for every
// format: channel counts that do and do not fill groups of four, tiles cut
// short and whole, files of one channel, pairs of neighbours and pairs far
// apart or reversed, channels left out, buffers at odd offsets, and a first
// frame whose count crosses 2^32 within the piece. No byte past a file's
// samples is written.
TEST(ExtractFormats, ExtractThdSplitsEveryLayoutLikeTheReference) {
  struct Layout {
    const char* name;
    int32_t channels;
    // File f: left[f] and right[f] (-1 for a file of one channel).
    std::vector<std::pair<int32_t, int32_t>> files;
  };
  const Layout layouts[] = {
      {"1 channel", 1, {{0, -1}}},
      {"3 channels, all", 3, {{0, -1}, {1, -1}, {2, -1}}},
      {"5 channels, one pair", 5, {{0, -1}, {1, 2}, {4, -1}}},
      {"8 channels, some", 8, {{1, -1}, {6, -1}}},
      {"8 channels, pairs far apart and reversed", 8, {{0, 7}, {5, 2}, {3, -1}}},
      {"31 channels, all", 31, {}},
      {"32 channels, all", 32, {}},
      {"32 channels, 16 pairs", 32, {}},
  };
  const uint32_t frameCounts[] = {1, 3, 4, 63, 64, 65, 130, 1000};
  for (const FormatCase& fc : kFormats) {
    for (Layout layout : layouts) {
      if (layout.files.empty()) {
        const bool pairs = std::string(layout.name).find("pairs") != std::string::npos;
        for (int32_t c = 0; c < layout.channels; c += pairs ? 2 : 1) layout.files.push_back({c, pairs ? c + 1 : -1});
      }
      for (const uint32_t frames : frameCounts) {
        const std::string label = std::string(fc.name) + ", " + layout.name + ", " + std::to_string(frames) + " frames";
        mts::extractor::WorkerRecords records = mts::extractor::prepareRecords(1, layout.channels, fc.format, 2);
        mts::extractor::thread_data& td = records.records[0];
        const uint32_t sampleBytes = mts::extractor::sampleBytesOf(fc.format.kind);
        td.first_frame = 0xFFFFFFFFull - 40;
        td.frame_count = frames;
        td.piece_buf += 4;  // words not on a 16-byte boundary
        for (uint32_t i = 0; i < frames * static_cast<uint32_t>(layout.channels); ++i) {
          mts::put_le32(td.piece_buf, 4 * i, sessionWord(i));
        }
        // Each file's buffer: its left channel's own, 5 bytes on, filled with
        // a mark that must stay past the samples.
        uint8_t* own[mts::extractor::kMaxChannels];
        std::copy(td.channel_buf, td.channel_buf + mts::extractor::kMaxChannels, own);
        std::fill(td.channel_buf, td.channel_buf + mts::extractor::kMaxChannels, nullptr);
        std::vector<uint8_t*> base(layout.files.size());
        for (size_t f = 0; f < layout.files.size(); ++f) {
          const auto [left, right] = layout.files[f];
          const uint32_t perFrame = sampleBytes * (right >= 0 ? 2 : 1);
          base[f] = own[left] + 5;
          std::memset(base[f], 0xA5, size_t{perFrame} * frames + 16);
          td.channel_buf[left] = base[f];
          td.sample_stride[left] = perFrame;
          if (right >= 0) {
            td.channel_buf[right] = base[f] + sampleBytes;
            td.sample_stride[right] = perFrame;
          }
        }
        mts::extractor::extractThd(&td);
        for (size_t f = 0; f < layout.files.size(); ++f) {
          const auto [left, right] = layout.files[f];
          std::vector<uint8_t> expected;
          for (uint32_t i = 0; i < frames; ++i) {
            for (const int32_t c : {left, right}) {
              if (c < 0) continue;
              const uint32_t w = sessionWord(i * static_cast<uint32_t>(layout.channels) + static_cast<uint32_t>(c));
              referenceSample(fc.format, w, td.first_frame + i, c, &expected);
            }
          }
          expected.insert(expected.end(), 16, 0xA5);
          const std::vector<uint8_t> got(base[f], base[f] + expected.size());
          ASSERT_TRUE(got == expected) << label << ", file of channel " << left << " differs from the reference";
        }
      }
    }
  }
}

// The dither of a seed is part of what its files are: the samples of these
// words, frames (some past 2^32) and channels, as the dither has always made
// them, hashed. A faster way of computing it must give the same.
TEST(ExtractFormats, DitherValuesOfASeedStayTheSame) {
  uint32_t hash = 2166136261u;  // FNV-1a over the samples
  for (uint64_t f = 0; f < 4096; ++f) {
    for (int32_t c = 0; c < 3; ++c) {
      const uint64_t frame = f * 0x10001ull + (f & 1 ? 0xFFFFFFF0ull : 0);
      const uint16_t v = static_cast<uint16_t>(mts::extractor::ditheredInt16(sessionWord(f * 3 + c), 12345, frame, c));
      hash = (hash ^ (v & 0xFFu)) * 16777619u;
      hash = (hash ^ (v >> 8)) * 16777619u;
    }
  }
  EXPECT_EQ(hash, 0x0397DFE5u);
}

// The default format through the new interface gives the very bytes of the
// call without it.
TEST(ExtractFormats, TheDefaultFormatWritesTheBytesOfACallWithoutOne) {
  const int32_t channels = 16;
  const uint64_t frameCount = 3 * mts::extractor::framesPerPiece(channels) + 11;
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, (frameCount + 9) * 4 * channels);
  int32_t selection[mts::extractor::kMaxChannels] = {};
  for (int32_t c = 0; c < channels; c += 3) selection[c] = 1;
  for (const int32_t workers : {1, 3, 8, 64}) {
    const std::string before = dir.file("before" + std::to_string(workers) + "_");
    const std::string after = dir.file("after" + std::to_string(workers) + "_");
    {
      mts::extractor::WorkerRecords records = mts::extractor::prepareRecords(workers, channels);
      std::vector<mts::extractor::ChannelOutput> outputs;
      ASSERT_TRUE(mts::extractor::writeChannelHeaders(before, channels, selection, 48000,
                                                      static_cast<uint32_t>(frameCount * 3), &outputs)
                      .ok());
      mts::extractor::SessionInputs inputs;
      ASSERT_TRUE(mts::extractor::openSessionFiles(1, &session, &inputs).ok());
      ASSERT_TRUE(mts::extractor::extractSF(records.records.data(), workers, inputs, outputs, 9, frameCount).ok());
    }
    ASSERT_TRUE(run(after, session, channels, workers, selection, OutputPlan{}, 9, frameCount).ok());
    for (int32_t c = 0; c < channels; c += 3) {
      const std::string name = "Channel-" + std::to_string(c + 1) + ".WAV";
      EXPECT_TRUE(mts_test::readBytes(before + name) == mts_test::readBytes(after + name)) << workers << " workers, "
                                                                                           << name;
    }
  }
}

// The header encoder for every kind and channel count, field by field.
TEST(ExtractFormats, HeadersOfEveryKindAreTheWavLayouts) {
  for (const SampleKind kind : {SampleKind::kInt24, SampleKind::kInt16, SampleKind::kFloat32}) {
    for (const uint32_t ch : {1u, 2u}) {
      for (const uint64_t frames : {uint64_t{0}, uint64_t{1}, uint64_t{48000}, uint64_t{1431655753}}) {
        std::vector<uint8_t> h(mts::extractor::headerBytesOf(kind));
        mts::extractor::encodeChannelHeader(h.data(), ChannelLayout{kind, ch}, 48000, frames);
        EXPECT_TRUE(h == referenceHeader(kind, static_cast<uint16_t>(ch), 48000, frames))
            << static_cast<int>(kind) << ", " << ch << " channels, " << frames << " frames";
      }
    }
  }
  std::vector<uint8_t> plain(44), layout(44);
  mts::extractor::encodeChannelHeader(plain.data(), 44100, 30000);
  mts::extractor::encodeChannelHeader(layout.data(), ChannelLayout{}, 44100, 10000);
  EXPECT_TRUE(plain == layout);
}

TEST(ExtractFormats, Rf64HeadersOfEveryKindAreTheLayouts) {
  for (const SampleKind kind : {SampleKind::kInt24, SampleKind::kInt16, SampleKind::kFloat32}) {
    for (const uint32_t ch : {1u, 2u}) {
      for (const uint64_t frames : {uint64_t{0}, uint64_t{3}, uint64_t{1431655766}, uint64_t{60} * 60 * 24 * 96000}) {
        std::vector<uint8_t> h(mts::extractor::headerBytesOf(kind, true));
        mts::extractor::encodeChannelHeader(h.data(), ChannelLayout{kind, ch, true}, 96000, frames);
        EXPECT_TRUE(h == referenceRf64Header(kind, static_cast<uint16_t>(ch), 96000, frames))
            << static_cast<int>(kind) << ", " << ch << " channels, " << frames << " frames";
      }
    }
  }
}

// RF64 exactly where the data, a pad byte and the bytes the caller appends
// no longer fit a 32-bit RIFF size; below it the WAV header of before.
TEST(ExtractFormats, OnlyAFilePastTheWavLimitIsRf64) {
  const uint64_t reserve = 4714;  // the library's bext and iXML chunks
  const std::string prefix = "rf64_";
  TempDir dir;
  int32_t selection[mts::extractor::kMaxChannels] = {1, 1};
  struct Case {
    SampleKind kind;
    bool pair;
    uint64_t lastWavFrames;  // the most frames a WAV file holds
  };
  // (2^32 - 1 - (header - 8) - reserve - pad) / frame bytes: (4,294,967,295 -
  // 36 - 4,714) / 3, / 6, / 2; (4,294,967,295 - 50 - 4,714) / 8.
  const Case cases[] = {{SampleKind::kInt24, false, 1431654181}, {SampleKind::kInt24, true, 715827090},
                        {SampleKind::kInt16, false, 2147481272}, {SampleKind::kFloat32, true, 536870316}};
  int n = 0;
  for (const Case& c : cases) {
    for (const uint64_t frames : {c.lastWavFrames, c.lastWavFrames + 1}) {
      OutputPlan plan;
      plan.format.kind = c.kind;
      plan.format.rf64_reserve = static_cast<int64_t>(reserve);
      if (c.pair) {
        plan.right_of[0] = 1;
        plan.is_right[1] = true;
      }
      std::vector<mts::extractor::ChannelOutput> outputs;
      const std::string p = dir.file(prefix + std::to_string(n++) + "_");
      ASSERT_TRUE(mts::extractor::writeChannelHeaders(p, 2, selection, plan, 48000, frames, &outputs).ok());
      const bool rf64 = frames > c.lastWavFrames;
      const std::vector<uint8_t> got = mts_test::readBytes(outputs[0].path);
      const std::vector<uint8_t> want = rf64 ? referenceRf64Header(c.kind, c.pair ? 2 : 1, 48000, frames)
                                             : referenceHeader(c.kind, c.pair ? 2 : 1, 48000, frames);
      EXPECT_EQ(outputs[0].rf64, rf64) << frames;
      EXPECT_TRUE(got == want) << static_cast<int>(c.kind) << (c.pair ? " pair, " : ", ") << frames << " frames";
      // Without a reserve the old limit stands: no RF64, whatever the size.
      plan.format.rf64_reserve = -1;
      outputs.clear();
      ASSERT_TRUE(mts::extractor::writeChannelHeaders(p + "plain_", 2, selection, plan, 48000, frames, &outputs).ok());
      EXPECT_FALSE(outputs[0].rf64);
    }
  }
}

// What a reader prints for `command` (a shell command line), its errors
// included; empty when it cannot be run.
std::string readerOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A channel file of 9 hours at 48 kHz (past the 4 GB limit for 24-bit
// mono, a 16-bit pair and float) from the engine's header writer, its data
// left as a hole of the file (sparse: no 4 GB of real audio), read by
// ffprobe, SoX (with MTS_LARGE_TESTS=1) and libsndfile as RF64 of that length.
TEST(ExtractFormats, Rf64FilesPastFourGigabytesAreReadByFfprobeSoxAndLibsndfile) {
  const bool ffprobe = haveTool("ffprobe");
  const bool sox = haveTool("sox");  // only with MTS_LARGE_TESTS, below
  const bool sndfile = haveTool("sndfile-info");
  if (!ffprobe && !sox && !sndfile) GTEST_SKIP() << "none of ffprobe, sox and sndfile-info is installed";
  TempDir dir;
  const uint64_t frames = uint64_t{9} * 3600 * 48000;
  int32_t selection[mts::extractor::kMaxChannels] = {1, 1};
  const SampleKind kinds[] = {SampleKind::kInt24, SampleKind::kInt16, SampleKind::kFloat32};
  for (const SampleKind kind : kinds) {
    OutputPlan plan;
    plan.format.kind = kind;
    plan.format.rf64_reserve = 0;
    if (kind == SampleKind::kInt16) {  // as a pair: 16-bit mono would still fit
      plan.right_of[0] = 1;
      plan.is_right[1] = true;
    }
    std::vector<mts::extractor::ChannelOutput> outputs;
    const std::string prefix = dir.file("k" + std::to_string(static_cast<int>(kind)) + "_");
    ASSERT_TRUE(mts::extractor::writeChannelHeaders(prefix, 2, selection, plan, 48000, frames, &outputs).ok());
    const mts::extractor::ChannelOutput& out = outputs[0];
    ASSERT_TRUE(out.rf64);
    const uint64_t dataBytes = frames * out.frameBytes;
    ASSERT_GT(dataBytes, uint64_t{0xFFFFFFFF});
    ASSERT_EQ(::truncate(out.path.c_str(), static_cast<off_t>(out.headerBytes + dataBytes + dataBytes % 2)), 0);
    const std::string channels = out.right >= 0 ? "2" : "1";
    const std::string quoted = "'" + out.path + "'";
    if (ffprobe) {
      const std::string got = readerOutput("ffprobe -v error -show_entries stream=channels,duration_ts -of csv=p=0 " + quoted);
      EXPECT_EQ(got, channels + "," + std::to_string(frames) + "\n") << "ffprobe " << out.path;
    }
    // SoX reads these files right, but takes about 40 s to read the header of
    // an RF64 file past 4 GB: with the opt-in large tests only.
    if (sox && std::getenv("MTS_LARGE_TESTS") != nullptr) {
      const std::string info = readerOutput("sox --i " + quoted);
      EXPECT_NE(info.find("Channels       : " + channels + "\n"), std::string::npos) << info;
      EXPECT_NE(info.find("= " + std::to_string(frames) + " samples"), std::string::npos) << info;
    }
    if (sndfile) {
      const std::string info = readerOutput("sndfile-info " + quoted);
      EXPECT_NE(info.find("RF64"), std::string::npos) << info;
      EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
    }
  }
}

// The dither's error against the session word, in 16-bit steps: its mean
// is near 0, every error lies within 1.5 steps, and its spread is that of
// rounding (1/12) plus TPDF of one step (1/6): a variance of 1/4.
TEST(ExtractFormats, DitherErrorsHaveMeanZeroAndStayWithinOneAndAHalfSteps) {
  const uint64_t count = 1 << 20;
  double sum = 0, sumSquares = 0, worst = 0;
  for (uint64_t f = 0; f < count; ++f) {
    const uint32_t word = sessionWord(f) & 0xFFFFFF00u;  // a 24-bit sample
    const int16_t y = mts::extractor::ditheredInt16(word, 7, f, 3);
    const double error = (static_cast<double>(y) * 65536.0 - static_cast<double>(static_cast<int32_t>(word))) / 65536.0;
    // Full-scale words may be clipped; none of these is near full scale by more than a step.
    if (static_cast<int32_t>(word) > 2147418112 || static_cast<int32_t>(word) < -2147418112) continue;
    sum += error;
    sumSquares += error * error;
    worst = std::max(worst, std::fabs(error));
  }
  const double mean = sum / count;
  const double variance = sumSquares / count - mean * mean;
  EXPECT_LT(std::fabs(mean), 0.005);
  EXPECT_LT(worst, 1.5);
  EXPECT_NEAR(variance, 0.25, 0.01);
}

// The same seed gives the same samples, another seed others; clipping at
// full scale; a silent word stays within one step of silence.
TEST(ExtractFormats, DitherIsRepeatableBySeedAndClipsAtFullScale) {
  int differ = 0;
  for (uint64_t f = 0; f < 1000; ++f) {
    const uint32_t w = sessionWord(f);
    EXPECT_EQ(mts::extractor::ditheredInt16(w, 1, f, 0), mts::extractor::ditheredInt16(w, 1, f, 0));
    differ += mts::extractor::ditheredInt16(w, 1, f, 0) != mts::extractor::ditheredInt16(w, 2, f, 0);
    EXPECT_LE(std::abs(mts::extractor::ditheredInt16(0, 1, f, 0)), 1);
    EXPECT_GE(mts::extractor::ditheredInt16(0x7FFFFF00u, 9, f, 1), 32766);
    EXPECT_LE(mts::extractor::ditheredInt16(0x80000000u, 9, f, 1), -32767);
  }
  EXPECT_GT(differ, 300);
}

TEST(ExtractFormats, FloatIsTheWordAsAFractionOfFullScale) {
  EXPECT_EQ(mts::extractor::floatOfWord(0x80000000u), -1.0f);
  EXPECT_EQ(mts::extractor::floatOfWord(0x40000000u), 0.5f);
  EXPECT_EQ(mts::extractor::floatOfWord(0xFFFFFF00u), -1.0f / 8388608.0f);  // -1 in 24 bits
  EXPECT_EQ(mts::extractor::floatOfWord(0), 0.0f);
}

}  // namespace
