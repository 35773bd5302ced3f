// The data-end rule of the builder's inputs.
#include "data_end.h"

#include "le_bytes.h"

namespace mts {
namespace builder {
namespace {

constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;
// ds64 body from offset 20: riffSize u64, then dataSize u64.
constexpr size_t kDs64DataSizeOffset = 28;

bool isChunkId(const uint8_t* p) {
  if (p[0] == ' ') return false;
  for (size_t i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

bool hasDs64(const uint8_t* head, size_t headBytes) {
  return headBytes >= kTrackHeadBytes && (has_tag(head, 0, "RF64") || has_tag(head, 0, "BW64")) &&
         has_tag(head, 8, "WAVE") && has_tag(head, 12, "ds64");
}

}  // namespace

DataEnd locateDataEnd(const uint8_t* head, size_t headBytes, const uint8_t* window, size_t windowBytes,
                      uint64_t dataStart, uint64_t fileBytes, uint64_t frameBytes) {
  const uint64_t available = dataStart < fileBytes ? fileBytes - dataStart : 0;
  if (dataStart < 8 || windowBytes < 8 || !has_tag(window, 0, "data")) return {available, false};
  uint64_t size = get_le32(window, 4);
  bool resolved = false;
  if (size == kSizeUnknown && hasDs64(head, headBytes)) {
    size = get_le64(head, kDs64DataSizeOffset);
    resolved = true;
  }
  if (size == 0 && !resolved && windowBytes >= kChunkWindowBytes && isChunkId(window + 8) && available >= 8 &&
      get_le32(window, 12) <= available - 8) {
    return {0, true, true};
  }
  if (size == 0 || (size == kSizeUnknown && !resolved) || size > available) {
    return {frameBytes == 0 ? 0 : available / frameBytes * frameBytes, true};
  }
  // A partial frame at the end is not audio: the probe counts whole frames too.
  return {frameBytes == 0 ? size : size / frameBytes * frameBytes, true, true};
}

}  // namespace builder
}  // namespace mts
