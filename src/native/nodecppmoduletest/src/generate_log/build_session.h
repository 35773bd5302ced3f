// One whole session build from a checked request: opening the inputs,
// refusing to touch an existing session, then the log, the header blocks
// and the sample data.
#pragma once

#include "build_request.h"
#include "file_io.h"
#include "session_data_writer.h"

namespace mts {
namespace builder {

// Builds the session of a request that passed checkBuildRequest. Nothing is
// written when an input cannot be opened or a file of the session exists.
Status buildSessionFiles(const BuildRequest& request);

// Where the sample data of an input opened at `start` ends: when the 8
// bytes before `start` are a "data" chunk header with a size above 0 that
// ends within the file, `track.remaining` becomes that size and the track
// is not scanned for trailing chunks.
void locateDataEnd(InputTrack& track);

}  // namespace builder
}  // namespace mts
