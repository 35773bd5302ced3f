// Session file header blocks: 32,768 bytes holding the same 512-byte wave
// header at the start and at the end, zeros between.
#pragma once

#include <cstdint>
#include <string>

#include "engine_control.h"
#include "session_data_writer.h"

namespace mts {
namespace builder {

constexpr size_t kWaveHeaderBytes = 512;

// The 512-byte wave header for a file of `dataBytes` bytes of sample data
// (low 32 bits stored).
void encodeWaveHeader(int32_t channels, int32_t sampleRate, uint64_t dataBytes, uint8_t out[kWaveHeaderBytes]);

// The whole 32,768-byte header block.
void encodeHeaderBlock(int32_t channels, int32_t sampleRate, uint64_t dataBytes, uint8_t* out);

// The name of session file `fileNumber` (from 1) in its folder.
std::string sessionFileName(uint32_t fileNumber);

// Creates session files 1 to `n_files` in `folder` as files[0 ...], refusing
// any that exists, and writes each one's header block: full-file sizes for
// all but the last, `last_bytes` for the last. The files stay open for the
// session data writer.
Status writeHeaderBlocks(const HeldFolder& folder, int32_t n_files, int32_t s_channels, int32_t sample_rate,
                         uint64_t last_bytes, SessionOutput* files, const EngineControl& control);

}  // namespace builder
}  // namespace mts
