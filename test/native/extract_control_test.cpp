// The extraction driver's control block and its failures: the counters a
// call leaves behind, a cancel request taken up by every worker, reads that
// fail at a chosen byte (through the read seam), session "files" that are
// not regular files, and a worker thread that cannot start.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "engine_control.h"
#include "extract_test_support.h"
#include "extract_session.h"
#include "extraction_driver.h"
#include "positional_io.h"
#include "session_format.h"

namespace {

using mts::kHeaderBlockBytes;
using mts::kPieceBytes;
using mts_test::placeWords;
using mts_test::TempDir;

struct Outcome {
  mts::Status status;
  std::vector<mts::extractor::UnopenedFile> unopened;
  std::string prefix;
  std::vector<std::string> files;  // the channel files created
};

// Extracts `channels` (indices) of the window into fresh channel files in
// `dir`, with `slots` as the control block.
Outcome extractWith(const TempDir& dir, const std::string& name, int32_t sessionChannels, int32_t workers,
                const std::vector<std::string>& paths, uint64_t startFrame, uint64_t frameCount,
                const std::vector<int32_t>& channels, int64_t* slots,
                mts::ThreadStarter starter = pthread_create) {
  Outcome run;
  run.prefix = dir.file(name + "_");
  const mts::extractor::ExtractOutcome done = mts::extractor::extractSessionFiles(
      mts_test::extractRequest(run.prefix, sessionChannels, workers, paths, startFrame, frameCount, channels),
      mts::EngineControl{slots}, starter);
  run.status = done.status;
  run.unopened = done.unopened;
  run.files = done.channelFiles;
  return run;
}

uint64_t fileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(mts_test::fsPath(path), error);
  return error ? 0 : static_cast<uint64_t>(bytes);
}

// Slot values of a block, read as the caller would.
int64_t slot(const int64_t* slots, mts::ControlSlot s) { return __atomic_load_n(&slots[s], __ATOMIC_RELAXED); }

// At the end of a call the counters are its output: the bytes of the files
// as they lie on disk, and every frame of the window.
TEST(ExtractControl, CountersEndAtTheOutputSizesAndTheWindowsFrames) {
  const struct {
    int32_t sessionChannels, workers;
    std::vector<int32_t> channels;
    uint64_t frameCount;
  } cases[] = {
      {8, 3, {0, 1, 2, 3, 4, 5, 6, 7}, 2 * 10240 + 5},
      {32, 8, {0, 5, 31}, 40 * 2560 + 1},
      {16, 1, {}, 3 * 5120},
      {3, 64, {0, 1, 2}, 1},
      {8, 2, {4}, 0},
  };
  TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.sessionChannels) + " channels, " + std::to_string(c.workers) +
                              " workers, " + std::to_string(c.frameCount) + " frames";
    const std::string session = dir.file("s" + std::to_string(i) + ".WAV");
    placeWords(session, 0, 0, 4 * c.sessionChannels * (c.frameCount + 100));
    int64_t slots[mts::kControlSlots] = {};
    const Outcome run = extractWith(dir, "c" + std::to_string(i++), c.sessionChannels, c.workers, {session}, 0,
                                c.frameCount, c.channels, slots);
    ASSERT_TRUE(run.status.ok()) << label << ": " << run.status.error;
    uint64_t onDisk = 0;
    for (const std::string& f : run.files) onDisk += fileSize(f);
    EXPECT_EQ(run.files.size(), c.channels.size()) << label;
    EXPECT_EQ(static_cast<uint64_t>(slot(slots, mts::kSlotBytesWritten)), onDisk) << label;
    EXPECT_EQ(static_cast<uint64_t>(slot(slots, mts::kSlotFramesDone)), c.frameCount) << label;
  }
}

// The control block of the call under test, for the read seam below.
int64_t* cancelSlots = nullptr;

