// Encoding and writing of the session log.
#include "session_log.h"

#include <algorithm>
#include <cstring>

#include "le_bytes.h"
#include "positional_io.h"
#include "session_format.h"

namespace mts {
namespace builder {
namespace {

// Offsets of the log record: 7 words of 4 bytes, 256 file slots, 125 marker slots,
// then the name, a zero byte and 119 zero words.
constexpr size_t kFileSlotsOffset = 7 * 4;                          // 28
constexpr size_t kFileSlots = kMaxSessionFiles;  // one per file a session may have
constexpr size_t kMarkerSlotsOffset = kFileSlotsOffset + kFileSlots * 4;  // 1,052
constexpr size_t kMarkerSlots = 125;
constexpr size_t kNameOffset = kMarkerSlotsOffset + kMarkerSlots * 4;     // 1,552
// 1,552 + 19 + 1 + 476 = 2,048: changing the slot counts or the name field without the rest stops
// the build.
static_assert(kNameOffset + kNameBytes + 1 + 119 * 4 == kSessionLogBytes, "log layout adds up");

// The order of the tests matters. With 3 files, slots 0 and 1 get the full size, slot 2 the last
// file's words, slot 255 the last file's frames and the rest 0. With 256 files, slot 255 is the
// last file's own, so it holds its words and the frame count is not stored.
uint32_t fileSlot(int32_t slot, int32_t fileCount, const SessionGeometry& g) {
  if (slot < fileCount - 1) return static_cast<uint32_t>(g.full_file_words);
  if (slot == fileCount - 1) return static_cast<uint32_t>(g.last_file_words);
  if (slot == static_cast<int32_t>(kFileSlots) - 1) return static_cast<uint32_t>(g.last_frames);
  return 0;
}

}  // namespace

std::string sessionLogPath(const std::string& folder) { return folder + kPathSeparator + kSessionLogName; }

void encodeSessionLog(const SessionLogFields& f, uint8_t out[kSessionLogBytes]) {
  // Unused marker slots, the rest of the name field and the tail are never written below, so their
  // zeros come from here.
  std::memset(out, 0, kSessionLogBytes);
  put_le32(out, 0, static_cast<uint32_t>(f.s_log_word));
  put_le32(out, 4, static_cast<uint32_t>(f.s_channels));
  put_le32(out, 8, static_cast<uint32_t>(f.sample_rate));
  put_le32(out, 12, static_cast<uint32_t>(f.s_log_word));
  put_le32(out, 16, static_cast<uint32_t>(f.n_files));
  put_le32(out, 20, static_cast<uint32_t>(f.n_markers));
  put_le32(out, 24, static_cast<uint32_t>(f.geometry.log_frames));
  for (size_t k = 0; k < kFileSlots; ++k) {
    put_le32(out, kFileSlotsOffset + 4 * k, fileSlot(static_cast<int32_t>(k), f.n_files, f.geometry));
  }
  // Bounded by kMaxMarkers too, as the array has no more entries; the count stored at offset 20 is
  // not clamped.
  for (int32_t m = 0; m < f.n_markers && m < kMaxMarkers; ++m) {
    // Seconds to frames, wrapping in 32 bits.
    const uint32_t frames = static_cast<uint32_t>(f.markers[m]) * static_cast<uint32_t>(f.sample_rate);
    // A marker at 90 seconds and 48,000 Hz is stored as 4,320,000.
    put_le32(out, kMarkerSlotsOffset + 4 * static_cast<size_t>(m), frames);
  }
  // Copies at most 18 bytes, so the field's last byte stays the terminating zero.
  std::memcpy(out + kNameOffset, f.name.data(), std::min(f.name.size(), kNameBytes - 1));
}

Status writeSessionLog(const HeldFolder& folder, const SessionLogFields& fields, const EngineControl& control) {
  uint8_t record[kSessionLogBytes];
  encodeSessionLog(fields, record);
  const std::string path = sessionLogPath(folder.path);
  FileDescriptor fd;
  Status status = createExclusiveIn(folder, kSessionLogName, &fd);
  if (!status.ok()) return status;
  status = writeAt(fd.get(), record, sizeof record, 0, path);
  if (!status.ok()) return status;
  // Counted only once the whole record is written, so a failed write adds no progress.
  addProgress(control, kSlotBytesWritten, sizeof record);
  // A failed close is returned as the call's failure, though the progress is already added.
  return closeDescriptor(fd, path);
}

}  // namespace builder
}  // namespace mts
