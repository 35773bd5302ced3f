// Helpers for the extractor's unit tests: session data made of known words
// and the plain single-threaded de-interleave the extractor is compared with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "extract_request.h"
#include "positional_io.h"
#include "session_format.h"
#include "test_support.h"

namespace mts_test {

// The sample word at word index w of the session's data stream.
inline uint32_t sessionWord(uint64_t w) {
  uint64_t x = (w + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint32_t>(x * 0xBF58476D1CE4E5B9ull >> 32);
}

// Writes the words of stream bytes [streamFrom, streamTo) into a session
// file whose data begins at stream byte fileStart; creates the file with a
// zero header block when it does not exist.
inline void placeWords(const std::string& path, uint64_t fileStart, uint64_t streamFrom, uint64_t streamTo) {
  if (!mts::pathExists(path)) writeBytes(path, std::vector<uint8_t>(mts::kHeaderBlockBytes, 0));
  std::fstream out(fsPath(path), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(mts::kHeaderBlockBytes + (streamFrom - fileStart)));
  std::vector<char> bytes(static_cast<size_t>(streamTo - streamFrom));
  for (uint64_t b = streamFrom; b < streamTo; b += 4) {
    const uint32_t w = sessionWord(b / 4);
    for (int i = 0; i < 4; ++i) bytes[b - streamFrom + i] = static_cast<char>(w >> (8 * i));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The single-threaded reference: channel c's 24-bit samples over the window,
// zeros where `present` says the stream holds no data.
inline std::vector<uint8_t> referenceChannel(int32_t channels, int32_t c, uint64_t startFrame, uint64_t frameCount,
                                      const std::function<bool(uint64_t streamByte)>& present) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(frameCount * 3));
  for (uint64_t f = startFrame; f < startFrame + frameCount; ++f) {
    const uint64_t w = f * static_cast<uint64_t>(channels) + static_cast<uint64_t>(c);
    const uint32_t word = present(4 * w) ? sessionWord(w) : 0;
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word >> 16));
    out.push_back(static_cast<uint8_t>(word >> 24));
  }
  return out;
}

// A request as parseExtractRequest makes one, for a window of any frames
// (the request's own are whole seconds): channel files "<prefix><n>.WAV" of
// the session channels `channels` (indices from 0), 24-bit, at 48 kHz, read
// from the session files `paths` by `workers` workers.
inline mts::extractor::ExtractRequest extractRequest(const std::string& prefix, int32_t sessionChannels,
                                                     int32_t workers, const std::vector<std::string>& paths,
                                                     uint64_t startFrame, uint64_t frameCount,
                                                     const std::vector<int32_t>& channels) {
  mts::extractor::ExtractRequest r;
  r.sample_rate = 48000;
  r.session_ch = sessionChannels;
  r.threads = workers;
  r.session_paths.reset(new std::string[mts::kMaxSessionFiles]);
  for (size_t f = 0; f < paths.size(); ++f) r.session_paths[f] = paths[f];
  r.session_file_count = static_cast<int32_t>(paths.size());
  r.prefix = prefix;
  for (int32_t c : channels) r.selection[c] = 1;
  r.start_frame = startFrame;
  r.frame_count = frameCount;
  r.data_bytes = static_cast<uint32_t>(frameCount * mts::extractor::kSampleBytes);
  return r;
}

}  // namespace mts_test
