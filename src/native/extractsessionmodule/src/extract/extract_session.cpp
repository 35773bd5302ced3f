// The order of an extraction, from the opened session files to the split.
#include "extract_session.h"

#include "channel_header.h"
#include "deinterleave_worker.h"

namespace mts {
namespace extractor {

ExtractOutcome extractSessionFiles(const ExtractRequest& request, const EngineControl& control,
                                   ThreadStarter startThread) {
  ExtractOutcome outcome;
  SessionInputs inputs;
  outcome.status = openSessionFiles(request.session_file_count, request.session_paths.get(), &inputs);
  // Taken before the status check, so a call refused for one session file still reports those
  // found unopenable before it.
  outcome.unopened = inputs.unopened;
  if (!outcome.status.ok()) return outcome;
  // A pair's two channels interleave in the left channel's buffer, hence room for 2 samples per
  // frame.
  WorkerRecords workers = prepareRecords(request.threads, request.session_ch, request.plan.format,
                                         request.has_pairs ? 2 : 1);
  std::vector<ChannelOutput> outputs;
  // Measuring only: no channel file is created.
  if (!request.levels_only) {
    outcome.status = writeChannelHeaders(request.prefix, request.session_ch, request.selection, request.plan,
                                         request.sample_rate, request.frame_count, &outputs);
    if (!outcome.status.ok()) return outcome;
  }
  // Filled before the split, so a failed or cancelled run still names the files it leaves behind.
  for (const ChannelOutput& out : outputs) outcome.channelFiles.push_back(out.path);
  for (int32_t c = 0; c < request.session_ch; ++c) outcome.levels.measured[c] = request.selection[c] == 1;
  // With start_frame 48000, frame_count 96000, lead 100 and tail 200, frames 48100 up to but not
  // including 143800 are measured. parseExtractRequest keeps lead plus tail within frame_count, so
  // the end never precedes the start.
  outcome.levels.firstFrame = request.start_frame + request.levels_lead;
  outcome.levels.endFrame = request.start_frame + request.frame_count - request.levels_tail;
  // A null table turns measuring off.
  outcome.status = extractSF(workers.records.data(), request.threads, inputs, outputs, request.start_frame,
                             request.frame_count, control, startThread,
                             request.measure_levels ? &outcome.levels : nullptr);
  return outcome;
}

}  // namespace extractor
}  // namespace mts
