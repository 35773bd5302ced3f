// Whole builds without a Node host: the threaded, batched writer against a
// plain single-threaded interleave, over recording lengths around the block
// boundary, 8/16/32 channels and several worker counts.
#include "build_session.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_request.h"
#include "le_bytes.h"
#include "positional_io.h"
#include "session_format.h"
#include "build_test_support.h"
#include "test_support.h"

namespace {

using mts::builder::BuildArgs;
using mts_test::readBytes;
using mts_test::TempDir;

struct Track {
  uint32_t channels;
  uint32_t width;
  int32_t frames;
};

uint8_t sampleByte(size_t track, size_t index) { return static_cast<uint8_t>(index * 13 + track * 101 + 7); }

// A WAV file with a 44-byte header, its samples and a trailing chunk.
std::string writeTrack(const std::string& dir, size_t index, const Track& t) {
  const std::string path = dir + "/track" + std::to_string(index) + ".wav";
  const uint32_t dataBytes = static_cast<uint32_t>(t.frames) * t.channels * t.width;
  std::vector<uint8_t> file = mts_test::plainWavHeader(1, t.channels, t.width, 48000, dataBytes);
  file.resize(44 + dataBytes);
  for (uint32_t b = 0; b < dataBytes; ++b) file[44 + b] = sampleByte(index, b);
  const char trailer[] = "LIST\x04\x00\x00\x00junk";
  file.insert(file.end(), trailer, trailer + sizeof trailer - 1);
  mts_test::writeBytes(path, file);
  return path;
}

// The session data written out the slow way, sample by sample.
std::vector<uint8_t> referenceData(const std::vector<Track>& tracks, int32_t channels, int32_t totalFrames) {
  const size_t framesPerBlock = 8192 / static_cast<size_t>(channels);
  const size_t frames = (static_cast<size_t>(totalFrames) + framesPerBlock - 1) / framesPerBlock * framesPerBlock;
  std::vector<uint8_t> data(frames * static_cast<size_t>(channels) * 4, 0);
  size_t base = 0;
  for (size_t j = 0; j < tracks.size(); ++j) {
    const Track& t = tracks[j];
    for (size_t f = 0; f < static_cast<size_t>(t.frames) && f < frames; ++f) {
      for (size_t c = 0; c < t.channels; ++c) {
        const size_t src = (f * t.channels + c) * t.width;
        uint8_t* word = &data[4 * (f * static_cast<size_t>(channels) + base + c)];
        for (size_t b = 0; b < t.width; ++b) word[4 - t.width + b] = sampleByte(j, src + b);
      }
    }
    base += t.channels;
  }
  return data;
}

// The arguments of a one-file build of `tracks`, written into `dir` as
// track0.wav, track1.wav, ... with their data at byte 44; threads and the
// folder are the caller's.
BuildArgs buildArgs(const std::string& dir, int32_t sampleRate, int32_t channels, int32_t totalFrames,
                    const std::vector<Track>& tracks) {
  std::vector<mts_test::Stem> stems;
  for (size_t j = 0; j < tracks.size(); ++j) {
    stems.push_back({writeTrack(dir, j, tracks[j]), 44, tracks[j].channels, tracks[j].width});
  }
  return mts_test::stemBuildArgs(sampleRate, channels, totalFrames, stems);
}

// Builds the session `args` give into its folder, which must not exist yet,
// through the request check as a call does, and reads its one session file.
void buildOneFile(const BuildArgs& args, std::vector<uint8_t>* file) {
  mts::builder::BuildRequest request;
  const mts::Status prepared = mts_test::requestInNewFolder(args, &request);
  ASSERT_TRUE(prepared.ok()) << prepared.error;
  const mts::Status status = mts::builder::buildSessionFiles(request);
  ASSERT_TRUE(status.ok()) << status.error;
  *file = readBytes(mts::sessionFilePath(request.out_files_folder, 1));
}

TEST(BuildSession, ThreadedWriterMatchesThePlainInterleave) {
  TempDir dir;
  for (int32_t channels : {8, 16, 32}) {
    const int32_t n = 8192 / channels;  // frames per block
    for (int32_t totalFrames : {1, n - 1, n, n + 1, 9 * n + 5}) {
      // A stereo 24-bit track shorter than the session, mono 16 and 32 bit.
      const std::vector<Track> tracks = {{2, 3, totalFrames / 2 + 1}, {1, 2, totalFrames}, {1, 4, totalFrames}};
      BuildArgs args = buildArgs(dir.path(), 48000, channels, totalFrames, tracks);
      const std::vector<uint8_t> expected = referenceData(tracks, channels, totalFrames);
      for (int32_t threads : {1, 3, 8}) {
        args.threads = threads;
        args.out_files_folder.text = dir.path() + "/s" + std::to_string(channels) + "-" + std::to_string(totalFrames) +
                                     "-" + std::to_string(threads);
        std::vector<uint8_t> file;
        ASSERT_NO_FATAL_FAILURE(buildOneFile(args, &file));
        ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size()) << channels << "/" << totalFrames;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + mts::kHeaderBlockBytes))
            << channels << " channels, " << totalFrames << " frames, " << threads << " workers";
      }
    }
  }
}

