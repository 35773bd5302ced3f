// Channel files: the 44-byte mono 24-bit WAV header, the file names, and
// writeChannelHeaders, which creates every selected channel file.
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

// "%sChannel-%d.WAV": the prefix as it stands, then the channel number
// counted from 1.
std::string channelFilePath(const std::string& prefix, int32_t channelNumber);

// One selected channel's file, open for writing its samples at their offsets.
struct ChannelOutput {
  int32_t channel = 0;  // channel index, counted from 0
  std::string path;
  FileDescriptor file;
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

}  // namespace extractor
}  // namespace mts
