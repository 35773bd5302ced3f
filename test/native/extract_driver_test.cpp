// Extraction driver against a plain single-threaded de-interleave of the same
// session data: windows around piece boundaries, across session files (sparse
// full-size files), missing and short files, a failed write and a thread that
// cannot start; the write-behind of the channel files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "extract_test_support.h"
#include "extract_session.h"
#include "extraction_driver.h"
#include "session_format.h"
#include "worker_batch.h"
#include "read_recorder.h"
#include "write_behind_recorder.h"

namespace {

using mts::kFullFileDataBytes;
using mts_test::placeWords;
using mts_test::referenceChannel;
using mts_test::sessionWord;
using mts_test::TempDir;

// A file of `dataBytes` bytes of data that are all holes (read as zeros).
void sparseFile(const std::string& path, uint64_t dataBytes) {
  mts_test::writeBytes(path, std::vector<uint8_t>(mts::kHeaderBlockBytes, 0));
  ASSERT_TRUE(mts_test::resizeFile(path, mts::kHeaderBlockBytes + dataBytes));
}

struct Extraction {
  mts::Status status;
  std::vector<mts::extractor::UnopenedFile> unopened;
  std::string prefix;
};

// Extracts every channel of the window into fresh channel files in `dir`.
Extraction extractAll(const TempDir& dir, const std::string& name, int32_t channels, int32_t workers,
               const std::vector<std::string>& paths, uint64_t startFrame, uint64_t frameCount) {
  Extraction run;
  run.prefix = dir.file(name + "_");
  std::vector<int32_t> every(static_cast<size_t>(channels));
  for (int32_t c = 0; c < channels; ++c) every[static_cast<size_t>(c)] = c;
  const mts::extractor::ExtractOutcome done = mts::extractor::extractSessionFiles(
      mts_test::extractRequest(run.prefix, channels, workers, paths, startFrame, frameCount, every));
  run.status = done.status;
  run.unopened = done.unopened;
  return run;
}

void expectChannelsMatch(const Extraction& run, int32_t channels, uint64_t startFrame, uint64_t frameCount,
                         const std::function<bool(uint64_t)>& present, const std::string& label) {
  ASSERT_TRUE(run.status.ok()) << label << ": " << run.status.error;
  for (int32_t c = 0; c < channels; ++c) {
    const std::vector<uint8_t> file = mts_test::readBytes(mts::extractor::channelFilePath(run.prefix, c + 1));
    // Data of odd size is followed by a zero pad byte.
    const uint64_t dataBytes = frameCount * 3;
    ASSERT_EQ(file.size(), mts::extractor::kChannelHeaderBytes + dataBytes + dataBytes % 2) << label << ", channel " << c;
    if (dataBytes % 2 == 1) {
      ASSERT_EQ(file.back(), 0) << label << ", pad byte of channel " << c;
    }
    const std::vector<uint8_t> data(file.begin() + mts::extractor::kChannelHeaderBytes,
                                    file.begin() + mts::extractor::kChannelHeaderBytes + dataBytes);
    ASSERT_TRUE(data == referenceChannel(channels, c, startFrame, frameCount, present))
        << label << ", channel " << c << " differs from the reference";
  }
}

// One session file holding `recordFrames` frames; windows at and around the
// piece boundaries, across batches, and past the end of the recording.
class DriverWindows : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(DriverWindows, MatchesTheReferenceDeinterleave) {
  const auto [channels, workers] = GetParam();
  const uint64_t n = mts::extractor::framesPerPiece(channels);
  const uint64_t frameBytes = 4 * static_cast<uint64_t>(channels);
  const uint64_t recordFrames = 10 * n + 3;
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, recordFrames * frameBytes);
  const auto present = [&](uint64_t b) { return b < recordFrames * frameBytes; };