TEST(BuildSession, EveryWorkerCountWritesTheSameBytes) {
  struct Case {
    int32_t channels;
    int32_t totalFrames;
    std::vector<Track> tracks;
  } cases[] = {{32, 70 * 256 + 3, {{2, 3, 40 * 256}, {1, 2, 70 * 256 + 3}, {29, 4, 9 * 256 + 1}}},
               {8, 130 * 1024 - 1, {{1, 3, 130 * 1024}, {3, 2, 90 * 1024}}}};
  for (const Case& c : cases) {
    TempDir dir;
    BuildArgs args = buildArgs(dir.path(), 44100, c.channels, c.totalFrames, c.tracks);
    const std::vector<uint8_t> expected = referenceData(c.tracks, c.channels, c.totalFrames);
    for (int32_t threads : mts_test::workerCounts()) {
      args.threads = threads;
      args.out_files_folder.text = dir.path() + "/w" + std::to_string(threads);
      std::vector<uint8_t> file;
      ASSERT_NO_FATAL_FAILURE(buildOneFile(args, &file));
      ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size());
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + mts::kHeaderBlockBytes))
          << c.channels << " channels, " << threads << " workers";
      std::filesystem::remove_all(args.out_files_folder.text);
    }
  }
}

// Mono tracks whose header says in different ways where the audio ends;
// the session holds exactly those frames, then silence.
TEST(BuildSession, TheDataEndRuleDecidesWhatIsAudio) {
  struct Case {
    const char* name;
    const char* riff;
    uint32_t dataSize;
    uint64_t ds64DataSize;
    uint32_t audioBytes;  // bytes after the data chunk header, before the trailing chunk
    const char* trailer;  // a chunk after them, or empty
    uint32_t width;
    uint32_t frames;      // frames the session must hold
  } cases[] = {
      {"size 0 followed by a LIST chunk", "RIFF", 0, 0, 0, "LIST", 2, 0},
      {"streamed, with half a frame at the end", "RIFF", 0xFFFFFFFF, 0, 1001, "", 2, 500},
      {"RF64 whose ds64 gives the size, an iXML chunk after", "RF64", 0xFFFFFFFF, 400, 400, "iXML", 2, 200},
      {"BW64 whose ds64 gives the size, a LIST chunk after", "BW64", 0xFFFFFFFF, 300, 300, "LIST", 3, 100},
      {"odd sized data, its pad byte and a LIST chunk", "RIFF", 999, 0, 1000, "LIST", 3, 333},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<uint8_t> file(12);
    mts::put_tag(file.data(), 0, c.riff);
    mts::put_tag(file.data(), 8, "WAVE");
    if (std::string(c.riff) != "RIFF") {
      file.resize(12 + 36, 0);
      mts::put_tag(file.data(), 12, "ds64");
      mts::put_le32(file.data(), 16, 28);
      mts::put_le32(file.data(), 28, static_cast<uint32_t>(c.ds64DataSize));
    }
    const size_t dataTag = file.size();
    file.resize(dataTag + 8 + c.audioBytes, 0);
    mts::put_tag(file.data(), dataTag, "data");
    mts::put_le32(file.data(), dataTag + 4, c.dataSize);
    for (uint32_t b = 0; b < c.audioBytes; ++b) file[dataTag + 8 + b] = static_cast<uint8_t>(b % 251 + 1);
    if (c.trailer[0] != 0) {
      const char body[] = "\x10\x00\x00\x00INFO-and-more-!!";
      file.insert(file.end(), c.trailer, c.trailer + 4);
      file.insert(file.end(), body, body + sizeof body - 1);
    }
    const std::string path = dir.path() + "/t.wav";
    mts_test::writeBytes(path, file);

    mts::builder::BuildRequest request = mts_test::oneFileRequest(8, 1024, 2, dir.path() + "/out");
    mts_test::addStem(&request, {path, static_cast<uint32_t>(dataTag + 8), 1, c.width});
    ASSERT_TRUE(mts_test::makeFolder(request.out_files_folder));
    const mts::Status status = mts::builder::buildSessionFiles(request);
    ASSERT_TRUE(status.ok()) << status.error;
    const std::vector<uint8_t> data = readBytes(mts::sessionFilePath(request.out_files_folder, 1));
    ASSERT_EQ(data.size(), 2u * 32768) << c.name;
    for (uint32_t f = 0; f < 1024; ++f) {
      uint8_t expected[4] = {0, 0, 0, 0};
      for (uint32_t b = 0; b < c.width && f < c.frames; ++b) expected[4 - c.width + b] = file[dataTag + 8 + c.width * f + b];
      ASSERT_EQ(std::memcmp(&data[32768 + 32 * f], expected, 4), 0) << c.name << ": frame " << f;
    }
  }
}

