// Where a track's audio ends: one rule over the bytes of the track's header
// and its file size, used by the builder for every input (the JavaScript WAV
// probe follows the same rule, and a test table asks both).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mts {
namespace builder {

// Bytes of a track the rule looks at: its first kTrackHeadBytes (the RIFF
// id, the form type and a ds64 chunk's header with its riffSize and
// dataSize fields), and kChunkWindowBytes from dataStart - 8 on (the chunk
// header before the data and the one that may follow it).
constexpr size_t kTrackHeadBytes = 36;
constexpr size_t kChunkWindowBytes = 16;

struct DataEnd {
  uint64_t dataBytes;  // bytes of audio from dataStart on
  bool known;          // false: no data chunk header before dataStart, the end is unknown
  // The end comes from the track's header (rules (a), (b) and (d) below),
  // not from the file's size: a file that ends before it has been cut short.
  bool sized = false;
};

// The data-end rule. d = dataStart, the offset of the sample data; F =
// fileBytes; frameBytes = channels x bytes per sample (0: nothing is read).
// The chunk header before the data is "data" + u32 size S at offset d - 8.
//  (a) RIFF id "RF64" or "BW64" with a "ds64" chunk right after "WAVE"
//      (offset 12): when S == 0xFFFFFFFF the data size is ds64's 64-bit
//      dataSize (ds64 body: riffSize u64, dataSize u64, sampleCount u64, ...);
//      then (c)/(d) apply with that size in place of S.
//  (b) S == 0 and a valid chunk header follows at d (4 bytes each 0x20-0x7E,
//      the first not a space, and d + 8 + its size <= F): the data is empty.
//  (c) S == 0, or S == 0xFFFFFFFF (not resolved by (a)), or d + S > F: a
//      streamed file, whose audio runs to the end of the file in whole
//      frames: floor((F - d) / frameBytes) x frameBytes bytes.
//  (d) Otherwise the whole frames of S bytes: floor(S / frameBytes) x
//      frameBytes (what follows - a partial frame, a pad byte, LIST or iXML
//      chunks - is not audio).
// Without a "data" tag at d - 8 (the caller gave some other offset) the end
// is unknown: the audio runs to the end of the file (F - d bytes), and the
// writer looks for trailing chunks in it.
//
// `head` holds the file's first headBytes bytes, `window` the windowBytes
// bytes from d - 8 on (none when d < 8); either may be shorter where the
// file is, and the rule reads no further than kTrackHeadBytes and
// kChunkWindowBytes.
DataEnd locateDataEnd(const uint8_t* head, size_t headBytes, const uint8_t* window, size_t windowBytes,
                      uint64_t dataStart, uint64_t fileBytes, uint64_t frameBytes);

}  // namespace builder
}  // namespace mts