  struct Window {
    uint64_t start, count;
  };
  const Window windows[] = {{0, 0},     {0, 1},         {0, n - 1},     {0, n},         {0, n + 1},
                            {n - 1, 2}, {7, 7 * n + 5}, {9 * n, 2 * n}, {recordFrames, 5}};
  int i = 0;
  for (const Window& w : windows) {
    const std::string label = std::to_string(channels) + " channels, " + std::to_string(workers) +
                              " workers, frames " + std::to_string(w.start) + " +" + std::to_string(w.count);
    const Extraction run = extractAll(dir, "w" + std::to_string(i++), channels, workers, {session}, w.start, w.count);
    EXPECT_TRUE(run.unopened.empty()) << label;
    expectChannelsMatch(run, channels, w.start, w.count, present, label);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, DriverWindows,
                         ::testing::Combine(::testing::Values(3, 8, 16, 32), ::testing::Values(1, 3)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "ch_" +
                                  std::to_string(std::get<1>(info.param)) + "workers";
                         });

// File 1 is a full-size sparse file whose data ends in `tail` written bytes;
// file 2 holds `head` bytes. The window starts in file 1's holes, crosses
// into file 2 and runs past its end.
class DriverAcrossFiles : public ::testing::TestWithParam<int32_t> {};

TEST_P(DriverAcrossFiles, ReadsOnFromOneSessionFileIntoTheNext) {
  const int32_t channels = GetParam();
  const uint64_t frameBytes = 4 * static_cast<uint64_t>(channels);
  const uint64_t tail = 2 * mts::kPieceBytes + 100 * 4;
  const uint64_t head = mts::kPieceBytes + 36 * 4;
  TempDir dir;
  const std::string first = dir.file("00000001.WAV");
  const std::string second = dir.file("00000002.WAV");
  sparseFile(first, kFullFileDataBytes);
  placeWords(first, 0, kFullFileDataBytes - tail, kFullFileDataBytes);
  placeWords(second, kFullFileDataBytes, kFullFileDataBytes, kFullFileDataBytes + head);
  const auto present = [&](uint64_t b) {
    return b >= kFullFileDataBytes - tail && b < kFullFileDataBytes + head;
  };
  const uint64_t startFrame = (kFullFileDataBytes - tail) / frameBytes - 1000;
  const uint64_t frameCount = (tail + head) / frameBytes + 3000;
  for (int32_t workers : {1, 2, 3, 8, 17, 64}) {
    const Extraction run =
        extractAll(dir, "x" + std::to_string(workers), channels, workers, {first, second}, startFrame, frameCount);
    EXPECT_TRUE(run.unopened.empty());
    expectChannelsMatch(run, channels, startFrame, frameCount, present,
                        std::to_string(channels) + " channels, " + std::to_string(workers) + " workers");
  }
}

// 7 channels: 28-byte frames, some of which the file boundary cuts in two.
INSTANTIATE_TEST_SUITE_P(Sessions, DriverAcrossFiles, ::testing::Values(7, 32),
                         [](const auto& info) { return std::to_string(info.param) + "ch"; });

// Every count of workers splits the window into its own runs and chunks;
// the bytes are the same for all of them. 11 pieces and five frames (data of
// odd size), from frame 7 on, ending past the recording: runs of several
// chunks, of one piece and of none, and a partial last chunk.
TEST(Driver, EveryCountOfWorkersFrom1To64GivesTheReferenceBytes) {
  const int32_t channels = 8;
  const uint64_t frameBytes = 4 * static_cast<uint64_t>(channels);
  const uint64_t n = mts::extractor::framesPerPiece(channels);
  const uint64_t startFrame = 7;
  const uint64_t frameCount = 11 * n + 5;
  const uint64_t recordFrames = startFrame + frameCount - 1000;
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, recordFrames * frameBytes);
  const auto present = [&](uint64_t b) { return b < recordFrames * frameBytes; };
  std::vector<std::vector<uint8_t>> reference;
  for (int32_t c = 0; c < channels; ++c) {
    reference.push_back(referenceChannel(channels, c, startFrame, frameCount, present));
  }
  for (int32_t workers = 1; workers <= 64; ++workers) {
    const Extraction run = extractAll(dir, "t" + std::to_string(workers), channels, workers, {session}, startFrame,
                                      frameCount);
    ASSERT_TRUE(run.status.ok()) << workers << " workers: " << run.status.error;
    for (int32_t c = 0; c < channels; ++c) {
      const std::string path = mts::extractor::channelFilePath(run.prefix, c + 1);
      const std::vector<uint8_t> file = mts_test::readBytes(path);
      ASSERT_EQ(file.size(), mts::extractor::kChannelHeaderBytes + frameCount * 3 + 1) << workers << " workers";
      ASSERT_EQ(file.back(), 0) << workers << " workers: the pad byte after data of odd size";
      ASSERT_EQ(std::memcmp(reference[c].data(), file.data() + mts::extractor::kChannelHeaderBytes,
                            reference[c].size()),
                0)
          << workers << " workers, channel " << c << " differs from the reference";
      mts::removeFile(path);
    }
  }
}