// A track placed after frame 0 goes in at its frame, with silence before
// it; one whose data end is unknown (no data chunk header before its start
// offset) is refused before anything is written.
TEST(BuildSession, APlacedTrackStartsAtItsFrameAndNeedsAKnownEnd) {
  TempDir dir;
  BuildArgs args = buildArgs(dir.path(), 48000, 8, 3000, {{1, 3, 1000}, {2, 2, 3000}});
  args.in_files_start_frame.text = "[1500,0]";
  args.threads = 3;
  args.out_files_folder.text = dir.path() + "/placed";
  std::vector<uint8_t> file;
  ASSERT_NO_FATAL_FAILURE(buildOneFile(args, &file));
  // The reference: the first track shifted by 1,500 frames of silence.
  const std::vector<uint8_t> unplaced = referenceData({{1, 3, 1000}, {2, 2, 3000}}, 8, 3000);
  for (size_t f = 0; f < 3072; ++f) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t at = 4 * (f * 8 + c);
      uint32_t want = mts::get_le32(unplaced.data(), at);
      if (c == 0) want = f < 1500 ? 0 : mts::get_le32(unplaced.data(), 4 * ((f - 1500) * 8));
      ASSERT_EQ(mts::get_le32(file.data(), mts::kHeaderBlockBytes + at), want) << "frame " << f << ", channel " << c + 1;
    }
  }

  args.in_files_start.text = "[40,44]";  // the data chunk's size field, not its audio: the end is unknown
  args.out_files_folder.text = dir.path() + "/unknown";
  mts::builder::BuildRequest request;
  ASSERT_TRUE(mts_test::requestInNewFolder(args, &request).ok());
  const mts::Status status = mts::builder::buildSessionFiles(request);
  EXPECT_EQ(status.error, "in_files_start_frame 1500 for input 1 (" + dir.path() +
                              "/track0.wav): a track placed after frame 0 needs a data chunk header before its start "
                              "offset 40");
  EXPECT_STREQ(status.code, mts::kCodeLimit);
  EXPECT_FALSE(std::filesystem::exists(mts::sessionFilePath(request.out_files_folder, 1)));
}

