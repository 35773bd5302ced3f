// Extraction driver: starts one worker per record for the whole call; each
// worker owns a contiguous run of the window's frames and, chunk by chunk,
// reads the session data, splits it and writes the selected channels'
// samples at their place in the channel files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel_header.h"
#include "channel_levels.h"
#include "deinterleave_worker.h"
#include "engine_control.h"
#include "positional_io.h"
#include "status.h"
#include "worker_batch.h"

namespace mts {
namespace extractor {

// A session file that could not be opened: its place reads as silence.
struct UnopenedFile {
  std::string path;
  std::string error;  // "Unable to open session file <path>"
};

// The one error that names every session file that could not be opened,
// their messages joined by "; ", with kCodeOpen.
Status unopenedError(const std::vector<UnopenedFile>& unopened);

// The session files of one call, opened once before any channel file is
// created and held until the call returns: no path is looked up again
// while the call runs, so a file renamed, or a folder replaced by another
// or by a link, changes nothing of what is read.
struct SessionInputs {
  std::vector<std::string> paths;     // file index f at entry f
  std::vector<FileDescriptor> files;  // empty when not open
  // Sample data bytes each file held when it was opened (its size less the
  // header block, at most a full file's data). Past them its place reads as
  // silence; a file that ends before them while it is read is an error.
  std::vector<uint64_t> dataBytes;
  std::vector<HeldFolder> folders;     // the folders they are in; empty fd where one did not open
  std::vector<UnopenedFile> unopened;  // the files that did not open, in file order
};

// Opens `fileCount` session files, file index f at paths[f], each through
// its folder, which is opened once for all the files in it. One that cannot
// be opened is read as silence and listed in inputs->unopened; one that is
// there but is not a regular file (a folder, a FIFO, a device) refuses the
// call (kCodeOpen).
Status openSessionFiles(int32_t fileCount, const std::string* paths, SessionInputs* inputs);

// Extracts frames start_frame to start_frame + frame_count - 1 of the
// session's timeline, which runs from one session file into the next (byte
// b of the session data lies in file b / 4,294,901,760 at offset 32,768 +
// b mod 4,294,901,760). Channel file bytes 44 + 3f to 46 + 3f hold frame f
// of the window (for the default 24-bit files of one channel; in general
// bytes headerBytes + frameBytes x f on, as the ChannelOutput gives them);
// data of odd size is followed by one zero pad byte.
// Wherever the session has no data (a missing file, a file shorter than a
// full one, past the recording's end, all as the files were when they were
// opened) the samples are zeros.
//
// records: `workers` prepared records of the same session_ch, one worker
// thread each. inputs: from openSessionFiles. outputs: the channel files
// from writeChannelHeaders, 44 bytes each so far; each is closed on return.
// control: where the workers count bytes written (headers included) and
// frames split, and from which they take the caller's cancel request.
// levels: when given, the channels it flags are measured over the frames
// of the window it gives (firstFrame to endFrame) as the workers read them,
// and what they found is added to it once all are joined (also when the
// call fails: then it is not to be used). With no
// outputs the call only measures: nothing is split or written.
//
// Returns the first failure: a failed read (kCodeRead), a session file that
// ends before the data it held when it was opened (kCodeRead), a failed
// write (kCodeWrite), each naming the file and the reason; "cancelled"
// (kCodeCancelled); "thread constructor failed". Any failure stops every
// worker at its next chunk; all are joined before the call returns, and the
// channel files stay as they are.
Status extractSF(thread_data* records, int32_t workers, const SessionInputs& inputs,
                 std::vector<ChannelOutput>& outputs, uint64_t start_frame, uint64_t frame_count,
                 const EngineControl& control = EngineControl{}, ThreadStarter startThread = pthread_create,
                 LevelTable* levels = nullptr);

}  // namespace extractor
}  // namespace mts
