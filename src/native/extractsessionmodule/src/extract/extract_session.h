// One whole extraction from a checked request, as the add-on's entry and the
// tests and fuzzers run it: the session files opened and held, the workers'
// records, the channel files and their headers, then the split itself.
#pragma once

#include <string>
#include <vector>

#include "engine_control.h"
#include "extract_request.h"
#include "extraction_driver.h"
#include "status.h"
#include "worker_batch.h"

namespace mts {
namespace extractor {

// What one extraction did.
struct ExtractOutcome {
  Status status;                          // the first failure; ok when the channel files are complete
  std::vector<UnopenedFile> unopened;     // session files that could not be opened: their place read as silence
  std::vector<std::string> channelFiles;  // the channel files the call created, in channel order
  // With request.measure_levels: the selected channels' levels over the
  // window, when status is ok.
  LevelTable levels;
};

// Extracts the window of a request that passed parseExtractRequest (or is
// filled in the same way), publishing progress in `control` and stopping
// when it asks. The session files are opened first, so that a call refused
// for one of them creates nothing, and every later read goes to the files
// opened then. Files a failed or cancelled call created are left for the
// caller. A session file that could not be opened is not a failure here:
// `unopened` lists it, and the caller says so (unopenedError) once the
// channel files are complete.
ExtractOutcome extractSessionFiles(const ExtractRequest& request, const EngineControl& control = {},
                                   ThreadStarter startThread = pthread_create);

}  // namespace extractor
}  // namespace mts
