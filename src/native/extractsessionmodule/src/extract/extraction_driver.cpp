// Extraction driver. Runs on the JavaScript thread: all file input and output
// happens here, and the worker threads exist only inside a batch (started,
// then joined in order before the batch's output is written).
#include "extraction_driver.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "session_format.h"
#include "worker_batch.h"

namespace mts {
namespace extractor {
namespace {

// One session file, positioned in its data area.
struct SessionInput {
  File file;              // empty when the file could not be opened
  uint64_t dataPosition;  // offset in the data area where the next read starts
};

constexpr uint64_t kUnknownPosition = ~uint64_t{0};

std::vector<SessionInput> openSessionFiles(int32_t fileCount, const std::string* paths,
                                           std::vector<Status>* unopened) {
  std::vector<SessionInput> inputs(static_cast<size_t>(fileCount));
  for (size_t f = 0; f < inputs.size(); ++f) {
    inputs[f].file = openFile(paths[f], "rb");
    inputs[f].dataPosition = kUnknownPosition;
    if (!inputs[f].file) {
      unopened->push_back(failure("Unable to open session file " + paths[f]));
      continue;
    }
    // Reads are whole pieces: straight into the piece buffer, no stdio copy.
    std::setvbuf(inputs[f].file.get(), nullptr, _IONBF, 0);
  }
  return inputs;
}

// Reads up to byteCount bytes from dataOffset of one file's data area;
// returns how many it got (0 for a file that is not open).
size_t readFileData(SessionInput& in, uint64_t dataOffset, uint8_t* dst, size_t byteCount) {
  if (!in.file) return 0;
  if (in.dataPosition != dataOffset) {
    in.dataPosition = kUnknownPosition;
    if (fseeko(in.file.get(), static_cast<off_t>(kHeaderBlockBytes + dataOffset), SEEK_SET) != 0) return 0;
    in.dataPosition = dataOffset;
  }
  const size_t got = std::fread(dst, 1, byteCount, in.file.get());
  in.dataPosition = got == byteCount ? dataOffset + got : kUnknownPosition;
  return got;
}

// Fills dst with byteCount bytes of the session data from streamOffset on;
// a range may span two files, and what no file holds reads as zeros.
void readSessionData(std::vector<SessionInput>& inputs, uint64_t streamOffset, uint8_t* dst, size_t byteCount) {
  while (byteCount > 0) {
    const uint64_t fileIndex = streamOffset / kFullFileDataBytes;
    const uint64_t dataOffset = streamOffset % kFullFileDataBytes;
    const size_t span = static_cast<size_t>(std::min<uint64_t>(byteCount, kFullFileDataBytes - dataOffset));
    size_t got = 0;
    if (fileIndex < inputs.size()) got = readFileData(inputs[fileIndex], dataOffset, dst, span);
    std::memset(dst + got, 0, span - got);
    dst += span;
    streamOffset += span;
    byteCount -= span;
  }
}

// Appends the batch's samples of one channel, piece after piece. Buffers
// that follow one another in memory go out in one write.
Status writeBatchSamples(ChannelOutput& out, const thread_data* records, int32_t pieceCount,
                         const uint32_t* framesInPiece) {
  const uint8_t* run = nullptr;
  size_t runBytes = 0;
  for (int32_t r = 0; r < pieceCount; ++r) {
    const uint8_t* samples = records[r].channel_buf[out.channel];
    const size_t bytes = static_cast<size_t>(kSampleBytes) * framesInPiece[r];
    if (run != nullptr && run + runBytes == samples) {
      runBytes += bytes;
      continue;
    }
    if (runBytes > 0) {
      Status status = writeAll(out.file.get(), run, runBytes, out.path);
      if (!status.ok()) return status;
    }
    run = samples;
    runBytes = bytes;
  }
  return runBytes > 0 ? writeAll(out.file.get(), run, runBytes, out.path) : Status{};
}

Status closeOutputs(std::vector<ChannelOutput>& outputs) {
  Status first;
  for (ChannelOutput& out : outputs) {
    const Status closed = closeFile(out.file, out.path);
    if (first.ok()) first = closed;
  }
  return first;
}

}  // namespace

Status extractSF(thread_data* records, int32_t workers, int32_t fileCount, const std::string* paths,
                 std::vector<ChannelOutput>& outputs, uint64_t start_frame, uint64_t frame_count,
                 std::vector<Status>* unopened) {
  std::vector<SessionInput> inputs = openSessionFiles(fileCount, paths, unopened);

  const int32_t channels = records[0].session_ch;
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * kWordBytes;
  const uint32_t pieceFrames = framesPerPiece(channels);
  uint32_t framesInPiece[kMaxWorkers];
  uint64_t framesDone = 0;

  Status status;
  while (status.ok() && framesDone < frame_count) {
    // Read: one piece per worker, the last piece of the window maybe partial.
    int32_t pieceCount = 0;
    for (; pieceCount < workers && framesDone < frame_count; ++pieceCount) {
      const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(pieceFrames, frame_count - framesDone));
      uint8_t* piece = records[pieceCount].piece_buf;
      const size_t bytes = static_cast<size_t>(frames * frameBytes);
      readSessionData(inputs, (start_frame + framesDone) * frameBytes, piece, bytes);
      std::memset(piece + bytes, 0, pieceDataBytes(channels) - bytes);
      framesInPiece[pieceCount] = frames;
      framesDone += frames;
    }

    // Split: one worker thread per piece, all joined before the writes.
    status = runWorkerBatch<thread_data, extractThd>(records, pieceCount);

    // Write, in the order the pieces were read.
    for (ChannelOutput& out : outputs) {
      if (!status.ok()) break;
      status = writeBatchSamples(out, records, pieceCount, framesInPiece);
    }
  }

  const Status closed = closeOutputs(outputs);
  return status.ok() ? closed : status;
}

}  // namespace extractor
}  // namespace mts
