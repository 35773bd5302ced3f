// Session data writer: plans the workers' runs and chunk sizes, finds the
// trailing chunks of inputs whose data end is unknown, and runs the one
// worker loop (read, interleave, write) on every worker.
#include "session_data_writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace mts {
namespace builder {
namespace {

// Rounds of `threads` blocks at the end of each file whose slices of inputs
// with an unknown data end are looked through for trailing chunks.
constexpr uint64_t kScannedRounds = 50;
// Input bytes a worker reads per chunk. Measured best: a quarter of it costs
// twice as much in reads (the system calls), four times as much gains nothing.
constexpr uint64_t kChunkInputBytes = 1 << 20;
constexpr uint64_t kMaxChunkBlocks = 64;  // 2 MB of session data
// All workers' buffers together stay within kBufferBudgetBytes (worker_batch.h).
// Writers per session file. Writes into one file take turns at the file's
// lock (on tmpfs and ext4 alike), so past two or three writers per file the
// others only queue: measured for 32 channels, 2 and 3 writers build in
// about 1.1x the time cp takes for the inputs, 4 in 1.2x, 8 in 1.3x.
constexpr uint64_t kWritersPerFile = 3;

// Reservations go in steps of this size, with a look at the stop flag and
// the cancel between them: a step takes at most a few tens of milliseconds.
constexpr uint64_t kReserveStepBytes = 64 << 20;

constexpr uint64_t kNotFound = UINT64_MAX;

// Bytes of each input that the kernel is asked to read ahead at once. A
// chunk reads only a few tens of kilobytes of each of many inputs; on a disk
// with a head, windows this long keep it reading instead of seeking from
// input to input. Measured with 32 stems on an emulated spinning disk, 1 or 8
// workers: 5.7x the time of cp of the stems without, 1.5x with 1 MB windows,
// 1.1x with 8 MB (4 MB: 1.1x with 1 worker, 1.6x with 8).
constexpr uint64_t kReadAheadBytes = 8 << 20;
// What one read-ahead request asks for: no more than a device's largest
// request (512 KB and up on disks, 1,280 KB on loop devices).
constexpr uint64_t kAdviseStepBytes = 512 << 10;

uint64_t fileBlockCount(const SessionWrite& job, uint64_t fileIndex) {
  return fileIndex + 1 < static_cast<uint64_t>(job.n_files) ? job.fileBlocks : job.last_blocks;
}

uint64_t totalBlocks(const SessionWrite& job) {
  if (job.n_files < 1) return 0;
  return static_cast<uint64_t>(job.n_files - 1) * job.fileBlocks + job.last_blocks;
}

uint64_t inputSliceBytes(const SessionWrite& job, int32_t j) {
  return sliceBytes(job.s_channels, job.in_ch[j], job.in_width[j]);
}

// Reads up to byteCount bytes of input `in` at `offset`, all of them for a
// sized input; *got is what was read.
Status readInput(const InputTrack& in, uint8_t* dst, size_t byteCount, uint64_t offset, size_t* got) {
  if (!in.sized) return readAt(in.fd.get(), dst, byteCount, offset, in.path, got);
  *got = byteCount;
  return readExactlyAt(in.fd.get(), dst, byteCount, offset, in.path);
}

// Asks the kernel to read input j's next window once a read reaching
// `endByte` (from the start of its data) comes within a window of what has
// been asked for; the worker that moves the mark asks. Only a hint: its
// outcome changes no byte read.
void readAhead(const SessionWrite& job, int32_t j, uint64_t endByte) {
  const InputTrack& in = job.inputs[j];
  std::atomic<uint64_t>& advised = job.advisedBytes[j];
  uint64_t from = advised.load(std::memory_order_relaxed);
  while (from < in.dataBytes && endByte + kReadAheadBytes > from) {
    if (!advised.compare_exchange_weak(from, from + kReadAheadBytes, std::memory_order_relaxed)) continue;
    // In steps: the kernel reads at most a device's largest request per
    // call and leaves the rest of a longer range to small reads on demand.
    // One worker at a time, so that a window's steps reach the device one
    // after another, not mixed with another input's.
    const uint64_t windowEnd = std::min(from + kReadAheadBytes, in.dataBytes);
    const std::lock_guard<std::mutex> oneWindowAtATime(job.advising);
    for (uint64_t at = from; at < windowEnd; at += kAdviseStepBytes) {
      adviseWillNeed(in.fd.get(), in.start + at, std::min(kAdviseStepBytes, windowEnd - at));
    }
    from += kReadAheadBytes;
  }
}

// What blocks [first, first + blocks) of input j hold: `wanted` bytes, the
// first `lead` of them silence before its start frame, then `available`
// bytes of its data from byte `from` of it (the rest is past its data).
struct InputSpan {
  uint64_t wanted = 0;
  uint64_t lead = 0;
  uint64_t from = 0;
  uint64_t available = 0;
};

InputSpan inputSpanOf(const SessionWrite& job, int32_t j, uint64_t first, uint64_t blocks) {
  InputSpan span;
  const uint64_t slice = inputSliceBytes(job, j);
  span.wanted = blocks * slice;
  if (span.wanted == 0) return span;
  // Bytes of the input per session frame, and the chunk's place in the
  // input's stream, which starts with startBytes of silence.
  const uint64_t frameBytes = slice / framesPerBlock(job.s_channels);
  const uint64_t startBytes = job.start_frames ? job.start_frames[j] * frameBytes : 0;
  const uint64_t chunkFrom = first * slice;
  span.lead = startBytes > chunkFrom ? std::min(span.wanted, startBytes - chunkFrom) : 0;
  // From the start of its sample data; a chunk of silence only reads nothing.
  if (span.lead < span.wanted) span.from = chunkFrom + span.lead - startBytes;
  const uint64_t dataBytes = job.inputs[j].dataBytes;
  if (span.lead < span.wanted && dataBytes > span.from) span.available = std::min(span.wanted - span.lead, dataBytes - span.from);
  return span;
}

// Whether the page cache holds what blocks [first, first + blocks) of every
// input read.
bool chunkInPageCache(const SessionWrite& job, uint64_t first, uint64_t blocks) {
  for (int32_t j = 0; j < job.n_in_files; ++j) {
    const InputSpan span = inputSpanOf(job, j, first, blocks);
    if (!inPageCache(job.inputs[j].fd.get(), job.inputs[j].start + span.from, span.available)) return false;
  }
  return true;
}

// Reads blocks [first, first + blocks) of input j into `dst`: silence before
// its start frame and past its data, and silences the slices the marker
// scan cleared.
Status readInputChunk(const SessionWrite& job, int32_t j, uint64_t first, uint64_t blocks, uint8_t* dst) {
  const InputTrack& in = job.inputs[j];
  const uint64_t slice = inputSliceBytes(job, j);
  const InputSpan span = inputSpanOf(job, j, first, blocks);
  if (span.wanted == 0) return {};
  std::memset(dst, 0, static_cast<size_t>(span.lead));
  size_t got = 0;
  if (span.available > 0) {
    readAhead(job, j, span.from + span.available);
    Status status = readInput(in, dst + span.lead, static_cast<size_t>(span.available), in.start + span.from, &got);
    if (!status.ok()) return status;
  }
  std::memset(dst + span.lead + got, 0, static_cast<size_t>(span.wanted - span.lead - got));
  if (in.scanMarkers && in.clearFromBlock != kNoBlock) {
    const uint64_t clearFrom = std::max({first, in.clearFromBlock, firstScannedBlock(job, first / job.fileBlocks)});
    if (clearFrom < first + blocks) {
      std::memset(dst + (clearFrom - first) * slice, 0, static_cast<size_t>((first + blocks - clearFrom) * slice));
    }
  }
  return {};
}


// Whether reserving a file's room before writing it pays: on ext4 the
// writes that follow run about a third faster (no block allocation on the
// way) and a full disk is found before the first sample. On tmpfs a
// reservation allocates the very memory the writes would, but in a slower
// way: with 2 or 8 workers a build took 15-40% longer.
bool reservationPays(NativeFile fd) { return !onMemoryFileSystem(fd); }

// Reserves the room of the worker's blocks in the session files.
Status reserveRun(const SessionWrite& job, thread_data* r) {
  if (!job.reserve) return {};
  for (uint64_t first = r->first_block; first < r->end_block;) {
    const uint64_t fileIndex = first / job.fileBlocks;
    const uint64_t fileStart = fileIndex * job.fileBlocks;
    const uint64_t end = std::min(r->end_block, fileStart + job.fileBlocks);
    const uint64_t endByte = kHeaderBlockBytes + (end - fileStart) * kBlockBytes;
    for (uint64_t at = kHeaderBlockBytes + (first - fileStart) * kBlockBytes; at < endByte; at += kReserveStepBytes) {
      if (stopBeforeChunk(job.stop, job.control, &r->status)) return r->status;
      const SessionOutput& out = job.files[fileIndex];
      Status status = reserveBytes(out.fd.get(), std::min(kReserveStepBytes, endByte - at), out.path, at);
      if (!status.ok()) return status;
    }
    first = end;
  }
  return {};
}

// Chunk `chunk` of the session, counted from its first block: blocks
// [*first, *end), chunkBlocks of them but fewer at a file's end, so that a
// chunk never spans two session files. False past the last chunk.
bool chunkBlocksOf(const SessionWrite& job, uint64_t chunk, uint64_t* first, uint64_t* end) {
  const uint64_t chunksPerFile = (job.fileBlocks + job.chunkBlocks - 1) / job.chunkBlocks;
  const uint64_t fileIndex = chunk / chunksPerFile;
  if (fileIndex >= static_cast<uint64_t>(job.n_files)) return false;
  const uint64_t fileStart = fileIndex * job.fileBlocks;
  *first = fileStart + chunk % chunksPerFile * job.chunkBlocks;
  *end = std::min(*first + job.chunkBlocks, fileStart + fileBlockCount(job, fileIndex));
  return *first < *end;
}

// After chunk `chunk` of the session (counted as chunkBlocksOf counts it)
// is written to `out`: starts the write-out of the step of `out` that the
// chunk's writer starts, if any.
void writeBehind(const SessionWrite& job, uint64_t chunk, const SessionOutput& out) {
  const uint64_t chunksPerFile = (job.fileBlocks + job.chunkBlocks - 1) / job.chunkBlocks;
  uint64_t step = 0;
  if (!writeBehindStepAfter(job.writeBehind, chunk % chunksPerFile, &step)) return;
  const uint64_t stepBytes = job.writeBehind.chunksPerStep * job.chunkBlocks * kBlockBytes;
  startWriteBehind(out.fd.get(), kHeaderBlockBytes + step * stepBytes, kHeaderBlockBytes + (step + 1) * stepBytes);
}

// The worker loop. Runs on a worker thread with no access to JavaScript: it
// reads the job and its own record, reserves its run of blocks, then writes
// only the chunks it takes from the job's counter.
void writeBlocks(thread_data* r) {
  const SessionWrite& job = *r->job;
  const uint64_t blockFrames = framesPerBlock(job.s_channels);
  Status reserved = reserveRun(job, r);
  if (!reserved.ok()) return stopWith(job.stop, &r->status, std::move(reserved));
  for (;;) {
    if (stopBeforeChunk(job.stop, job.control, &r->status)) return;
    uint64_t first = 0;
    uint64_t end = 0;
    const uint64_t chunk = job.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (!chunkBlocksOf(job, chunk, &first, &end)) return;
    const uint64_t fileIndex = first / job.fileBlocks;
    const uint64_t blocks = end - first;
    {
      const ReadTurn turn(job.readTurns, chunk, [&] { return !chunkInPageCache(job, first, blocks); });
      for (int32_t j = 0; j < job.n_in_files && r->status.ok(); ++j) {
        r->status = readInputChunk(job, j, first, blocks, r->in_buf[j]);
      }
    }
    if (r->status.ok()) {
      r->frames = static_cast<int32_t>(blocks * blockFrames);
      createSF(r);
      const SessionOutput& out = job.files[fileIndex];
      const uint64_t offset = kHeaderBlockBytes + (first - fileIndex * job.fileBlocks) * kBlockBytes;
      r->status = writeAt(out.fd.get(), r->block_buf, static_cast<size_t>(blocks * kBlockBytes), offset, out.path);
      if (r->status.ok()) writeBehind(job, chunk, out);
    }
    if (!r->status.ok()) return stopWith(job.stop, &r->status, r->status);
    addProgress(job.control, kSlotBytesWritten, blocks * kBlockBytes);
    addProgress(job.control, kSlotFramesDone, blocks * blockFrames);
  }
}

// The first scanned block of file `fileIndex` whose slice of input j holds
// "iXML", looking no further than block `limit`.
Status findInFile(const SessionWrite& job, int32_t j, uint64_t fileIndex, uint64_t limit, std::vector<uint8_t>& buf,
                  uint64_t* found) {
  const InputTrack& in = job.inputs[j];
  const uint64_t slice = inputSliceBytes(job, j);
  const uint64_t fileStart = fileIndex * job.fileBlocks;
  const uint64_t end = std::min(fileStart + fileBlockCount(job, fileIndex), limit);
  const uint64_t blocksPerRead = std::max<uint64_t>(1, buf.size() / slice);
  *found = kNotFound;
  for (uint64_t first = firstScannedBlock(job, fileIndex); first < end; first += blocksPerRead) {
    const uint64_t from = first * slice;
    if (from >= in.dataBytes) return {};  // the input has ended
    if (cancelRequested(job.control)) return cancelledFailure();
    const uint64_t blocks = std::min(blocksPerRead, end - first);
    size_t got = 0;
    Status status = readInput(in, buf.data(), static_cast<size_t>(std::min(blocks * slice, in.dataBytes - from)),
                              in.start + from, &got);
    if (!status.ok()) return status;
    // Each slice on its own: a chunk ID across two slices is not found.
    for (uint64_t b = 0; b < blocks && b * slice < got; ++b) {
      const size_t sliceGot = static_cast<size_t>(std::min<uint64_t>(slice, got - b * slice));
      if (containsMarkerChunkId(buf.data() + b * slice, sliceGot)) {
        *found = first + b;
        return {};
      }
    }
  }
  return {};
}

}  // namespace

uint64_t firstScannedBlock(const SessionWrite& job, uint64_t fileIndex) {
  const uint64_t workers = static_cast<uint64_t>(job.threads);
  const uint64_t rounds = fileBlockCount(job, fileIndex) / workers;
  const uint64_t firstRound = rounds > kScannedRounds ? rounds - kScannedRounds : 0;
  return fileIndex * job.fileBlocks + firstRound * workers;
}

bool containsMarkerChunkId(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 'i' && data[i + 1] == 'X' && data[i + 2] == 'M' && data[i + 3] == 'L') return true;
  }
  return false;
}

