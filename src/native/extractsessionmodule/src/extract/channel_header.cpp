// Channel file headers and creation. The header is built byte by byte; the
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
    removeFile(out.path);
  }
  outputs->clear();
}

// Creates every file of *outputs exclusively, each with the header that
// headerOf(out, header) fills. Refuses, before creating any, when one exists.
template <typename HeaderOf>
Status createAll(std::vector<ChannelOutput>* outputs, HeaderOf headerOf) {
  for (const ChannelOutput& out : *outputs) {
    if (pathExists(out.path)) {
      const std::string path = out.path;
      outputs->clear();
      return existingFileRefusal(path);
    }
  }
  uint8_t header[kFloatHeaderBytes + kDs64ChunkBytes];
  for (ChannelOutput& out : *outputs) {
    headerOf(out, header);
    const Status created = createExclusive(out.path, &out.file, "Unable to create channel file ");
    if (!created.ok()) {
      removeCreated(outputs);
      return created;
    }
    const Status written = writeAt(out.file.get(), header, out.headerBytes, 0, out.path);
    if (!written.ok()) {
      removeCreated(outputs);
      return written;
    }
  }
  return {};
}

}  // namespace

void encodeChannelHeader(uint8_t* header, int32_t sample_rate, uint32_t dataBytes) {
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  put_tag(header, 0, "RIFF");
  put_le32(header, 4, dataBytes + kRiffSizeOverData + padBytes(dataBytes));
  put_tag(header, 8, "WAVE");
  put_tag(header, 12, "fmt ");
  put_le32(header, 16, channel_file::kPcmFmtBodyBytes);  // fmt chunk size
  put_le16(header, 20, channel_file::kPcmFormatTag);     // integer PCM
  put_le16(header, 22, 1);             // mono
  put_le32(header, 24, rate);          // frames per second
  put_le32(header, 28, rate * kSampleBytes);  // byte rate
  put_le16(header, 32, kSampleBytes);  // block align
  put_le16(header, 34, 8 * kSampleBytes);     // bits per sample
  put_tag(header, 36, "data");
  put_le32(header, 40, dataBytes);
}

void encodeChannelHeader(uint8_t* header, const ChannelLayout& layout, int32_t sample_rate, uint64_t frameCount) {
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  const uint32_t frameBytes = frameBytesOf(layout);
  const uint64_t dataBytes = frameCount * frameBytes;
  const bool isFloat = layout.kind == SampleKind::kFloat32;
  const uint64_t riffSize = headerBytesOf(layout.kind, layout.rf64) - 8 + dataBytes + padBytes(dataBytes);
  // The 32-bit fields: their low 32 bits in a WAV file, 0xFFFFFFFF in RF64.
  const auto field32 = [&](uint64_t v) { return layout.rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  put_tag(header, 0, layout.rf64 ? "RF64" : "RIFF");
  put_le32(header, 4, field32(riffSize));
  put_tag(header, 8, "WAVE");
  size_t at = 12;
  if (layout.rf64) {
    put_tag(header, 12, "ds64");
    put_le32(header, 16, channel_file::kDs64BodyBytes);  // ds64 chunk size
    put_le64(header, channel_file::kDs64RiffSizeOffset, riffSize);
    put_le64(header, channel_file::kDs64DataSizeOffset, dataBytes);
    put_le64(header, channel_file::kDs64FrameCountOffset, frameCount);  // samples per channel
    put_le32(header, channel_file::kDs64TableLengthOffset, 0);          // no table of other chunk sizes
    at = channel_file::kRiffHeaderBytes + kDs64ChunkBytes;
  }
  put_tag(header, at, "fmt ");
  // fmt chunk size: 16, and for float the extension size
  put_le32(header, at + 4, isFloat ? channel_file::kFloatFmtBodyBytes : channel_file::kPcmFmtBodyBytes);
  // WAVE_FORMAT_IEEE_FLOAT or integer PCM
  put_le16(header, at + 8, isFloat ? channel_file::kFloatFormatTag : channel_file::kPcmFormatTag);
  put_le16(header, at + 10, layout.channels);
  put_le32(header, at + 12, rate);               // frames per second
  put_le32(header, at + 16, rate * frameBytes);  // byte rate
  put_le16(header, at + 20, frameBytes);         // block align
  put_le16(header, at + 22, 8 * sampleBytesOf(layout.kind));  // bits per sample
  at += 24;
  if (isFloat) {
    put_le16(header, at, 0);  // extension size: none
    put_tag(header, at + 2, "fact");
    put_le32(header, at + 6, channel_file::kFactBodyBytes);  // fact chunk size
    put_le32(header, at + 10, field32(frameCount));  // samples per channel
    at += 14;
  }
  put_tag(header, at, "data");
  put_le32(header, at + 4, field32(dataBytes));
}

std::string channelFilePath(const std::string& prefix, int32_t channelNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "Channel-%d.WAV", static_cast<int>(channelNumber));
  return prefix + name;
}

std::string pairFilePath(const std::string& prefix, int32_t leftNumber, int32_t rightNumber) {
  char name[40];
  std::snprintf(name, sizeof name, "Channel-%d-%d.WAV", static_cast<int>(leftNumber), static_cast<int>(rightNumber));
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
    outputs->push_back(std::move(out));
  }
  return createAll(outputs, [&](const ChannelOutput&, uint8_t* header) {
    encodeChannelHeader(header, sample_rate, dataBytes);
  });
}

Status writeChannelHeaders(const std::string& prefix, int32_t session_ch, const int32_t* selection,
                           const OutputPlan& plan, int32_t sample_rate, uint64_t frameCount,
                           std::vector<ChannelOutput>* outputs) {
  outputs->clear();
  for (int32_t c = 0; c < session_ch; ++c) {
    if (selection[c] != 1 || plan.is_right[c]) continue;
    ChannelOutput out;
    out.channel = c;
    out.right = plan.right_of[c];
    out.path = out.right >= 0 ? pairFilePath(prefix, c + 1, out.right + 1) : channelFilePath(prefix, c + 1);
    ChannelLayout layout{plan.format.kind, out.right >= 0 ? 2u : 1u, false};
    layout.rf64 = plan.format.rf64_reserve >= 0 &&
                  passesWavLimit(layout.kind, frameCount * frameBytesOf(layout),
                                 static_cast<uint64_t>(plan.format.rf64_reserve));
    out.rf64 = layout.rf64;
    out.headerBytes = headerBytesOf(layout.kind, layout.rf64);
    out.frameBytes = frameBytesOf(layout);
    outputs->push_back(std::move(out));
  }
  return createAll(outputs, [&](const ChannelOutput& out, uint8_t* header) {
    encodeChannelHeader(header, ChannelLayout{plan.format.kind, out.right >= 0 ? 2u : 1u, out.rf64}, sample_rate,
                        frameCount);
  });
}

}  // namespace extractor
}  // namespace mts
