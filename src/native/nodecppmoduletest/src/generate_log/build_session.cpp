// The order of a session build, and the checks made before the first write.
#include "build_session.h"

#include <cerrno>

#include "header_blocks.h"
#include "le_bytes.h"
#include "session_format.h"
#include "session_geometry.h"
#include "session_log.h"

namespace mts {
namespace builder {
namespace {

constexpr size_t kInputBufferBytes = 64 * 1024;

Status openInputs(const BuildRequest& r, InputTrack* tracks) {
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    InputTrack& t = tracks[j];
    t.path = r.in_files[j];
    t.stream = openFile(t.path, "rb");
    if (!t.stream) return failure(fileError("Unable to open input file ", t.path, errno));
    std::setvbuf(t.stream.get(), nullptr, _IOFBF, kInputBufferBytes);
    t.start = r.in_files_start[j];
    locateDataEnd(t);
  }
  return {};
}

Status refuseExisting(const BuildRequest& r) {
  const std::string log = sessionLogPath(r.out_files_folder);
  if (pathExists(log)) return failure("Refusing to overwrite existing file " + log);
  for (int32_t k = 1; k <= r.n_files; ++k) {
    const std::string path = sessionFilePath(r.out_files_folder, static_cast<uint32_t>(k));
    if (pathExists(path)) return failure("Refusing to overwrite existing file " + path);
  }
  return {};
}

}  // namespace

void locateDataEnd(InputTrack& t) {
  t.remaining = kUnboundedBytes;
  t.scanMarkers = true;
  const int64_t size = fileSize(t.stream.get());
  if (t.start < 8 || size < 0) return;
  uint8_t head[8];
  if (fseeko(t.stream.get(), static_cast<off_t>(t.start - 8), SEEK_SET) != 0) return;
  if (std::fread(head, 1, sizeof head, t.stream.get()) != sizeof head) return;
  if (!has_tag(head, 0, "data")) return;
  const uint64_t dataBytes = get_le32(head, 4);
  if (dataBytes == 0 || t.start + dataBytes > static_cast<uint64_t>(size)) return;
  t.remaining = dataBytes;
  t.scanMarkers = false;
}

Status buildSessionFiles(const BuildRequest& r) {
  const SessionGeometry g = computeGeometry(r.s_channels, r.total_samples, r.n_files);
  InputTrack tracks[kMaxInputs];
  Status status = openInputs(r, tracks);
  if (!status.ok()) return status;
  status = refuseExisting(r);
  if (!status.ok()) return status;

  WorkerRecords records;
  prepareRecords(records, r.threads, r.s_channels, r.n_in_files, r.in_files_ch, r.in_files_width);

  const SessionLogFields log{r.s_log_word, r.s_channels, r.sample_rate, r.n_files, r.n_markers, g, r.markers, r.s_name};
  status = writeSessionLog(r.out_files_folder, log);
  if (!status.ok()) return status;
  status = writeHeaderBlocks(r.out_files_folder, r.n_files, r.s_channels, r.sample_rate, g.last_bytes);
  if (!status.ok()) return status;
  return generateSessionFileV2(tracks, r.n_in_files, records, r.threads, r.out_files_folder, r.n_files,
                               g.last_blocks);
}

}  // namespace builder
}  // namespace mts
