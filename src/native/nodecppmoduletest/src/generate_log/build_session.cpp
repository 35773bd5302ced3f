// The order of a session build, and the checks made before the first write.
#include "build_session.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

#include "data_end.h"
#include "header_blocks.h"
#include "positional_io.h"
#include "session_format.h"
#include "session_geometry.h"
#include "session_log.h"

namespace mts {
namespace builder {
namespace {

// Fills tracks[0] to tracks[n_in_files - 1] and stops at the first input that fails. The path,
// descriptor and start offset are set before readDataEnd, which works from all three.
Status openInputs(const BuildRequest& r, InputTrack* tracks) {
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    InputTrack& t = tracks[j];
    t.path = r.in_files[j];
    Status status = openForReading(t.path, "Unable to open input file ", &t.fd);
    if (!status.ok()) return status;
    t.start = r.in_files_start[j];
    // The second argument is the size of one frame: 2 channels of 3 bytes give 6. The cast makes
    // the multiplication 64-bit.
    status = readDataEnd(t, static_cast<uint64_t>(r.in_files_ch[j]) * r.in_files_width[j]);
    if (!status.ok()) return status;
    // Where such an input's audio ends is found by a scan of the session's
    // blocks, which counts in the input's own blocks: it starts at frame 0.
    if (t.scanMarkers && r.in_files_start_frame[j] != 0) {
      return failure(kCodeLimit, "in_files_start_frame " + std::to_string(r.in_files_start_frame[j]) + " for input " +
                                     std::to_string(j + 1) + " (" + t.path +
                                     "): a track placed after frame 0 needs a data chunk header before its start offset " +
                                     std::to_string(t.start));
    }
  }
  return {};
}

// Looks through the held folder, the same one the files are later created in; the full paths are
// built only for the message. Files numbered above n_files are not looked for.
Status refuseExisting(const HeldFolder& folder, int32_t n_files) {
  const std::string log = sessionLogPath(folder.path);
  if (existsIn(folder, kSessionLogName)) return existingFileRefusal(log);
  // Session files count from 1 and their names are hexadecimal, so the tenth is 0000000A.WAV.
  for (int32_t k = 1; k <= n_files; ++k) {
    const uint32_t fileNumber = static_cast<uint32_t>(k);
    if (!existsIn(folder, sessionFileName(fileNumber))) continue;
    return existingFileRefusal(sessionFilePath(folder.path, fileNumber));
  }
  return {};
}

}  // namespace

Status readDataEnd(InputTrack& t, uint64_t frameBytes) {
  std::string reason;
  const int64_t size = descriptorSize(t.fd.get(), &reason);
  // Tested while still signed: after the cast to uint64_t a negative result would pass for an
  // enormous file.
  if (size < 0) return failure(kCodeRead, "Unable to read input file " + t.path + ": " + reason, t.path);
  const uint64_t fileBytes = static_cast<uint64_t>(size);
  uint8_t head[kTrackHeadBytes];
  uint8_t window[kChunkWindowBytes];
  // The buffers are not initialised, so these counts tell locateDataEnd how many bytes in them are
  // real. A window that is not read keeps the count 0.
  size_t headBytes = 0;
  size_t windowBytes = 0;
  Status status = readAt(t.fd.get(), head, sizeof head, 0, t.path, &headBytes);
  // The window begins 8 bytes early to take in a chunk header, four bytes of id and four of size,
  // that ends where the samples start: for start 44 it is read from offset 36. Below 8 the
  // subtraction would point before the file.
  if (status.ok() && t.start >= 8) status = readAt(t.fd.get(), window, sizeof window, t.start - 8, t.path, &windowBytes);
  if (!status.ok()) return status;
  const DataEnd end = locateDataEnd(head, headBytes, window, windowBytes, t.start, fileBytes, frameBytes);
  t.dataBytes = end.dataBytes;
  t.scanMarkers = !end.known;
  t.sized = end.sized;
  return {};
}

Status buildSessionFiles(const BuildRequest& r, const EngineControl& control, ThreadStarter startThread,
                         BuildResult* result) {
  const SessionGeometry g = computeGeometry(r.s_channels, r.total_samples, r.n_files);
  // The folder first: every file of the session is created in the folder
  // the path names now, whatever it names later.
  HeldFolder folder{r.out_files_folder, FileDescriptor{}};
  Status status = openFolder(folder.path, "Unable to open output folder ", &folder.fd);
  if (!status.ok()) return status;
  InputTrack tracks[kMaxInputs];
  status = openInputs(r, tracks);
  if (!status.ok()) return status;
  status = refuseExisting(folder, r.n_files);
  if (!status.ok()) return status;
  // The last point at which a cancel leaves the folder untouched; the next step creates the log.
  if (cancelRequested(control)) return cancelledFailure();

  const SessionLogFields log{r.s_log_word, r.s_channels, r.sample_rate, r.n_files, r.n_markers, g, r.markers, r.s_name};
  // Once the log exists, a further build into this folder is refused by refuseExisting until the
  // caller removes it, even if this one fails later.
  status = writeSessionLog(folder, log, control);
  if (!status.ok()) return status;
  SessionOutput files[kMaxSessionFiles];
  status = writeHeaderBlocks(folder, r.n_files, r.s_channels, r.sample_rate, g.last_bytes, files, control);
  // From here on a failure does not return early, because the session files opened so far still
  // have to be closed below.
  if (status.ok()) {
    SessionWrite job;
    // The job points to the tracks, the files and the request's tables rather than copying them;
    // they must stay alive and in place until generateSessionFileV2 returns.
    job.inputs = tracks;
    job.n_in_files = r.n_in_files;
    job.in_ch = r.in_files_ch;
    job.in_width = r.in_files_width;
    job.in_format = r.in_files_format;
    job.start_frames = r.in_files_start_frame;
    job.s_channels = r.s_channels;
    job.threads = r.threads;
    job.files = files;
    job.n_files = r.n_files;
    job.last_blocks = g.last_blocks;
    job.control = control;
    job.startThread = startThread;
    status = generateSessionFileV2(job);
    // The counts are copied only after a complete write, so a failed build leaves the caller's
    // result as it was.
    if (status.ok() && result) std::copy(job.clipped, job.clipped + kMaxInputs, result->clipped_samples);
  }
  // Closing happens on success and on failure. An earlier error takes precedence, and a close
  // error is returned only when all else worked, since a system may report a failed write as late
  // as the close.
  Status closed = closeEvery(files, files + r.n_files, &SessionOutput::fd);
  return status.ok() ? closed : status;
}

}  // namespace builder
}  // namespace mts