Status findMarkerChunks(SessionWrite& job) {
  // The slices are taken in the order block, then input: the first find is
  // the least (block, input), and from it on every scanned slice is silence.
  uint64_t foundBlock = kNotFound;
  int32_t foundInput = 0;
  std::vector<uint8_t> buf(kChunkInputBytes);
  for (int32_t j = 0; j < job.n_in_files; ++j) {
    if (!job.inputs[j].scanMarkers || inputSliceBytes(job, j) == 0) continue;
    // Only a find before the one already made can matter.
    for (uint64_t f = 0; f < static_cast<uint64_t>(job.n_files); ++f) {
      if (firstScannedBlock(job, f) >= foundBlock) break;
      uint64_t found = kNotFound;
      Status status = findInFile(job, j, f, foundBlock, buf, &found);
      if (!status.ok()) return status;
      if (found != kNotFound) {
        foundBlock = found;
        foundInput = j;
        break;
      }
    }
  }
  for (int32_t j = 0; j < job.n_in_files; ++j) {
    InputTrack& in = job.inputs[j];
    in.clearFromBlock = kNoBlock;
    if (in.scanMarkers && foundBlock != kNotFound) in.clearFromBlock = j >= foundInput ? foundBlock : foundBlock + 1;
  }
  return {};
}

