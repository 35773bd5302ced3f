// Fuzzes the rule that decides where a track's audio ends against a plain
// model of it. Each input is a whole track file, the offset of its samples
// and its frame size; the rule gets what the builder gives it (the file's
// first bytes and the bytes around the offset, in heap blocks of exactly
// that size, so that AddressSanitizer sees a byte read too far), the model
// the whole file. Both must agree, and the end must lie within the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "data_end.h"
#include "fuzz_support.h"
#include "le_bytes.h"

namespace {

// A chunk ID as the rule accepts one: four printable ASCII bytes, the first
// not a space.
bool chunkId(const uint8_t* p) {
  if (p[0] == ' ') return false;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

// The rule over the whole file: F bytes, samples from d, frames of frameBytes.
mts::builder::DataEnd model(const uint8_t* file, uint64_t F, uint64_t d, uint64_t frameBytes) {
  const uint64_t available = d < F ? F - d : 0;
  if (d < 8 || d > F || !mts::has_tag(file, d - 8, "data")) return {available, false};
  const uint64_t streamed = frameBytes == 0 ? 0 : available - available % frameBytes;
  const uint32_t S = mts::get_le32(file, d - 4);
  const bool ds64 = F >= 36 && (mts::has_tag(file, 0, "RF64") || mts::has_tag(file, 0, "BW64")) &&
                    mts::has_tag(file, 8, "WAVE") && mts::has_tag(file, 12, "ds64");
  if (S == 0xFFFFFFFF && ds64) {  // the 64-bit size of the ds64 chunk
    const uint64_t size = mts::get_le64(file, 28);
    if (size == 0 || size > available) return {streamed, true};
    return {frameBytes == 0 ? size : size - size % frameBytes, true, true};
  }
  if (S == 0 && available >= 8 && chunkId(file + d) && mts::get_le32(file, d + 4) <= available - 8) {
    return {0, true, true};  // empty data before another chunk
  }
  if (S == 0 || S == 0xFFFFFFFF || S > available) return {streamed, true};
  return {frameBytes == 0 ? S : S - S % frameBytes, true, true};  // whole frames only
}

// Copies bytes [from, from + count) of the file into a block of exactly that size.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* file, uint64_t from, size_t count) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[count]);
  if (count > 0) std::memcpy(copy.get(), file + from, count);
  return copy;
}

}  // namespace

// Bytes 0-1: the samples' offset (little-endian, modulo the file size plus
// 16, so within the file or a little past it); byte 2: bytes per frame; the
// rest: the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  const uint8_t* file = data + 3;
  const uint64_t F = size - 3;
  const uint64_t d = (static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8) % (F + 16);
  const uint64_t frameBytes = data[2];

  const size_t headBytes = F < mts::builder::kTrackHeadBytes ? static_cast<size_t>(F) : mts::builder::kTrackHeadBytes;
  size_t windowBytes = 0;
  if (d >= 8 && d - 8 < F) {
    const uint64_t left = F - (d - 8);
    windowBytes = left < mts::builder::kChunkWindowBytes ? static_cast<size_t>(left) : mts::builder::kChunkWindowBytes;
  }
  const auto head = exactCopy(file, 0, headBytes);
  const auto window = exactCopy(file, d >= 8 ? d - 8 : 0, windowBytes);
  const mts::builder::DataEnd end =
      mts::builder::locateDataEnd(head.get(), headBytes, window.get(), windowBytes, d, F, frameBytes);

  const mts::builder::DataEnd expected = model(file, F, d, frameBytes);
  FUZZ_CHECK(end.known == expected.known && end.dataBytes == expected.dataBytes && end.sized == expected.sized);
  FUZZ_CHECK(d + end.dataBytes <= (d > F ? d : F));
  return 0;
}
