// One whole session build from a checked request: opening the output
// folder and the inputs, refusing to touch an existing session, then the log, the header blocks
// and the sample data.
#pragma once

#include "build_request.h"
#include "engine_control.h"
#include "session_data_writer.h"
#include "worker_batch.h"

namespace mts {
namespace builder {

// Builds the session of a request that passed parseBuildRequest, publishing
// its progress in `control` and stopping when it asks. The output folder
// and the inputs are opened first and held: no path is looked up again
// while the build runs. Nothing is written when the folder or an input
// cannot be opened or read, or a file of the session exists;
// the files a failed or cancelled build created are left for the caller.
// A build that succeeds sets result->clipped_samples (when result is given).
struct BuildResult {
  uint64_t clipped_samples[kMaxInputs] = {};  // per input: float samples beyond +-1.0 or NaN
};
Status buildSessionFiles(const BuildRequest& request, const EngineControl& control = {},
                         ThreadStarter startThread = pthread_create, BuildResult* result = nullptr);

// Reads what locateDataEnd needs of an opened input whose sample data
// starts at `track.start` and sets its `dataBytes`, `scanMarkers` and `sized`.
// `frameBytes` is the bytes of one of its frames. A failed read is an error.
Status readDataEnd(InputTrack& track, uint64_t frameBytes);

}  // namespace builder
}  // namespace mts