// Reads as the system does, after asking the call to stop.
int64_t cancelOnRead(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  __atomic_store_n(&cancelSlots[mts::kSlotCancel], 1, __ATOMIC_RELAXED);
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

TEST(ExtractControl, ACancelRequestStopsEveryWorkerAtItsNextChunk) {
  const int32_t channels = 8;
  const int32_t workers = 3;
  const uint64_t frameCount = 60 * 10240;  // 60 pieces: 20 per worker, 7 chunks each
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, 4 * channels * frameCount);
  int64_t slots[mts::kControlSlots] = {};
  cancelSlots = slots;
  // The request comes during the very first read: no worker can have done
  // more than the chunk it has begun.
  mts::setPreadForTesting(cancelOnRead);
  const Outcome run = extractWith(dir, "x", channels, workers, {session}, 0, frameCount, {0, 7}, slots);
  mts::setPreadForTesting(nullptr);
  EXPECT_STREQ(run.status.code, mts::kCodeCancelled);
  EXPECT_EQ(run.status.error, "cancelled");
  const int64_t frames = slot(slots, mts::kSlotFramesDone);
  const int64_t chunkFrames = mts::extractor::chunkPieces(workers, channels) * 10240;
  EXPECT_LE(frames, workers * chunkFrames);
  EXPECT_LT(frames, static_cast<int64_t>(frameCount) / 4);
  EXPECT_EQ(slot(slots, mts::kSlotBytesWritten), 2 * (44 + 3 * frames));
  for (const std::string& f : run.files) EXPECT_TRUE(mts::pathExists(f)) << "left for the caller: " << f;
}

TEST(ExtractControl, ACancelRequestBeforeTheCallReadsNothing) {
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, 4 * 8 * 20480);
  int64_t slots[mts::kControlSlots] = {0, 0, 1};
  const Outcome run = extractWith(dir, "x", 8, 4, {session}, 0, 20480, {1}, slots);
  EXPECT_STREQ(run.status.code, mts::kCodeCancelled);
  EXPECT_EQ(slot(slots, mts::kSlotFramesDone), 0);
  EXPECT_EQ(slot(slots, mts::kSlotBytesWritten), 44);
}

// The file and byte at which reads fail, as a card that fails there: a read
// running into the byte gets what lies before it, the next read fails. The
// file is known by its size, which differs between the files of the test.
int64_t failingFileBytes = 0;
uint64_t failingByte = 0;

int64_t failAtChosenByte(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  std::string ignored;
  const bool chosen = mts::descriptorSize(fd, &ignored) == failingFileBytes;
  if (chosen && offset <= failingByte && failingByte < offset + byteCount) {
    if (offset == failingByte) {
      *reason = "Input/output error";
      return -1;
    }
    return mts::systemPread(fd, dst, static_cast<size_t>(failingByte - offset), offset, reason);
  }
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

// A read that fails stops the call with the file, the byte and the reason,
// wherever it fails: at the first byte of data, inside a chunk, and in the
// second file of a window that crosses into it.
TEST(ExtractControl, AFailedReadStopsTheCallNamingTheFileAndTheByte) {
  const int32_t channels = 16;
  const uint64_t frameBytes = 64;
  TempDir dir;
  const std::string first = dir.file("00000001.WAV");
  const std::string second = dir.file("00000002.WAV");
  mts_test::writeBytes(first, std::vector<uint8_t>(kHeaderBlockBytes, 0));
  ASSERT_TRUE(mts_test::resizeFile(first, kHeaderBlockBytes + mts::kFullFileDataBytes));
  placeWords(first, 0, 0, 40 * kPieceBytes);
  placeWords(first, 0, mts::kFullFileDataBytes - 4 * kPieceBytes, mts::kFullFileDataBytes);
  placeWords(second, mts::kFullFileDataBytes, mts::kFullFileDataBytes, mts::kFullFileDataBytes + 8 * kPieceBytes);
  const uint64_t endOfFirst = mts::kFullFileDataBytes / frameBytes;

  const struct {
    const char* label;
    std::string path;
    uint64_t byte;  // file offset
    int32_t workers;
    uint64_t startFrame, frameCount;
  } cases[] = {
      {"first byte of data, one worker", first, kHeaderBlockBytes, 1, 0, 40 * 5120},
      {"inside a chunk, three workers", first, kHeaderBlockBytes + 17 * kPieceBytes + 12, 3, 0, 40 * 5120},
      {"in the next file, four workers", second, kHeaderBlockBytes + kPieceBytes + 4000, 4, endOfFirst - 3 * 5120,
       10 * 5120},
  };
  int i = 0;
  for (const auto& c : cases) {
    failingFileBytes = static_cast<int64_t>(fileSize(c.path));
    ASSERT_NE(failingFileBytes, static_cast<int64_t>(fileSize(c.path == first ? second : first)));
    failingByte = c.byte;
    int64_t slots[mts::kControlSlots] = {};
    mts::setPreadForTesting(failAtChosenByte);
    const Outcome run = extractWith(dir, "r" + std::to_string(i++), channels, c.workers, {first, second}, c.startFrame,
                                c.frameCount, {0, 15}, slots);
    mts::setPreadForTesting(nullptr);
    EXPECT_STREQ(run.status.code, mts::kCodeRead) << c.label;
    EXPECT_EQ(run.status.error,
              "Unable to read " + c.path + " at byte " + std::to_string(c.byte) + ": Input/output error")
        << c.label;
    EXPECT_LT(slot(slots, mts::kSlotFramesDone), static_cast<int64_t>(c.frameCount)) << c.label;
    for (const std::string& f : run.files) EXPECT_TRUE(mts::pathExists(f)) << c.label;
  }
}

// A session "file" that is not a regular file is refused before any read:
// a FIFO would block the call, a device would never end.
TEST(ExtractControl, ASessionFileThatIsNotARegularFileRefusesTheCallBeforeAnyFileIsCreated) {
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, 4 * 8 * 20480);
  const std::string folder = dir.file("00000003.WAV");
  ASSERT_TRUE(mts_test::makeFolder(folder));
  struct Case {
    std::string path;
    std::string reason;
  };
  const auto kind = [](const char* what) { return std::string("it is ") + what + ", not a regular file"; };
  std::vector<Case> cases = {{folder, kind("a folder")}};
#ifdef _WIN32
  cases.push_back({"NUL", kind("a device")});  // Windows makes no FIFO in a folder
#else
  const std::string fifo = dir.file("00000002.WAV");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, kind("a FIFO")});
  cases.push_back({"/dev/zero", kind("a device")});
  // A socket does not open at all, and is refused all the same (not read as
  // a missing file's silence).
  const std::string socket = dir.file("00000004.WAV");
  ASSERT_TRUE(mts_test::makeSocket(socket));
  cases.push_back({socket, "No such device or address"});