TEST(Driver, ShortAndMissingFilesReadAsZerosAndLaterFilesKeepTheirPlace) {
  const int32_t channels = 16;
  const uint64_t frameBytes = 64;
  TempDir dir;
  const std::string shortFile = dir.file("00000001.WAV");
  const std::string missing = dir.file("00000002.WAV");
  const std::string third = dir.file("00000003.WAV");
  const uint64_t thirdStart = 2 * kFullFileDataBytes;
  placeWords(shortFile, 0, 0, 4096);
  placeWords(third, thirdStart, thirdStart, thirdStart + mts::kPieceBytes);
  const auto present = [&](uint64_t b) { return b < 4096 || (b >= thirdStart && b < thirdStart + mts::kPieceBytes); };

  // The end of the short file's place, all of the third file, and beyond.
  const uint64_t startFrame = kFullFileDataBytes / frameBytes - 5000;
  const Extraction first = extractAll(dir, "a", channels, 2, {shortFile, missing, third}, startFrame, 6000);
  ASSERT_EQ(first.unopened.size(), 1u);
  EXPECT_EQ(first.unopened[0].error, "Unable to open session file " + missing);
  expectChannelsMatch(first, channels, startFrame, 6000, present, "short file into the missing one");

  const uint64_t beforeThird = thirdStart / frameBytes - 7000;
  const Extraction second = extractAll(dir, "b", channels, 2, {shortFile, missing, third}, beforeThird, 20000);
  expectChannelsMatch(second, channels, beforeThird, 20000, present, "missing file into the third");
}

TEST(Driver, ReportsAFailedWriteWithTheFileAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#else
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, 8 * 4 * 20000);
  mts::extractor::WorkerRecords records = mts::extractor::prepareRecords(2, 8);
  std::vector<mts::extractor::ChannelOutput> outputs(1);
  outputs[0].channel = 0;
  outputs[0].path = "/dev/full";
  ASSERT_TRUE(mts::openForWriting("/dev/full", &outputs[0].file).ok());
  const std::string paths[] = {session};
  mts::extractor::SessionInputs inputs;
  ASSERT_TRUE(mts::extractor::openSessionFiles(1, paths, &inputs).ok());
  const mts::Status s = mts::extractor::extractSF(records.records.data(), 2, inputs, outputs, 0, 20000);
  EXPECT_EQ(s.error, "Unable to write /dev/full: No space left on device");
  EXPECT_STREQ(s.code, mts::kCodeWrite);
  EXPECT_FALSE(outputs[0].file);  // closed all the same
#endif
}

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// Address space in use now, from /proc/self/statm.
uint64_t addressSpaceBytes() {
  unsigned long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// In a child process whose address space has room for two thread stacks
// only: the third worker of a batch cannot start, the two started ones are
// joined, and the driver returns the error instead of aborting.
TEST(DriverDeathTest, AThreadThatCannotStartIsReportedAfterJoiningTheOthers) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, mts::kPieceBytes);
  const size_t stackBytes = mts::kWorkerStackBytes;

  const auto child = [&] {
    mts::extractor::WorkerRecords records = mts::extractor::prepareRecords(8, 8);
    std::vector<mts::extractor::ChannelOutput> outputs;
    const std::string paths[] = {session};
    mts::extractor::SessionInputs inputs;
    if (!mts::extractor::openSessionFiles(1, paths, &inputs).ok()) std::_Exit(3);
    const rlimit limit{addressSpaceBytes() + 2 * stackBytes + stackBytes / 2, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const mts::Status s = mts::extractor::extractSF(records.records.data(), 8, inputs, outputs, 0, 8 * 10240);
    std::fprintf(stderr, "[%s]", s.error.c_str());
    std::_Exit(s.error == "thread constructor failed" ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), R"(\[thread constructor failed\])");
}
#else
TEST(DriverDeathTest, AThreadThatCannotStartIsReportedAfterJoiningTheOthers) {
  GTEST_SKIP() << "Windows has no address-space limit (RLIMIT_AS) to make a thread fail to start; "
                  "the failing starters of the control tests cover the same path";
}
#endif

