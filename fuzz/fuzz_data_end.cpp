// Fuzzes the rule that decides where a track's sample data ends, on whole
// track files made of the input's bytes, with the samples starting at any
// offset. Whatever the bytes, the end must lie within the file, and a
// "data" chunk header right before the samples whose size fits the file
// must be taken at its word.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_session.h"
#include "le_bytes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string& trackPath() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mts-fuzz-data-end-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    return pattern + "/track.wav";
  }();
  return path;
}

}  // namespace

// First two bytes: where the samples start (little-endian, taken modulo the
// file size plus 16, so that it lies within the file or a little past it);
// the rest: the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t* file = data + 2;
  const uint64_t fileBytes = size - 2;
  const uint64_t start = (static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8) % (fileBytes + 16);
  const int fd = open(trackPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd >= 0);
  check(write(fd, file, fileBytes) == static_cast<ssize_t>(fileBytes));
  check(close(fd) == 0);

  mts::builder::InputTrack track;
  track.path = trackPath();
  track.stream = mts::openFile(track.path, "rb");
  check(static_cast<bool>(track.stream));
  track.start = start;
  mts::builder::locateDataEnd(track);

  // A known end lies within the file; an unknown one is looked for by the writer.
  const bool known = !track.scanMarkers;
  if (known) check(start + track.remaining <= fileBytes);
  else check(track.remaining == mts::builder::kUnboundedBytes);

  if (start >= 8 && start <= fileBytes && mts::has_tag(file, start - 8, "data")) {
    const uint64_t chunkBytes = mts::get_le32(file, start - 4);
    if (chunkBytes > 0 && start + chunkBytes <= fileBytes) check(known && track.remaining == chunkBytes);
  }
  return 0;
}
