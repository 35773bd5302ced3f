// Encoding and writing of the session files' header blocks.
#include "header_blocks.h"

#include <cstring>
#include <vector>

#include "le_bytes.h"
#include "session_format.h"

namespace mts {
namespace builder {
namespace {

// The "data" chunk header sits in the last 8 bytes of the header block, so
// the sample data starts right after it.
constexpr size_t kDataTagOffset = kWaveHeaderBytes - 8;  // 504
// "JUNK" covers from the end of its own chunk header (offset 36 + 8 = 44) to
// the "data" chunk header of the second copy, the block's last 8 bytes.
constexpr uint32_t kJunkHeaderEnd = 36 + 8;
constexpr uint32_t kJunkBytes = kHeaderBlockBytes - 8 - kJunkHeaderEnd;  // 32,716

}  // namespace

void encodeWaveHeader(int32_t channels, int32_t sampleRate, uint64_t dataBytes, uint8_t out[kWaveHeaderBytes]) {
  std::memset(out, 0, kWaveHeaderBytes);
  const uint32_t c = static_cast<uint32_t>(channels);
  const uint32_t rate = static_cast<uint32_t>(sampleRate);
  put_tag(out, 0, "RIFF");
  // The RIFF size counts everything after its own 8 bytes: the rest of the
  // header block (32,760) and the data.
  put_le32(out, 4, static_cast<uint32_t>(dataBytes + kHeaderBlockBytes - 8));
  put_tag(out, 8, "WAVE");
  put_tag(out, 12, "fmt ");
  put_le32(out, 16, 16);
  put_le16(out, 20, 1);  // integer PCM
  put_le16(out, 22, c);
  put_le32(out, 24, rate);
  put_le32(out, 28, c * rate * kWordBytes);  // byte rate
  put_le16(out, 32, c * kWordBytes);         // block align: one frame
  put_le16(out, 34, 8 * kWordBytes);         // bits per sample
  put_tag(out, 36, "JUNK");
  put_le32(out, 40, kJunkBytes);
  put_tag(out, kDataTagOffset, "data");
  put_le32(out, kDataTagOffset + 4, static_cast<uint32_t>(dataBytes));
}

void encodeHeaderBlock(int32_t channels, int32_t sampleRate, uint64_t dataBytes, uint8_t* out) {
  std::memset(out, 0, kHeaderBlockBytes);
  encodeWaveHeader(channels, sampleRate, dataBytes, out);
  std::memcpy(out + kHeaderBlockBytes - kWaveHeaderBytes, out, kWaveHeaderBytes);
}

std::string sessionFileName(uint32_t fileNumber) {
  // sessionFilePath gives "<folder>/<name>"; of an empty folder, "/<name>".
  return sessionFilePath("", fileNumber).substr(1);
}

Status writeHeaderBlocks(const HeldFolder& folder, int32_t n_files, int32_t s_channels, int32_t sample_rate,
                         uint64_t last_bytes, SessionOutput* files, const EngineControl& control) {
  std::vector<uint8_t> full(kHeaderBlockBytes);
  std::vector<uint8_t> last(kHeaderBlockBytes);
  encodeHeaderBlock(s_channels, sample_rate, kFullFileDataBytes, full.data());
  encodeHeaderBlock(s_channels, sample_rate, last_bytes, last.data());
  for (int32_t k = 1; k <= n_files; ++k) {
    SessionOutput& out = files[k - 1];
    out.path = sessionFilePath(folder.path, static_cast<uint32_t>(k));
    Status status = createExclusiveIn(folder, sessionFileName(static_cast<uint32_t>(k)), &out.fd);
    if (!status.ok()) return status;
    const std::vector<uint8_t>& block = k < n_files ? full : last;
    status = writeAt(out.fd.get(), block.data(), block.size(), 0, out.path);
    if (!status.ok()) return status;
    addProgress(control, kSlotBytesWritten, block.size());
  }
  return {};
}

}  // namespace builder
}  // namespace mts