#ifndef _WIN32
// On a device each channel file's data is started in steps from its first
// byte on, with 1 and several workers, and the bytes stay the reference's;
// in memory nothing is started.
TEST(Driver, WritesBehindOnADeviceAndNotInMemory) {
  const int32_t channels = 8;
  const uint64_t frames = 300000;
  const std::string temp = std::filesystem::temp_directory_path().string();
  // Session and channel files in each pair of places: written behind only
  // when the channel files are on a device that is not the session's.
  const std::pair<std::string, std::string> places[] = {{"/dev/shm", temp}, {temp, temp}, {temp, "/dev/shm"}};
  for (const auto& [sessionBase, outBase] : places) {
    if (!std::filesystem::is_directory(sessionBase) || !std::filesystem::is_directory(outBase)) continue;
    for (int32_t workers : {1, 4}) {
      const std::string label = "session in " + sessionBase + ", channel files in " + outBase + ", " +
                                std::to_string(workers) + " workers";
      mts_test::FolderUnder sessionDir(sessionBase);
      mts_test::FolderUnder dir(outBase);
      ASSERT_FALSE(sessionDir.path().empty()) << label;
      ASSERT_FALSE(dir.path().empty()) << label;
      const std::string session = sessionDir.file("00000001.WAV");
      placeWords(session, 0, 0, frames * 4 * channels);
      mts_test::WriteBackRecorder recorder(64 << 10);
      Extraction run;
      run.prefix = dir.file("wb_");
      const mts::extractor::ExtractOutcome done = mts::extractor::extractSessionFiles(mts_test::extractRequest(
          run.prefix, channels, workers, {session}, 0, frames, {0, 1, 2, 3, 4, 5, 6, 7}));
      run.status = done.status;
      expectChannelsMatch(run, channels, 0, frames, [&](uint64_t b) { return b < frames * 4 * channels; }, label);
      if (mts_test::inMemory(dir.path()) || mts_test::sameDevice(session, dir.path())) {
        EXPECT_EQ(recorder.count(), 0u) << label;
        continue;
      }
      const uint64_t fileBytes = mts::extractor::kChannelHeaderBytes + frames * 3;
      for (int32_t c = 0; c < channels; ++c) {
        mts_test::expectTiled(recorder.of(mts::extractor::channelFilePath(run.prefix, c + 1)), fileBytes, fileBytes / 2,
                              label + ", channel " + std::to_string(c + 1));
      }
    }
  }
}

// With many workers, a session on a device is read front to back (the
// workers read their chunks in turn); in memory the reads run at once, and
// either way the channel files are the reference's.
TEST(Driver, ReadsTheSessionFrontToBackOnADevice) {
  const int32_t channels = 8;
  const uint64_t frames = 100 * mts::extractor::framesPerPiece(channels) + 3;
  const std::string temp = std::filesystem::temp_directory_path().string();
  for (const std::string& base : {temp, std::string("/dev/shm")}) {
    if (!std::filesystem::is_directory(base)) continue;
    const std::string label = "session in " + base + ", 8 workers";
    mts_test::FolderUnder dir(base);
    ASSERT_FALSE(dir.path().empty()) << label;
    const std::string session = dir.file("00000001.WAV");
    placeWords(session, 0, 0, frames * 4 * channels);
    mts_test::ReadRecorder reads;
    Extraction run;
    run.prefix = dir.file("order_");
    run.status = mts::extractor::extractSessionFiles(
                     mts_test::extractRequest(run.prefix, channels, 8, {session}, 0, frames, {0, 1, 2, 3, 4, 5, 6, 7}))
                     .status;
    expectChannelsMatch(run, channels, 0, frames, [&](uint64_t b) { return b < frames * 4 * channels; }, label);
    if (mts_test::inMemory(dir.path())) continue;
    const std::vector<uint64_t> offsets = reads.offsetsOf(session);
    EXPECT_GT(offsets.size(), 10u) << label;
    EXPECT_TRUE(mts_test::inOrder(offsets)) << label << ": read out of order";
  }
}
#endif

}  // namespace