#endif
  int i = 0;
  for (const auto& c : cases) {
    int64_t slots[mts::kControlSlots] = {};
    const Outcome run = extractWith(dir, "n" + std::to_string(i++), 8, 2, {session, c.path}, 0, 20480, {0}, slots);
    EXPECT_STREQ(run.status.code, mts::kCodeOpen) << c.path;
    EXPECT_EQ(run.status.error, "Unable to open session file " + c.path + ": " + c.reason);
    EXPECT_TRUE(run.unopened.empty()) << c.path;
    EXPECT_EQ(slot(slots, mts::kSlotFramesDone), 0) << c.path;
    EXPECT_TRUE(run.files.empty()) << c.path;
    EXPECT_FALSE(mts::pathExists(mts::extractor::channelFilePath(run.prefix, 1))) << c.path;
  }
}

// A session file that another program cuts short while the call reads it
// (at the first read that reaches the cut) stops the call with an error
// naming the file and where its data stopped, never with silence in place
// of the data it held when the call opened it.
TEST(ExtractControl, ASessionFileShortenedWhileItIsReadStopsTheCallNamingIt) {
  const int32_t channels = 8;
  const uint64_t frameCount = 40 * 10240;  // 40 pieces
  const uint64_t cut = kHeaderBlockBytes + 17 * kPieceBytes + 100;
  TempDir dir;
  for (int32_t workers : {1, 4}) {
    const std::string label = std::to_string(workers) + " workers";
    const std::string session = dir.file("s" + std::to_string(workers) + ".WAV");
    placeWords(session, 0, 0, 4 * channels * frameCount);
    int64_t slots[mts::kControlSlots] = {};
    Outcome run;
    {
      mts_test::HookedReads hook(session, cut, [&] { ASSERT_TRUE(mts_test::resizeFile(session, cut)); });
      run = extractWith(dir, "t" + std::to_string(workers), channels, workers, {session}, 0, frameCount, {0, 7}, slots);
      EXPECT_TRUE(hook.fired()) << label;
    }
    EXPECT_STREQ(run.status.code, mts::kCodeRead) << label;
    // One worker reads in order, so its read of the cut is the one that
    // fails; of several, the first to find the file shorter names its byte.
    const std::string named = "Unable to read " + session + " at byte " + (workers == 1 ? std::to_string(cut) : "");
    EXPECT_EQ(run.status.error.rfind(named, 0), 0u) << label << ": " << run.status.error;
    EXPECT_NE(run.status.error.find(": the file ends there, "), std::string::npos) << label << ": " << run.status.error;
    EXPECT_LT(slot(slots, mts::kSlotFramesDone), static_cast<int64_t>(frameCount)) << label;
  }
}

