// Channel file header and creation. The header is built byte by byte; the
// files are created exclusively, so an earlier extraction is never appended to.
#include "channel_header.h"

#include <cstdio>

#include "le_bytes.h"
#include "positional_io.h"

namespace mts {
namespace extractor {
namespace {

// Undoes a refused call: removes the files it created, and only those.
void removeCreated(std::vector<ChannelOutput>* outputs) {
  for (ChannelOutput& out : *outputs) {
    if (!out.file) continue;
    out.file = FileDescriptor();
    std::remove(out.path.c_str());
  }
  outputs->clear();
}

}  // namespace

void encodeChannelHeader(uint8_t* header, int32_t sample_rate, uint32_t dataBytes) {
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  put_tag(header, 0, "RIFF");
  put_le32(header, 4, dataBytes + kRiffSizeOverData + padBytes(dataBytes));
  put_tag(header, 8, "WAVE");
  put_tag(header, 12, "fmt ");
  put_le32(header, 16, 16);            // fmt chunk size
  put_le16(header, 20, 1);             // integer PCM
  put_le16(header, 22, 1);             // mono
  put_le32(header, 24, rate);          // frames per second
  put_le32(header, 28, rate * kSampleBytes);  // byte rate
  put_le16(header, 32, kSampleBytes);  // block align
  put_le16(header, 34, 8 * kSampleBytes);     // bits per sample
  put_tag(header, 36, "data");
  put_le32(header, 40, dataBytes);
}

std::string channelFilePath(const std::string& prefix, int32_t channelNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "Channel-%d.WAV", static_cast<int>(channelNumber));
  return prefix + name;
}

Status writeChannelHeaders(const std::string& prefix, int32_t session_ch, const int32_t* selection,
                           int32_t sample_rate, uint32_t dataBytes, std::vector<ChannelOutput>* outputs) {
  outputs->clear();
  for (int32_t c = 0; c < session_ch; ++c) {
    if (selection[c] != 1) continue;
    ChannelOutput out;
    out.channel = c;
    out.path = channelFilePath(prefix, c + 1);
    if (pathExists(out.path)) {
      outputs->clear();
      return failure(kCodeExists, "Refusing to overwrite existing file " + out.path);
    }
    outputs->push_back(std::move(out));
  }

  uint8_t header[kChannelHeaderBytes];
  encodeChannelHeader(header, sample_rate, dataBytes);
  for (ChannelOutput& out : *outputs) {
    const Status created = createExclusive(out.path, &out.file, "Unable to create channel file ");
    if (!created.ok()) {
      removeCreated(outputs);
      return created;
    }
    const Status written = writeAt(out.file.get(), header, sizeof header, 0, out.path);
    if (!written.ok()) {
      removeCreated(outputs);
      return written;
    }
  }
  return {};
}

}  // namespace extractor
}  // namespace mts
