// The session data writer against the batched writer it replaced, kept here
// as a plain single-threaded model: the same bytes for every worker count
// from 1 to 64, across session file boundaries (files of a few blocks stand
// in for the 4 GB ones), including the trailing-chunk scan of inputs whose
// data end is unknown, whose scanned blocks depend on the worker count.
// Also: read and write failures, cancel, a worker that cannot start, and
// the write-behind of the session files.
#include "session_data_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "test_support.h"
#include "extract_test_support.h"
#include "le_bytes.h"
#include "read_recorder.h"
#include "write_behind_recorder.h"

namespace {

using mts_test::TempDir;

constexpr uint64_t kUnknown = UINT64_MAX;

struct ModelInput {
  std::vector<uint8_t> bytes;  // the whole file
  uint64_t start;
  uint64_t remaining;  // the data chunk's size, or kUnknown: read to the end and scan
  uint32_t ch;
  uint32_t width;
  uint32_t startFrame = 0;  // the session frame its audio starts at (known inputs only)
};

// The input as the model reads it: a track placed at frame S is the track
// with S frames of silence before its audio.
ModelInput asModelRead(const ModelInput& in) {
  ModelInput out = in;
  out.startFrame = 0;
  const size_t lead = static_cast<size_t>(in.startFrame) * in.ch * in.width;
  out.bytes.insert(out.bytes.begin() + static_cast<std::ptrdiff_t>(in.start), lead, 0);
  if (out.remaining != kUnknown) out.remaining += lead;
  return out;
}

uint32_t modelSliceBytes(int32_t s_channels, const ModelInput& in) { return in.ch * (8192 / s_channels) * in.width; }

bool hasMarker(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (std::memcmp(p + i, "iXML", 4) == 0) return true;
  }
  return false;
}

// The batched writer as it was: in each file, rounds of `threads` blocks
// and one shorter round; every input read as one stream, slice after slice;
// in the last 50 full rounds and the shorter one, the slices of inputs of
// unknown end are searched for "iXML", and from the first find on (in the
// order worker, then input; for the rest of the call) such slices are
// cleared. Each block is interleaved byte by byte.
std::vector<std::vector<uint8_t>> batchedModel(const std::vector<ModelInput>& placed, int32_t s_channels,
                                               int32_t threads, uint64_t fileBlocks, int32_t n_files,
                                               uint64_t last_blocks) {
  std::vector<ModelInput> inputs;
  for (const ModelInput& in : placed) inputs.push_back(asModelRead(in));
  const size_t n = inputs.size();
  std::vector<uint64_t> pos(n), remaining(n);
  for (size_t j = 0; j < n; ++j) {
    pos[j] = inputs[j].start;
    remaining[j] = inputs[j].remaining;
  }
  bool markerFound = false;
  const size_t framesPerBlock = 8192 / static_cast<size_t>(s_channels);
  std::vector<std::vector<uint8_t>> files;
  for (int32_t f = 0; f < n_files; ++f) {
    const uint64_t B = f + 1 < n_files ? fileBlocks : last_blocks;
    const uint64_t W = static_cast<uint64_t>(threads);
    const uint64_t fullRounds = B / W;
    const uint64_t firstScanned = fullRounds > 50 ? fullRounds - 50 : 0;
    std::vector<uint8_t> data;
    auto round = [&](uint64_t workers, bool scanned) {
      for (uint64_t h = 0; h < workers; ++h) {
        std::vector<uint8_t> block(32768, 0);
        size_t base = 0;
        for (size_t j = 0; j < n; ++j) {
          const ModelInput& in = inputs[j];
          const size_t size = modelSliceBytes(s_channels, in);
          std::vector<uint8_t> slice(size, 0);
          size_t got = 0;
          const uint64_t wanted = std::min<uint64_t>(remaining[j], size);
          while (got < wanted && pos[j] < in.bytes.size()) slice[got++] = in.bytes[pos[j]++];
          if (remaining[j] != kUnknown) remaining[j] -= got;
          if (scanned && in.remaining == kUnknown) {
            if (hasMarker(slice.data(), got)) markerFound = true;
            if (markerFound) std::fill(slice.begin(), slice.end(), 0);
          }
          for (size_t i = 0; i < framesPerBlock && (in.width >= 2 && in.width <= 4); ++i) {
            for (size_t c = 0; c < in.ch; ++c) {
              uint8_t* word = &block[4 * (i * static_cast<size_t>(s_channels) + base + c)];
              for (size_t b = 0; b < in.width; ++b) word[4 - in.width + b] = slice[(i * in.ch + c) * in.width + b];
            }
          }
          base += in.ch;
        }
        data.insert(data.end(), block.begin(), block.end());
      }
    };
    for (uint64_t k = 0; k < fullRounds; ++k) round(W, k >= firstScanned);
    if (B % W != 0) round(B % W, true);
    files.push_back(std::move(data));
  }
  return files;
}

