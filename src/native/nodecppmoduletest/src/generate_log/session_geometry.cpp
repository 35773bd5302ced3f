// Session geometry arithmetic.
#include "session_geometry.h"

#include "session_format.h"

namespace mts {
namespace builder {

SessionGeometry computeGeometry(int32_t channels, int32_t totalFrames, int32_t fileCount) {
  const uint64_t c = static_cast<uint64_t>(static_cast<int64_t>(channels));
  const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(totalFrames));
  const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(fileCount));
  const uint64_t words = c * t;
  const uint64_t blocks = words / kBlockWords + (words % kBlockWords != 0 ? 1 : 0);
  SessionGeometry g{};
  g.padded_bytes = kBlockBytes * blocks;
  g.total_frames = g.padded_bytes / kWordBytes / c;
  // Needs at least one block: with no frames, padded_bytes is 0 and the unsigned subtraction
  // wraps.
  g.log_frames = (g.padded_bytes - kBlockBytes) / kWordBytes / c;
  g.full_file_words = kFullFileWords;
  g.full_file_frames = kFullFileWords / c;
  // Every file before the last holds full_file_frames, so a fileCount too large for the recording
  // wraps here.
  g.last_frames = g.total_frames - (n - 1) * g.full_file_frames;
  g.last_bytes = kWordBytes * c * g.last_frames;
  g.last_file_words = (g.last_bytes - kBlockBytes) / kWordBytes;
  g.last_blocks = g.last_bytes / kBlockBytes;
  return g;
}

int32_t filesNeeded(int32_t channels, int32_t totalFrames) {
  if (channels < 1 || totalFrames < 1) return 0;
  // The file count changes only the last-file fields, which are not read here, so 1 will do.
  const SessionGeometry g = computeGeometry(channels, totalFrames, 1);
  // Rounds up: at 100 frames a full file, 250 frames need 3 files, the last with 50.
  const uint64_t files = (g.total_frames + g.full_file_frames - 1) / g.full_file_frames;
  return static_cast<int32_t>(files);
}

}  // namespace builder
}  // namespace mts
