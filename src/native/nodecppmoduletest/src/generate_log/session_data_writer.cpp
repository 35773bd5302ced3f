// Batched session data writer. All file access happens here, on the calling
// thread; only the interleave runs on the worker threads of a batch.
#include "session_data_writer.h"

#include <cerrno>
#include <cstring>

#include "session_format.h"
#include "worker_batch.h"

namespace mts {
namespace builder {
namespace {

// Full batches at the end of a file whose slices get the marker scan.
constexpr uint64_t kScannedFullBatches = 50;

struct BatchContext {
  InputTrack* inputs;
  int32_t n_in_files;
  thread_data* records;
  bool markerFound;  // once set, every scanned slice is cleared for the rest of the call
};

Status readSlices(BatchContext& ctx, int32_t workers, bool scanned) {
  for (int32_t h = 0; h < workers; ++h) {
    thread_data& r = ctx.records[h];
    for (int32_t j = 0; j < ctx.n_in_files; ++j) {
      InputTrack& in = ctx.inputs[j];
      const size_t size = sliceBytes(r.s_channels, r.in_ch[j], r.in_width[j]);
      uint8_t* slice = r.in_buf[j];
      const size_t wanted = in.remaining < size ? static_cast<size_t>(in.remaining) : size;
      const size_t got = wanted == 0 ? 0 : std::fread(slice, 1, wanted, in.stream.get());
      if (got < wanted && std::ferror(in.stream.get())) {
        return failure(fileError("Unable to read input file ", in.path, errno));
      }
      std::memset(slice + got, 0, size - got);  // past the input's end: silence
      if (in.remaining != kUnboundedBytes) in.remaining -= got;
      if (scanned && in.scanMarkers) {
        if (containsMarkerChunkId(slice, got)) ctx.markerFound = true;
        if (ctx.markerFound) std::memset(slice, 0, size);
      }
    }
  }
  return {};
}

Status runBatch(BatchContext& ctx, int32_t workers, bool scanned, std::FILE* out, const std::string& path) {
  Status status = readSlices(ctx, workers, scanned);
  if (!status.ok()) return status;
  status = runWorkerBatch<thread_data, createSF>(ctx.records, workers);
  if (!status.ok()) return status;
  // The records' blocks are contiguous: worker 0's first, as the frames run.
  return writeAll(out, ctx.records[0].block_buf, kBlockBytes * static_cast<size_t>(workers), path);
}

Status writeSessionFile(BatchContext& ctx, int32_t threads, const std::string& path, uint64_t blocks) {
  File out = openFile(path, "ab");
  if (!out) return failure(fileError("Unable to open ", path, errno));
  const uint64_t workers = static_cast<uint64_t>(threads);
  const uint64_t fullBatches = blocks / workers;
  const uint64_t remainder = blocks % workers;
  const uint64_t firstScanned = fullBatches > kScannedFullBatches ? fullBatches - kScannedFullBatches : 0;
  for (uint64_t k = 0; k < fullBatches; ++k) {
    Status status = runBatch(ctx, threads, k >= firstScanned, out.get(), path);
    if (!status.ok()) return status;
  }
  if (remainder != 0) {
    Status status = runBatch(ctx, static_cast<int32_t>(remainder), true, out.get(), path);
    if (!status.ok()) return status;
  }
  return closeFile(out, path);
}

}  // namespace

bool containsMarkerChunkId(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 'i' && data[i + 1] == 'X' && data[i + 2] == 'M' && data[i + 3] == 'L') return true;
  }
  return false;
}

Status generateSessionFileV2(InputTrack* inputs, int32_t n_in_files, WorkerRecords& records, int32_t threads,
                             const std::string& out_files_folder, int32_t n_files, uint64_t last_blocks) {
  for (int32_t j = 0; j < n_in_files; ++j) {
    InputTrack& in = inputs[j];
    if (fseeko(in.stream.get(), static_cast<off_t>(in.start), SEEK_SET) != 0) in.remaining = 0;
  }
  BatchContext ctx{inputs, n_in_files, records.records, false};
  for (int32_t f = 1; f <= n_files; ++f) {
    const uint64_t blocks = f < n_files ? kFullFileBlocks : last_blocks;
    Status status = writeSessionFile(ctx, threads, sessionFilePath(out_files_folder, static_cast<uint32_t>(f)), blocks);
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace builder
}  // namespace mts