// The session files are opened once, through their folder, before any
// channel file is created: a folder replaced by a link to another session
// in the middle of the call changes nothing of what is read.
TEST(ExtractControl, ASessionFolderReplacedByALinkDuringTheCallChangesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to rename a folder the call holds, and wine makes no symbolic links";
#else
  const int32_t channels = 8;
  const uint64_t frameCount = 12 * 10240 + 77;
  const uint64_t dataBytes = 4 * channels * frameCount;
  TempDir dir;
  const std::string folder = dir.file("REC001");
  const std::string other = dir.file("REC002");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  const std::string session = folder + "/00000001.WAV";
  placeWords(session, 0, 0, dataBytes);
  // The other session: as long, all silence, and one more file.
  mts_test::writeBytes(other + "/00000001.WAV", std::vector<uint8_t>(kHeaderBlockBytes + dataBytes, 0));
  mts_test::writeBytes(other + "/00000002.WAV", std::vector<uint8_t>(kHeaderBlockBytes + kPieceBytes, 0));
  int64_t slots[mts::kControlSlots] = {};
  Outcome run;
  {
    mts_test::HookedReads hook(session, kHeaderBlockBytes + 5 * kPieceBytes, [&] {
      ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
      ASSERT_EQ(symlink(other.c_str(), folder.c_str()), 0);
    });
    run = extractWith(dir, "l", channels, 3, {session, folder + "/00000002.WAV"}, 0, frameCount, {0, 5}, slots);
    EXPECT_TRUE(hook.fired());
  }
  ASSERT_TRUE(run.status.ok()) << run.status.error;
  ASSERT_EQ(run.unopened.size(), 1u);  // file 2 was missing when the call began
  const auto present = [&](uint64_t b) { return b < dataBytes; };
  const int32_t selected[] = {0, 5};
  for (size_t k = 0; k < run.files.size(); ++k) {
    const std::vector<uint8_t> file = mts_test::readBytes(run.files[k]);
    ASSERT_EQ(file.size(), 44 + 3 * frameCount + (3 * frameCount) % 2);
    const std::vector<uint8_t> data(file.begin() + 44, file.begin() + 44 + static_cast<std::ptrdiff_t>(3 * frameCount));
    EXPECT_TRUE(data == mts_test::referenceChannel(channels, selected[k], 0, frameCount, present)) << run.files[k];
  }
#endif
}

// Threads started by the starter below wait until the failing start has
// happened, so that none can finish its frames before the call knows that
// a thread is missing.
std::atomic<int> startsSoFar{0};
std::atomic<bool> gateOpen{false};
struct GatedStart {
  void* (*entry)(void*);
  void* arg;
};
GatedStart gated[64];

void* gatedEntry(void* p) {
  while (!gateOpen.load()) sched_yield();
  const GatedStart* g = static_cast<GatedStart*>(p);
  return g->entry(g->arg);
}

int failThirdStart(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  const int n = startsSoFar++;
  if (n == 2) {
    gateOpen = true;
    return EAGAIN;
  }
  gated[n] = GatedStart{entry, arg};
  return pthread_create(thread, attr, gatedEntry, &gated[n]);
}

TEST(ExtractControl, AThreadThatCannotStartStopsTheWorkersAlreadyRunning) {
  const int32_t workers = 8;
  const uint64_t frameCount = 8 * 12 * 10240;  // 12 pieces, 4 chunks, per worker
  TempDir dir;
  const std::string session = dir.file("00000001.WAV");
  placeWords(session, 0, 0, 4 * 8 * frameCount);
  int64_t slots[mts::kControlSlots] = {};
  startsSoFar = 0;
  gateOpen = false;
  const Outcome run = extractWith(dir, "t", 8, workers, {session}, 0, frameCount, {0}, slots, failThirdStart);
  EXPECT_EQ(run.status.error, "thread constructor failed");
  EXPECT_EQ(run.status.code, nullptr);
  EXPECT_EQ(startsSoFar.load(), 3);  // no start after the failed one
  EXPECT_LT(slot(slots, mts::kSlotFramesDone), 2 * 12 * 10240);  // the two started workers' share
}

}  // namespace
