// Extraction driver: reads the session data of a time window piece by piece,
// has the workers split the pieces in batches, and appends the selected
// channels' samples to their channel files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel_header.h"
#include "deinterleave_worker.h"
#include "file_io.h"

namespace mts {
namespace extractor {

// Extracts frames start_frame to start_frame + frame_count - 1 of the
// session's timeline, which runs from one session file into the next (byte
// b of the session data lies in file b / 4,294,901,760 at offset 32,768 +
// b mod 4,294,901,760). Every output receives exactly 3 x frame_count bytes:
// wherever the session has no data (a missing file, a file shorter than a
// full one, past the recording's end) the samples are zeros.
//
// records: `workers` prepared records of the same session_ch. paths: the
// session files, file index f at entry f, fileCount of them; all are opened
// first, and each one that cannot be opened adds "Unable to open session
// file <path>" to *unopened. outputs: the open channel files from
// writeChannelHeaders; each is closed on return. Returns the first failure:
// a worker thread that could not start ("thread constructor failed") or a
// channel file write, naming the file.
Status extractSF(thread_data* records, int32_t workers, int32_t fileCount, const std::string* paths,
                 std::vector<ChannelOutput>& outputs, uint64_t start_frame, uint64_t frame_count,
                 std::vector<Status>* unopened);

}  // namespace extractor
}  // namespace mts