// A run of the writer over files on disk: the tracks beside the session
// files, or in a folder under `inputBase` where one is given.
struct WriterRun {
  TempDir dir;
#ifndef _WIN32
  std::unique_ptr<mts_test::FolderUnder> inputDir;
#endif
  std::vector<mts::builder::InputTrack> tracks;
  std::vector<mts::builder::SessionOutput> files;
  std::vector<uint32_t> ch, width, startFrames;
  mts::builder::SessionWrite job;

  WriterRun(const std::vector<ModelInput>& inputs, int32_t s_channels, int32_t threads, uint64_t fileBlocks,
            int32_t n_files, uint64_t last_blocks, const std::string& inputBase = "")
      : tracks(inputs.size()), files(static_cast<size_t>(n_files)) {
#ifndef _WIN32
    if (!inputBase.empty()) inputDir = std::make_unique<mts_test::FolderUnder>(inputBase);
#endif
    for (size_t j = 0; j < inputs.size(); ++j) {
      const std::string name = "in" + std::to_string(j);
#ifndef _WIN32
      const std::string path = inputDir ? inputDir->file(name) : dir.file(name);
#else
      (void)inputBase;  // tracks beside the session files: the write-behind test that places them is POSIX only
      const std::string path = dir.file(name);
#endif
      mts_test::writeBytes(path, inputs[j].bytes);
      mts::builder::InputTrack& t = tracks[j];
      t.path = path;
      EXPECT_TRUE(mts::openForReading(path, "", &t.fd).ok());
      t.start = inputs[j].start;
      const uint64_t toEnd = inputs[j].bytes.size() > t.start ? inputs[j].bytes.size() - t.start : 0;
      t.scanMarkers = inputs[j].remaining == kUnknown;
      t.dataBytes = t.scanMarkers ? toEnd : std::min(inputs[j].remaining, toEnd);
      ch.push_back(inputs[j].ch);
      width.push_back(inputs[j].width);
      startFrames.push_back(inputs[j].startFrame);
    }
    for (int32_t f = 0; f < n_files; ++f) {
      files[f].path = dir.file("out" + std::to_string(f));
      EXPECT_TRUE(mts::createExclusive(files[f].path, &files[f].fd).ok());
    }
    job.inputs = tracks.data();
    job.n_in_files = static_cast<int32_t>(tracks.size());
    job.in_ch = ch.data();
    job.in_width = width.data();
    job.start_frames = startFrames.data();
    job.s_channels = s_channels;
    job.threads = threads;
    job.files = files.data();
    job.n_files = n_files;
    job.last_blocks = last_blocks;
    job.fileBlocks = fileBlocks;
  }

  std::vector<uint8_t> data(int32_t f) {
    const std::vector<uint8_t> file = mts_test::readBytes(files[f].path);
    if (file.size() < 32768) return {};
    return std::vector<uint8_t>(file.begin() + 32768, file.end());
  }
};

uint8_t patternByte(size_t j, size_t i) { return static_cast<uint8_t>((i * 29 + j * 71 + 3) % 251 + 1); }

// `bytes` of pseudo-random, never-zero content with "iXML" at each of `markers`.
std::vector<uint8_t> inputBytes(size_t j, size_t bytes, const std::vector<size_t>& markers) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = patternByte(j, i);
  for (size_t at : markers) {
    if (at + 4 <= bytes) std::memcpy(&out[at], "iXML", 4);
  }
  return out;
}

