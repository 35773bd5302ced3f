// Channel files: their WAV headers (44 bytes for integer samples, 58 for
// float), the file names, and writeChannelHeaders, which creates every
// selected channel file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel_format.h"
#include "positional_io.h"
#include "status.h"

namespace mts {
namespace extractor {

// Fills header[0..43]. The 32-bit fields wrap modulo 2^32: RIFF size =
// dataBytes + 36 + its pad byte, byte rate = sample_rate x 3. The data
// chunk's size is dataBytes itself, without the pad byte.
void encodeChannelHeader(uint8_t* header, int32_t sample_rate, uint32_t dataBytes);

// What one channel file holds: its sample kind and its channels, 1 (a
// channel) or 2 (a stereo pair, left first in each frame).
struct ChannelLayout {
  SampleKind kind = SampleKind::kInt24;
  uint32_t channels = 1;
  bool rf64 = false;  // an RF64 file, with its ds64 chunk
};

// Bytes per frame of a file of `layout`: one sample per channel.
inline uint32_t frameBytesOf(const ChannelLayout& layout) { return sampleBytesOf(layout.kind) * layout.channels; }

// Fills header[0 .. headerBytesOf(layout.kind, layout.rf64)) for
// `frameCount` frames. Integer kinds get the 44-byte PCM header (format 1),
// which for kInt24 and one channel is the header above; kFloat32 gets
// format 3 (WAVE_FORMAT_IEEE_FLOAT) with a zero extension size and a "fact"
// chunk holding the frame count. Fields wrap modulo 2^32 as above. An RF64
// header starts "RF64", has the ds64 chunk after "WAVE" with the 64-bit
// sizes, and 0xFFFFFFFF in the 32-bit RIFF, data and fact sizes.
void encodeChannelHeader(uint8_t* header, const ChannelLayout& layout, int32_t sample_rate, uint64_t frameCount);

// "%sChannel-%d.WAV": the prefix as it stands, then the channel number
// counted from 1.
std::string channelFilePath(const std::string& prefix, int32_t channelNumber);

// "%sChannel-%d-%d.WAV": a stereo pair's file, left channel first.
std::string pairFilePath(const std::string& prefix, int32_t leftNumber, int32_t rightNumber);

// The channel files a call writes. right_of[c] >= 0 makes channel c the
// left channel of a stereo pair whose right channel is right_of[c]; that
// one then has no file of its own (its is_right entry is set).
struct OutputPlan {
  SampleFormat format;
  int32_t right_of[kMaxChannels];
  bool is_right[kMaxChannels];
  OutputPlan() {
    for (int32_t c = 0; c < kMaxChannels; ++c) {
      right_of[c] = -1;
      is_right[c] = false;
    }
  }
};

// One selected channel's file, open for writing its samples at their offsets.
struct ChannelOutput {
  int32_t channel = 0;  // channel index, counted from 0 (a pair's left channel)
  int32_t right = -1;   // a pair's right channel index; -1 for a file of one channel
  std::string path;
  FileDescriptor file;
  uint32_t headerBytes = kChannelHeaderBytes;  // where the samples begin
  uint32_t frameBytes = kSampleBytes;          // bytes per frame: one sample per channel
  bool rf64 = false;                           // written as RF64
};

// For every channel c below session_ch whose selection flag is exactly 1, in
// ascending order: creates its channel file and writes the header, leaving
// the file open in *outputs. Refuses, before creating any file, when one of
// them already exists (kCodeExists). When a file cannot be created
// (kCodeOpen) or its header cannot be written (kCodeWrite), the files this
// call created are removed again and the error names the file and the
// system's reason.
Status writeChannelHeaders(const std::string& prefix, int32_t session_ch, const int32_t* selection,
                           int32_t sample_rate, uint32_t dataBytes, std::vector<ChannelOutput>* outputs);

// The same for `plan`: every selected channel that is not a right channel
// gets a file of plan.format, a pair's left channel the pair's file, each
// with the header for frameCount frames; RF64 where plan.format's
// rf64_reserve allows it and the file passes the WAV limit.
Status writeChannelHeaders(const std::string& prefix, int32_t session_ch, const int32_t* selection,
                           const OutputPlan& plan, int32_t sample_rate, uint64_t frameCount,
                           std::vector<ChannelOutput>* outputs);

}  // namespace extractor
}  // namespace mts
