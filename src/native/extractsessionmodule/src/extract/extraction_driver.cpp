// Extraction driver. The calling thread opens the session files (before the
// channel files are created), starts the workers once and joins them; each
// worker then runs on its own, with no hand-off to any other thread: it takes
// the next chunk of the window from a counter the workers share, reads it at
// its offset, splits it with extractThd and writes every selected channel's
// samples at the offset they have in the channel file. Taken in order, the
// chunks of all workers together read the session front to back, so a disk
// with a head reads on instead of seeking between one place per worker.
// A call that measures levels has each worker add up the chunks it reads in
// a table of its own (channel_levels.h); the tables are combined once all
// workers are joined. A call without channel files only measures.
// Workers share only read-only descriptors, the chunk counter, the turns at
// reading the session (read_turns.h), the caller's
// control block and the call's stop flag.
#include "extraction_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "read_turns.h"
#include "positional_io.h"
#include "session_format.h"
#include "write_behind.h"

namespace mts {
namespace extractor {
namespace {

// What the workers of one call share. Everything but `stop` is read-only
// while they run.
struct ExtractJob {
  const SessionInputs* inputs;
  const std::vector<ChannelOutput>* outputs;
  uint64_t startFrame;  // the window's first frame on the session's timeline
  uint64_t frameBytes;  // session_ch x 4
  EngineControl control;
  ThreadStarter startThread;
  // The channels to measure, or null when the call measures none.
  const LevelTable* levels;
  uint64_t frameCount;   // frames of the window
  uint64_t chunkFrames;  // frames of one chunk (the last may be shorter)
  WriteBehindPlan writeBehind;  // chunks are counted alike in every channel file
  // The next chunk to be taken, counted from the window's start.
  std::atomic<uint64_t> nextChunk{0};
  // Set by the first worker that fails (or by a thread that cannot start):
  // every other worker stops before its next chunk.
  std::atomic<bool> stop{false};
  // The workers' turns at reading the session, chunk by chunk.
  ReadTurns readTurns;
};

// One worker: its record and its outcome.
struct WorkerRun {
  thread_data* td;
  ExtractJob* job;
  Status status;
  LevelTable levels;  // what this worker measured, when the call measures
};

// The folder that holds `path` and the file's name in it ("/", and on
// Windows also "\", end a folder's name).
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.find_last_of(std::string("/") + kPathSeparator);
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The held folder at `folder`, opened when it is first asked for; kNoFile
// when it cannot be opened.
NativeFile heldFolder(SessionInputs* inputs, const std::string& folder) {
  for (const HeldFolder& held : inputs->folders) {
    if (held.path == folder) return held.fd.get();
  }
  HeldFolder held{folder, FileDescriptor{}};
  // A folder that does not open leaves its files to be opened by path,
  // which then fails with the reason.
  if (!openFolder(folder, "", &held.fd).ok()) held.fd = FileDescriptor{};
  inputs->folders.push_back(std::move(held));
  return inputs->folders.back().fd.get();
}

// Opens one session file through its held folder; `found` says what is at
// its path.
Status openSessionFile(SessionInputs* inputs, const std::string& path, FileDescriptor* out, FoundAtPath* found) {
  const char* what = "Unable to open session file ";
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  const NativeFile folderFd = name.empty() ? kNoFile : heldFolder(inputs, folder);
  if (folderFd == kNoFile) return openForReading(path, what, out, found);
  return openForReadingAt(folderFd, name, path, what, out, found);
}

// The part of the session data from streamOffset on (at most byteCount
// bytes) that lies in one file's place: `span` bytes, of which the first
// `planned` are data the file held when it was opened, from byte
// `fileOffset` of it; the rest reads as zeros.
struct FilePart {
  size_t file = 0;
  uint64_t fileOffset = 0;
  size_t planned = 0;
  size_t span = 0;
};

FilePart filePartAt(const SessionInputs& in, uint64_t streamOffset, size_t byteCount) {
  FilePart part;
  part.file = static_cast<size_t>(streamOffset / kFullFileDataBytes);
  const uint64_t dataOffset = streamOffset % kFullFileDataBytes;
  part.fileOffset = kHeaderBlockBytes + dataOffset;
  part.span = static_cast<size_t>(std::min<uint64_t>(byteCount, kFullFileDataBytes - dataOffset));
  const bool open = part.file < in.files.size() && in.files[part.file];
  const uint64_t held = open ? in.dataBytes[part.file] : 0;
  part.planned = dataOffset < held ? static_cast<size_t>(std::min<uint64_t>(part.span, held - dataOffset)) : 0;
  return part;
}

// Whether the page cache holds the session data that readSessionData reads
// for the same range.
bool sessionDataInPageCache(const SessionInputs& in, uint64_t streamOffset, size_t byteCount) {
  while (byteCount > 0) {
    const FilePart part = filePartAt(in, streamOffset, byteCount);
    if (part.planned > 0 && !inPageCache(in.files[part.file].get(), part.fileOffset, part.planned)) return false;
    streamOffset += part.span;
    byteCount -= part.span;
  }
  return true;
}

// Fills dst with byteCount bytes of the session data from streamOffset on.
// A range may span two files; what no file holds reads as zeros, and so does
// the part of a file's place that lies past the data it held when it was
// opened. The data it held then is read in full, or the read fails.
Status readSessionData(const SessionInputs& in, uint64_t streamOffset, uint8_t* dst, size_t byteCount) {
  while (byteCount > 0) {
    const FilePart part = filePartAt(in, streamOffset, byteCount);
    if (part.planned > 0) {
      const Status read = readExactlyAt(in.files[part.file].get(), dst, part.planned, part.fileOffset, in.paths[part.file]);
      if (!read.ok()) return read;
    }
    std::memset(dst + part.planned, 0, part.span - part.planned);
    dst += part.span;
    streamOffset += part.span;
    byteCount -= part.span;
  }
  return {};
}

// Starts the write-out of write-behind step `step` of every channel file.
void writeBehindStep(const ExtractJob& job, uint64_t step) {
  const uint64_t stepFrames = job.writeBehind.chunksPerStep * job.chunkFrames;
  for (const ChannelOutput& out : *job.outputs) {
    const uint64_t from = out.headerBytes + uint64_t{out.frameBytes} * step * stepFrames;
    startWriteBehind(out.file.get(), from, from + uint64_t{out.frameBytes} * stepFrames);
  }
}

// Ends this worker's run with `status` and tells the others to stop.
void stopAll(WorkerRun* run, Status status) { stopWith(run->job->stop, &run->status, std::move(status)); }

// The worker loop, on a worker thread: chunk after chunk, each the next one
// of the window not yet taken, read, split, written. It touches no
// JavaScript state and no other worker's record.
void extractWorker(WorkerRun* run) {
  ExtractJob& job = *run->job;
  thread_data td = *run->td;
  uint8_t* const pieceBase = td.piece_buf;
  // Each file's samples go to its (left) channel's buffer; a pair's right
  // channel writes into the same buffer, one sample further on.
  uint8_t* channelBase[kMaxChannels] = {};
  size_t channelLead[kMaxChannels] = {};
  const uint32_t sampleBytes = sampleBytesOf(td.format.kind);
  uint64_t sampleBytesPerFrame = 0;
  for (const ChannelOutput& out : *job.outputs) {
    channelBase[out.channel] = td.channel_buf[out.channel];
    td.sample_stride[out.channel] = out.frameBytes;
    if (out.right >= 0) {
      channelBase[out.right] = td.channel_buf[out.channel];
      channelLead[out.right] = sampleBytes;
      td.sample_stride[out.right] = out.frameBytes;
    }
    sampleBytesPerFrame += out.frameBytes;
  }

  for (;;) {
    if (stopBeforeChunk(job.stop, job.control, &run->status)) return;
    const uint64_t chunk = job.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= (job.frameCount + job.chunkFrames - 1) / job.chunkFrames) return;
    const uint64_t first = chunk * job.chunkFrames;
    const uint32_t frameCount = static_cast<uint32_t>(std::min<uint64_t>(job.chunkFrames, job.frameCount - first));

    const uint64_t streamOffset = (job.startFrame + first) * job.frameBytes;
    td.piece_buf = pieceBase + streamOffset % kCopyAlignBytes;
    td.frame_count = frameCount;
    td.first_frame = job.startFrame + first;
    Status status;
    {
      const size_t byteCount = frameCount * job.frameBytes;
      const ReadTurn turn(job.readTurns, chunk,
                          [&] { return !sessionDataInPageCache(*job.inputs, streamOffset, byteCount); });
      status = readSessionData(*job.inputs, streamOffset, td.piece_buf, byteCount);
    }
    if (!status.ok()) return stopAll(run, std::move(status));
    if (job.levels != nullptr) addChunkLevels(td.piece_buf, td.first_frame, frameCount, td.session_ch, &run->levels);
    if (job.outputs->empty()) {
      addProgress(job.control, kSlotFramesDone, frameCount);
      continue;
    }

    // Every file of a call has the same header and frame sizes but a pair's.
    for (const ChannelOutput& out : *job.outputs) {
      const uint64_t fileOffset = out.headerBytes + uint64_t{out.frameBytes} * first;
      uint8_t* const buf = channelBase[out.channel] + fileOffset % kCopyAlignBytes;
      td.channel_buf[out.channel] = buf;
      if (out.right >= 0) td.channel_buf[out.right] = buf + channelLead[out.right];
    }
    for (int32_t c = 0; c < td.session_ch; ++c) {
      if (channelBase[c] == nullptr) td.channel_buf[c] = nullptr;
    }
    extractThd(&td);

    for (const ChannelOutput& out : *job.outputs) {
      const uint64_t fileOffset = out.headerBytes + uint64_t{out.frameBytes} * first;
      status = writeAt(out.file.get(), td.channel_buf[out.channel], size_t{out.frameBytes} * frameCount, fileOffset,
                       out.path);
      if (!status.ok()) return stopAll(run, std::move(status));
    }
    uint64_t step = 0;
    if (writeBehindStepAfter(job.writeBehind, chunk, &step)) writeBehindStep(job, step);
    addProgress(job.control, kSlotBytesWritten, sampleBytesPerFrame * frameCount);
    addProgress(job.control, kSlotFramesDone, frameCount);
  }
}

// Writes the zero byte that follows data of odd size, once all data is in.
Status writePadBytes(const std::vector<ChannelOutput>& outputs, uint64_t frameCount, const EngineControl& control) {
  const uint8_t pad = 0;
  for (const ChannelOutput& out : outputs) {
    const uint64_t dataBytes = frameCount * out.frameBytes;
    if (padBytes(dataBytes) == 0) continue;
    const Status status = writeAt(out.file.get(), &pad, 1, out.headerBytes + dataBytes, out.path);
    if (!status.ok()) return status;
    addProgress(control, kSlotBytesWritten, 1);
  }
  return {};
}

// Runs the workers over the window; with job.levels, adds what each measured to *levels.
Status runWorkers(thread_data* records, int32_t workers, ExtractJob& job, uint64_t frame_count, LevelTable* levels) {
  // Chunks that every record's buffers hold.
  uint64_t chunkFrames = records[0].frame_capacity;
  for (int32_t k = 1; k < workers; ++k) chunkFrames = std::min<uint64_t>(chunkFrames, records[k].frame_capacity);
  job.frameCount = frame_count;
  job.chunkFrames = std::max<uint64_t>(chunkFrames, 1);
  uint32_t leastFrameBytes = UINT32_MAX;
  for (const ChannelOutput& out : *job.outputs) leastFrameBytes = std::min(leastFrameBytes, out.frameBytes);
  std::vector<NativeFile> sessionFiles;
  for (const FileDescriptor& f : job.inputs->files) sessionFiles.push_back(f.get());
  if (!job.outputs->empty()) {
    job.writeBehind = planWriteBehind(job.outputs->front().file.get(), job.chunkFrames * leastFrameBytes,
                                      static_cast<uint64_t>(workers), sessionFiles.data(), sessionFiles.size());
  }
  startTurns(job.readTurns, sessionFiles.data(), sessionFiles.size());
  std::vector<WorkerRun> runs(static_cast<size_t>(workers));
  for (size_t k = 0; k < runs.size(); ++k) {
    runs[k].td = &records[k];
    runs[k].job = &job;
    if (job.levels != nullptr) runs[k].levels = emptyTableLike(*job.levels);
  }
  const Status started = runWorkerBatch<WorkerRun, extractWorker>(runs.data(), workers, job.startThread, &job.stop);
  if (!started.ok()) return started;
  if (levels != nullptr) {
    for (const WorkerRun& r : runs) combineLevels(r.levels, levels);
  }
  return firstFailure(runs.data(), workers);
}

}  // namespace

Status unopenedError(const std::vector<UnopenedFile>& unopened) {
  std::string message;
  for (const UnopenedFile& u : unopened) {
    if (!message.empty()) message += "; ";
    message += u.error;
  }
  return failure(kCodeOpen, message);
}

Status openSessionFiles(int32_t fileCount, const std::string* paths, SessionInputs* inputs) {
  *inputs = SessionInputs{};
  const size_t count = static_cast<size_t>(std::max(fileCount, 0));
  inputs->paths.assign(paths, paths + count);
  inputs->files.resize(count);
  inputs->dataBytes.assign(count, 0);
  for (size_t f = 0; f < count; ++f) {
    FoundAtPath found = FoundAtPath::kNothing;
    const Status opened = openSessionFile(inputs, paths[f], &inputs->files[f], &found);
    if (opened.ok()) {
      std::string reason;
      const int64_t size = descriptorSize(inputs->files[f].get(), &reason);
      if (size < 0) return failure(kCodeRead, "Unable to read session file " + paths[f] + ": " + reason, paths[f]);
      const uint64_t fileBytes = static_cast<uint64_t>(size);
      const uint64_t data = fileBytes > kHeaderBlockBytes ? fileBytes - kHeaderBlockBytes : 0;
      inputs->dataBytes[f] = std::min<uint64_t>(data, kFullFileDataBytes);
      continue;
    }
    if (found == FoundAtPath::kNotRegularFile) return opened;
    inputs->unopened.push_back(UnopenedFile{paths[f], "Unable to open session file " + paths[f]});
  }
  return {};
}

Status extractSF(thread_data* records, int32_t workers, const SessionInputs& inputs,
                 std::vector<ChannelOutput>& outputs, uint64_t start_frame, uint64_t frame_count,
                 const EngineControl& control, ThreadStarter startThread, LevelTable* levels) {
  for (const ChannelOutput& out : outputs) addProgress(control, kSlotBytesWritten, out.headerBytes);
  ExtractJob job;
  job.inputs = &inputs;
  job.outputs = &outputs;
  job.startFrame = start_frame;
  job.frameBytes = uint64_t{kWordBytes} * static_cast<uint64_t>(records[0].session_ch);
  job.control = control;
  job.startThread = startThread;
  job.levels = levels;
  Status status;
  if (frame_count > 0) status = runWorkers(records, workers, job, frame_count, levels);
  if (status.ok()) status = writePadBytes(outputs, frame_count, control);

  const Status closed = closeEvery(outputs.begin(), outputs.end(), &ChannelOutput::file);
  return status.ok() ? closed : status;
}

}  // namespace extractor
}  // namespace mts