// A WAV-like file whose 8 bytes before `start` are a data chunk header.
ModelInput knownInput(size_t j, uint32_t ch, uint32_t width, size_t dataBytes, size_t trailing,
                      const std::vector<size_t>& markers) {
  ModelInput in{inputBytes(j, 44 + dataBytes + trailing, markers), 44, dataBytes, ch, width};
  mts::put_tag(in.bytes.data(), 36, "data");
  mts::put_le32(in.bytes.data(), 40, static_cast<uint32_t>(dataBytes));
  return in;
}

struct Layout {
  const char* name;
  int32_t s_channels;
  uint64_t fileBlocks;
  int32_t n_files;
  uint64_t last_blocks;
  std::vector<ModelInput> inputs;
};

// Inputs of unknown end with markers placed so that, depending on the worker
// count, they fall inside or outside the scanned blocks, in the first or a
// later file, in the same block for two inputs, or across two slices.
std::vector<Layout> layouts() {
  std::vector<Layout> out;
  // 8 channels: a slice of a mono 16-bit input is 2,048 bytes, of a stereo
  // 24-bit input 6,144 bytes. Files of 110 blocks: with 1 or 2 workers only
  // the last 50 rounds are scanned.
  out.push_back({"marker in file 1 for two inputs in one block, a known input with marker bytes",
                 8,
                 110,
                 3,
                 17,
                 {ModelInput{inputBytes(0, 100 * 2048 + 5, {70 * 2048 + 100}), 0, kUnknown, 1, 2},
                  ModelInput{inputBytes(1, 6144 * 150, {70 * 6144 + 6000, 160 * 6144}), 0, kUnknown, 2, 3},
                  knownInput(2, 1, 4, 4096 * 200 + 4, 64, {4096 * 80, 4096 * 200 + 10})}});
  out.push_back({"markers across slices, at a slice's end, and in file 2 only, the later input first",
                 8,
                 110,
                 2,
                 109,
                 {ModelInput{inputBytes(3, 2048 * 219, {2048 * 40 - 2, 2048 * 108 - 3, 2048 * 150 + 7}), 0, kUnknown, 1, 2},
                  ModelInput{inputBytes(4, 4096 * 219, {16 + 4096 * 130 + 50}), 16, kUnknown, 1, 4}}});
  out.push_back({"32 channels, a marker in the last block, inputs that end early",
                 32,
                 9,
                 4,
                 3,
                 {ModelInput{inputBytes(5, 768 * 29 + 700, {768 * 29 + 10}), 0, kUnknown, 1, 3},
                  knownInput(6, 30, 2, 256 * 60 * 31, 0, {}),
                  ModelInput{inputBytes(7, 100, {}), 60, kUnknown, 1, 0}}});
  out.push_back({"16 channels, no inputs of unknown end", 16, 7, 3, 7,
                 {knownInput(8, 3, 3, 512 * 9 * 20 + 9, 33, {}), knownInput(9, 4, 2, 512 * 8 * 11, 1000, {100})}});
  return out;
}

// Runs the writer over `layout` with `threads` workers and compares each
// session file with the batched model's; a fatal failure at the first
// difference.
void expectSameBytesAsTheModel(const Layout& layout, int32_t threads) {
  const auto expected = batchedModel(layout.inputs, layout.s_channels, threads, layout.fileBlocks, layout.n_files,
                                     layout.last_blocks);
  WriterRun run(layout.inputs, layout.s_channels, threads, layout.fileBlocks, layout.n_files, layout.last_blocks);
  const mts::Status status = mts::builder::generateSessionFileV2(run.job);
  ASSERT_TRUE(status.ok()) << status.error;
  for (int32_t f = 0; f < layout.n_files; ++f) {
    ASSERT_TRUE(run.data(f) == expected[f]) << layout.name << ": file " << f + 1 << ", " << threads << " workers";
  }
}

TEST(SessionDataWriter, SameBytesAsTheBatchedWriterForEveryWorkerCount) {
  for (const Layout& layout : layouts()) {
    for (int32_t threads : mts_test::workerCounts()) {
      ASSERT_NO_FATAL_FAILURE(expectSameBytesAsTheModel(layout, threads));
    }
  }
}