Status generateSessionFileV2(SessionWrite& job) {
  const uint64_t blocks = totalBlocks(job);
  if (blocks == 0) return {};
  Status status = findMarkerChunks(job);
  if (!status.ok()) return status;

  uint64_t inputBytesPerBlock = 0;
  for (int32_t j = 0; j < job.n_in_files; ++j) inputBytesPerBlock += inputSliceBytes(job, j);
  // kWritersPerFile for each full file's worth of blocks (each worker
  // reserves a contiguous run of them).
  const uint64_t fileWorths = std::max<uint64_t>(kWritersPerFile, kWritersPerFile * blocks / job.fileBlocks);
  const uint64_t workers = std::min<uint64_t>({static_cast<uint64_t>(job.threads), fileWorths, blocks});
  uint64_t chunkBlocks = inputBytesPerBlock == 0 ? kMaxChunkBlocks : kChunkInputBytes / inputBytesPerBlock;
  chunkBlocks = std::min({chunkBlocks, kMaxChunkBlocks, kBufferBudgetBytes / (workers * (kBlockBytes + inputBytesPerBlock)),
                          (blocks + workers - 1) / workers});
  chunkBlocks = std::max<uint64_t>(chunkBlocks, 1);

  WorkerRecords records;
  if (!prepareRecords(records, static_cast<int32_t>(workers), job.s_channels, job.n_in_files, job.in_ch, job.in_width,
                      static_cast<int32_t>(chunkBlocks), job.in_format)) {
    return failure("Out of memory");
  }
  for (uint64_t w = 0; w < workers; ++w) {
    thread_data& r = records.records[w];
    r.job = &job;
    r.first_block = blocks * w / workers;
    r.end_block = blocks * (w + 1) / workers;
  }
  job.stop.store(false);
  job.chunkBlocks = chunkBlocks;
  job.nextChunk.store(0);
  for (std::atomic<uint64_t>& advised : job.advisedBytes) advised.store(0);
  job.reserve = reservationPays(job.files[0].fd.get());
  std::vector<NativeFile> tracks;
  for (int32_t j = 0; j < job.n_in_files; ++j) tracks.push_back(job.inputs[j].fd.get());
  startTurns(job.readTurns, tracks.data(), tracks.size());
  job.writeBehind = planWriteBehind(job.files[0].fd.get(), chunkBlocks * kBlockBytes, workers, tracks.data(), tracks.size());
  status = runWorkerBatch<thread_data, writeBlocks>(records.records, static_cast<int32_t>(workers), job.startThread,
                                                    &job.stop);
  for (int32_t j = 0; j < job.n_in_files; ++j) {
    job.clipped[j] = 0;
    for (uint64_t w = 0; w < workers; ++w) job.clipped[j] += records.records[w].clipped[j];
  }
  if (!status.ok()) return status;
  return firstFailure(records.records, static_cast<int32_t>(workers));
}

}  // namespace builder
}  // namespace mts