// A track cut short by another program while the build reads it (at the
// first read that reaches the cut): when its header gives the size of its
// audio, the build stops with an error naming the track and where its data
// stopped; a streamed track, whose audio runs to the end of the file, keeps
// what is left and is silence after it, as a shorter track would be.
TEST(BuildSession, ATrackShortenedWhileItIsReadStopsTheBuildUnlessItIsStreamed) {
  const int32_t frames = 200000;
  const uint64_t cutFrames = 100000;
  const uint64_t cut = 44 + 3 * cutFrames;  // a sample boundary of the mono 24-bit track
  for (const bool streamed : {false, true}) {
    for (const int32_t threads : {1, 3}) {
      const std::string label = std::string(streamed ? "streamed" : "sized") + ", " + std::to_string(threads) + " workers";
      TempDir dir;
      BuildArgs args = buildArgs(dir.path(), 48000, 8, frames, {{1, 3, frames}});
      const std::string track = dir.path() + "/track0.wav";
      if (streamed) {
        std::fstream patch(track, std::ios::binary | std::ios::in | std::ios::out);
        patch.seekp(40);
        patch.write("\xff\xff\xff\xff", 4);
      }
      args.threads = threads;
      args.out_files_folder.text = dir.path() + "/out";
      mts::builder::BuildRequest request;
      ASSERT_TRUE(mts_test::requestInNewFolder(args, &request).ok());
      mts::Status status;
      {
        mts_test::HookedReads hook(track, cut, [&] { ASSERT_TRUE(mts_test::resizeFile(track, cut)); });
        status = mts::builder::buildSessionFiles(request);
        EXPECT_TRUE(hook.fired()) << label;
      }
      if (streamed) {
        ASSERT_TRUE(status.ok()) << label << ": " << status.error;
        const std::vector<uint8_t> expected = referenceData({{1, 3, static_cast<int32_t>(cutFrames)}}, 8, frames);
        const std::vector<uint8_t> file = readBytes(mts::sessionFilePath(request.out_files_folder, 1));
        ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size()) << label;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + mts::kHeaderBlockBytes)) << label;
        continue;
      }
      EXPECT_STREQ(status.code, mts::kCodeRead) << label;
      // One worker reads in order, so its read of the cut is the one that
      // fails; of several, the first to find the track shorter names its byte.
      const std::string named = "Unable to read " + track + " at byte " + (threads == 1 ? std::to_string(cut) : "");
      EXPECT_EQ(status.error.rfind(named, 0), 0u) << label << ": " << status.error;
      EXPECT_NE(status.error.find(": the file ends there, "), std::string::npos) << label << ": " << status.error;
    }
  }
}

// The tracks are opened once, before the first file of the session: a
// track renamed and replaced by another file during the build changes
// nothing of what is read.
TEST(BuildSession, ATrackReplacedDuringTheBuildChangesNothing) {
  const int32_t frames = 90 * 1024 + 3;
  TempDir dir;
  BuildArgs args = buildArgs(dir.path(), 48000, 8, frames, {{2, 3, frames}});
  const std::string track = dir.path() + "/track0.wav";
  args.threads = 3;
  args.out_files_folder.text = dir.path() + "/out";
  mts::builder::BuildRequest request;
  ASSERT_TRUE(mts_test::requestInNewFolder(args, &request).ok());
  mts::Status status;
  {
    mts_test::HookedReads hook(track, 44 + 6 * 20 * 1024, [&] {
      std::error_code error;
      std::filesystem::rename(mts_test::fsPath(track), mts_test::fsPath(track + ".old"), error);
      ASSERT_FALSE(error) << error.message();
      mts_test::writeBytes(track, std::vector<uint8_t>(64, 0));
    });
    status = mts::builder::buildSessionFiles(request);
    EXPECT_TRUE(hook.fired());
  }
  ASSERT_TRUE(status.ok()) << status.error;
  const std::vector<uint8_t> expected = referenceData({{2, 3, frames}}, 8, frames);
  const std::vector<uint8_t> file = readBytes(mts::sessionFilePath(request.out_files_folder, 1));
  ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + mts::kHeaderBlockBytes));
}