// Tracks placed after frame 0: within the first block, across a block,
// across a session file boundary (files of 7 blocks stand in for the 4 GB
// ones), past a whole file, and one that starts in the last file.
ModelInput placedInput(size_t j, uint32_t ch, uint32_t width, size_t dataBytes, uint32_t startFrame) {
  ModelInput in = knownInput(j, ch, width, dataBytes, 40, {});
  in.startFrame = startFrame;
  return in;
}

TEST(SessionDataWriter, TracksPlacedAfterFrameZeroHaveSilenceBeforeThem) {
  // 8 channels: 1,024 frames a block, files of 7 blocks (7,168 frames).
  const std::vector<Layout> cases = {
      {"in the first block and across one", 8, 7, 1, 5,
       {placedInput(0, 1, 3, 3 * 2000, 5), placedInput(1, 2, 2, 4 * 1500, 1023), placedInput(2, 1, 4, 4 * 900, 0)}},
      {"across the file boundary, past a whole file, in the last file", 8, 7, 3, 4,
       {placedInput(3, 1, 3, 3 * 3000, 7168 - 100), placedInput(4, 2, 4, 8 * 5000, 7168 + 1), placedInput(5, 1, 2, 2 * 50, 2 * 7168 + 2000),
        placedInput(6, 3, 3, 9 * 20000, 1)}},
      {"32 channels, a block of 256 frames", 32, 5, 2, 3,
       {placedInput(7, 30, 2, 60 * 1000, 255), placedInput(8, 2, 3, 6 * 700, 256 * 5 + 3)}},
  };
  for (const Layout& layout : cases) {
    for (int32_t threads : {1, 3, 8, 64}) {
      ASSERT_NO_FATAL_FAILURE(expectSameBytesAsTheModel(layout, threads));
    }
  }
}

TEST(SessionDataWriter, ProgressCountsEveryBlockAndFrame) {
  const Layout layout = layouts()[0];
  for (int32_t threads : {1, 3, 64}) {
    WriterRun run(layout.inputs, layout.s_channels, threads, layout.fileBlocks, layout.n_files, layout.last_blocks);
    int64_t slots[mts::kControlSlots] = {};
    run.job.control.slots = slots;
    ASSERT_TRUE(mts::builder::generateSessionFileV2(run.job).ok());
    const int64_t blocks = 110 * 2 + 17;
    EXPECT_EQ(slots[mts::kSlotBytesWritten], blocks * 32768) << threads;
    EXPECT_EQ(slots[mts::kSlotFramesDone], blocks * 1024) << threads;
  }
}

// Long enough that a cancel lands while the workers run: 8 channels, one
// mono 16-bit input, 4,000 blocks.
Layout longLayout() {
  return {"long", 8, 131070, 1, 4000, {ModelInput{inputBytes(0, 2048 * 4000, {}), 0, 2048 * 4000, 1, 2}}};
}

int64_t* cancelSlots = nullptr;

