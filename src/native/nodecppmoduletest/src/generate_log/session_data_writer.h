// The session data writer `generateSessionFileV2`: reads the inputs slice by
// slice, has the interleave workers turn each worker's slices into a block,
// and appends the blocks to the session files, batch by batch.
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"
#include "interleave_worker.h"

namespace mts {
namespace builder {

constexpr uint64_t kUnboundedBytes = UINT64_MAX;

// One input track, opened for reading.
struct InputTrack {
  std::string path;
  File stream;
  uint64_t start = 0;                    // byte offset of its sample data
  uint64_t remaining = kUnboundedBytes;  // sample data bytes left to read, when its data chunk says
  bool scanMarkers = true;               // whether its data end is unknown, so trailing chunks are scanned for
};

// Writes the sample data of session files 1 to n_files behind their header
// blocks. `records` are prepared for `threads` workers.
Status generateSessionFileV2(InputTrack* inputs, int32_t n_in_files, WorkerRecords& records, int32_t threads,
                             const std::string& out_files_folder, int32_t n_files, uint64_t last_blocks);

// Scans `size` bytes for the chunk ID "iXML".
bool containsMarkerChunkId(const uint8_t* data, size_t size);

}  // namespace builder
}  // namespace mts