// The output folder is opened before the inputs are read: a folder put in
// its place at the first read of a track gets none of the session's files.
// (Windows refuses to rename a folder the build holds: there the session
// goes into the folder that stayed where it was.)
TEST(BuildSession, AnOutputFolderReplacedDuringTheBuildGetsNoFile) {
  const int32_t frames = 3000;
  TempDir dir;
  BuildArgs args = buildArgs(dir.path(), 48000, 8, frames, {{1, 2, frames}});
  const std::string track = dir.path() + "/track0.wav";
  const std::string out = dir.path() + "/out";
  args.threads = 2;
  args.out_files_folder.text = out;
  mts::builder::BuildRequest request;
  ASSERT_TRUE(mts_test::requestInNewFolder(args, &request).ok());
  mts::Status status;
  bool moved = false;
  {
    mts_test::HookedReads hook(track, 0, [&] {
      std::error_code error;
      std::filesystem::rename(mts_test::fsPath(out), mts_test::fsPath(out + ".old"), error);
      moved = !error;
      if (moved) {
        ASSERT_TRUE(mts_test::makeFolder(out));
      }
    });
    status = mts::builder::buildSessionFiles(request);
    EXPECT_TRUE(hook.fired());
  }
  ASSERT_TRUE(status.ok()) << status.error;
#ifdef _WIN32
  EXPECT_FALSE(moved) << "a folder the build holds cannot be renamed";
  const std::string built = out;
#else
  ASSERT_TRUE(moved);
  EXPECT_TRUE(std::filesystem::is_empty(out));
  const std::string built = out + ".old";
#endif
  EXPECT_TRUE(mts::pathExists(built + mts::kPathSeparator + "SE_LOG.BIN"));
  const std::vector<uint8_t> expected = referenceData({{1, 2, frames}}, 8, frames);
  const std::vector<uint8_t> file = readBytes(mts::sessionFilePath(built, 1));
  ASSERT_EQ(file.size(), mts::kHeaderBlockBytes + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + mts::kHeaderBlockBytes));
}

int64_t failEveryRead(mts::NativeFile, void*, size_t, uint64_t, std::string* reason) {
  *reason = "Input/output error";
  return -1;
}

TEST(BuildSession, AnInputWhoseHeaderCannotBeReadRefusesTheBuildBeforeAnyFile) {
  TempDir dir;
  mts::builder::BuildRequest request = mts_test::oneFileRequest(8, 1000, 2, dir.path() + "/out");
  mts_test::addStem(&request, {writeTrack(dir.path(), 0, {1, 2, 1000}), 44, 1, 2});
  ASSERT_TRUE(mts_test::makeFolder(request.out_files_folder));
  mts::setPreadForTesting(failEveryRead);
  const mts::Status status = mts::builder::buildSessionFiles(request);
  mts::setPreadForTesting(nullptr);
  EXPECT_STREQ(status.code, mts::kCodeRead);
  EXPECT_EQ(status.error, "Unable to read " + request.in_files[0] + " at byte 0: Input/output error");
  EXPECT_TRUE(mts_test::removeFolder(request.out_files_folder)) << "nothing written";
}

// A file size limit stands in for a full disk: the workers' reservations of
// their parts of the session file fail before any sample is written (on
// tmpfs, where nothing is reserved, the first write past the limit fails).
TEST(BuildSession, ASessionPastTheFileSizeLimitFailsWithTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit (RLIMIT_FSIZE) to stand in for a full disk";
#else
  TempDir dir;
  const mts::builder::BuildRequest request = mts_test::oneFileRequest(32, 48000, 4, dir.path());
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1 << 20;
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const mts::Status status = mts::builder::buildSessionFiles(request);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  const std::string path = mts::sessionFilePath(dir.path(), 1);
  EXPECT_STREQ(status.code, mts::kCodeWrite);
  EXPECT_EQ(status.error.rfind("Unable to ", 0), 0u) << status.error;
  EXPECT_NE(status.error.find(path + ": File too large"), std::string::npos) << status.error;
  EXPECT_LE(readBytes(path).size(), 1u << 20) << "nothing past the limit";
#endif
}

}  // namespace