// Sets the cancel flag from inside the first read, i.e. from a worker while
// every worker is still at its first chunk.
int64_t cancellingPread(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  __atomic_store_n(&cancelSlots[mts::kSlotCancel], 1, __ATOMIC_RELAXED);
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

TEST(SessionDataWriter, ACancelStopsEveryWorkerEarly) {
  const Layout layout = longLayout();
  for (bool before : {true, false}) {
    WriterRun run(layout.inputs, 8, 4, layout.fileBlocks, 1, layout.last_blocks);
    int64_t slots[mts::kControlSlots] = {};
    run.job.control.slots = slots;
    cancelSlots = slots;
    if (before) slots[mts::kSlotCancel] = 1;
    mts::setPreadForTesting(cancellingPread);
    const mts::Status status = mts::builder::generateSessionFileV2(run.job);
    mts::setPreadForTesting(nullptr);
    EXPECT_STREQ(status.code, mts::kCodeCancelled);
    EXPECT_EQ(status.error, "cancelled");
    const int64_t frames = slots[mts::kSlotFramesDone];
    if (before) {
      EXPECT_EQ(frames, 0);
    }
    // At most the chunk each worker was at: far short of the whole.
    EXPECT_LT(frames, 4000 * 1024 / 4) << (before ? "before" : "during");
  }
}

std::atomic<uint64_t> failAtOffset{0};

// A card that fails from a chosen byte on.
int64_t failingPread(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  if (offset + byteCount > failAtOffset.load()) {
    *reason = "Input/output error";
    return -1;
  }
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

TEST(SessionDataWriter, AFailedReadStopsTheCallAndNamesTheFile) {
  // Failing inside the data, and inside the scanned tail of an input of
  // unknown end, which is read before the workers start.
  struct Case {
    const char* name;
    Layout layout;
    uint64_t failAt;
  } cases[] = {{"data", longLayout(), 2048 * 1000 + 5}, {"scanned tail", layouts()[1], 2048 * 100}};
  for (const Case& c : cases) {
    for (int32_t threads : {1, 4, 64}) {
      WriterRun run(c.layout.inputs, c.layout.s_channels, threads, c.layout.fileBlocks, c.layout.n_files,
                    c.layout.last_blocks);
      int64_t slots[mts::kControlSlots] = {};
      run.job.control.slots = slots;
      failAtOffset = c.failAt;
      mts::setPreadForTesting(failingPread);
      const mts::Status status = mts::builder::generateSessionFileV2(run.job);
      mts::setPreadForTesting(nullptr);
      EXPECT_STREQ(status.code, mts::kCodeRead) << c.name;
      EXPECT_NE(status.error.find("Unable to read " + run.tracks[0].path + " at byte "), std::string::npos)
          << status.error;
      EXPECT_NE(status.error.find("Input/output error"), std::string::npos) << status.error;
    }
  }
}

// The system's words for a write through a handle opened for reading only.
#ifdef _WIN32
const char* const kReadOnlyWriteReason = "Permission denied";
#else
const char* const kReadOnlyWriteReason = "Bad file descriptor";
#endif

TEST(SessionDataWriter, AnOutputThatCannotBeWrittenStopsTheCall) {
  const Layout layout = longLayout();
  for (int32_t threads : {1, 4}) {
    WriterRun run(layout.inputs, 8, threads, layout.fileBlocks, 1, layout.last_blocks);
    // An output the workers can neither reserve nor write: open for reading only.
    ASSERT_TRUE(mts::openForReading(run.files[0].path, "", &run.files[0].fd).ok());
    const mts::Status status = mts::builder::generateSessionFileV2(run.job);
    EXPECT_STREQ(status.code, mts::kCodeWrite);
    EXPECT_NE(status.error.find(run.files[0].path + ": " + kReadOnlyWriteReason), std::string::npos) << status.error;
    EXPECT_EQ(run.data(0).size(), 0u);
  }
}

int startsSoFar = 0;
int failThirdStart(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  if (++startsSoFar == 3) return EAGAIN;
  return pthread_create(thread, attr, entry, arg);
}

TEST(SessionDataWriter, AWorkerThatCannotStartStopsTheOthers) {
  const Layout layout = longLayout();
  WriterRun run(layout.inputs, 8, 4, layout.fileBlocks, 1, layout.last_blocks);
  int64_t slots[mts::kControlSlots] = {};
  run.job.control.slots = slots;
  run.job.startThread = failThirdStart;
  startsSoFar = 0;
  const mts::Status status = mts::builder::generateSessionFileV2(run.job);
  EXPECT_EQ(status.error, "thread constructor failed");
  // The two started workers stopped: their runs together are half the blocks.
  EXPECT_LT(slots[mts::kSlotFramesDone], 4000 * 1024 / 2);
}

#ifndef _WIN32
// Gives the temporary folder (TMPDIR) another base while it lives, so that
// WriterRun's files go there.
class TemporaryBase {
 public:
  explicit TemporaryBase(const std::string& base) {
    const char* was = std::getenv("TMPDIR");
    had_ = was != nullptr;
    if (had_) was_ = was;
    ::setenv("TMPDIR", base.c_str(), 1);
  }
  ~TemporaryBase() {
    if (had_) {
      ::setenv("TMPDIR", was_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryBase(const TemporaryBase&) = delete;
  TemporaryBase& operator=(const TemporaryBase&) = delete;

 private:
  bool had_ = false;
  std::string was_;
};

// On a device each session file's data is started in steps from its first
// byte on, and the bytes stay the model's; in memory nothing is started.
// Eight mono 24-bit inputs make chunks of 42 blocks; two files of 600 and
// 400 blocks.
TEST(SessionDataWriter, WritesBehindOnADeviceAndNotInMemory) {
  std::vector<ModelInput> inputs;
  for (size_t j = 0; j < 8; ++j) inputs.push_back(knownInput(j, 1, 3, 3072 * 1000, 0, {}));
  const uint64_t fileBlocks[] = {600, 400};
  const std::string temp = std::filesystem::temp_directory_path().string();
  // Tracks and session files: the tracks in memory or beside the session
  // files (an empty base), the session files on the disk or in memory.
  // Written behind only when the session files are on a device that holds
  // no track.
  const std::pair<std::string, std::string> places[] = {{"/dev/shm", temp}, {"", temp}, {"", "/dev/shm"}};
  for (const auto& [trackBase, base] : places) {
    if (!std::filesystem::is_directory(base) || (!trackBase.empty() && !std::filesystem::is_directory(trackBase))) continue;
    for (int32_t threads : {1, 3}) {
      const std::string label = "tracks in " + (trackBase.empty() ? base : trackBase) + ", session in " + base + ", " +
                                std::to_string(threads) + " workers";
      const auto expected = batchedModel(inputs, 8, threads, 600, 2, 400);
      TemporaryBase inBase(base);
      WriterRun run(inputs, 8, threads, 600, 2, 400, trackBase);
      mts_test::WriteBackRecorder recorder(64 << 10);
      const mts::Status status = mts::builder::generateSessionFileV2(run.job);
      ASSERT_TRUE(status.ok()) << label << ": " << status.error;
      const bool writtenBehind =
          !mts_test::inMemory(run.dir.path()) && !mts_test::sameDevice(run.tracks[0].path, run.dir.path());
      if (!writtenBehind) {
        EXPECT_EQ(recorder.count(), 0u) << label;
      }
      for (int32_t f = 0; f < 2; ++f) {
        ASSERT_TRUE(run.data(f) == expected[f]) << label << ": file " << f + 1;
        const uint64_t fileBytes = 32768 + fileBlocks[f] * 32768;
        if (writtenBehind) {
          mts_test::expectTiled(recorder.of(run.files[f].path), fileBytes, fileBytes / 2,
                                label + ", file " + std::to_string(f + 1));
        }
      }
    }
  }
}

// With many workers, each track on a device is read front to back (the
// workers read their chunks in turn); in memory the reads run at once, and
// either way the bytes are the model's. Eight mono tracks of a known end (no
// look for trailing chunks reads their ends first): chunks of 42 blocks.
TEST(SessionDataWriter, ReadsEveryTrackFrontToBackOnADevice) {
  std::vector<ModelInput> inputs;
  for (size_t j = 0; j < 8; ++j) inputs.push_back(knownInput(j, 1, 3, 3072 * 1000, 0, {}));
  const std::string temp = std::filesystem::temp_directory_path().string();
  for (const std::string& trackBase : {std::string(""), std::string("/dev/shm")}) {
    if (!trackBase.empty() && !std::filesystem::is_directory(trackBase)) continue;
    const std::string label = "tracks in " + (trackBase.empty() ? temp : trackBase) + ", 8 workers";
    const auto expected = batchedModel(inputs, 8, 8, 600, 2, 400);
    WriterRun run(inputs, 8, 8, 600, 2, 400, trackBase);
    mts_test::ReadRecorder reads;
    const mts::Status status = mts::builder::generateSessionFileV2(run.job);
    ASSERT_TRUE(status.ok()) << label << ": " << status.error;
    for (int32_t f = 0; f < 2; ++f) ASSERT_TRUE(run.data(f) == expected[f]) << label << ": file " << f + 1;
    if (mts_test::inMemory(run.tracks[0].path.substr(0, run.tracks[0].path.rfind('/')))) continue;
    for (const mts::builder::InputTrack& t : run.tracks) {
      const std::vector<uint64_t> offsets = reads.offsetsOf(t.path);
      EXPECT_GT(offsets.size(), 10u) << label << ": " << t.path;
      EXPECT_TRUE(mts_test::inOrder(offsets)) << label << ": " << t.path << " was read out of order";
    }
  }
}
#endif

}  // namespace
