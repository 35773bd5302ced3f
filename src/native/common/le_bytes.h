// Little-endian field helpers for the binary layouts (session log, wave
// headers, sample words). Byte by byte, so no struct layout or host byte
// order is ever relied on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mts {

inline void put_le16(uint8_t* p, size_t off, uint32_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(uint8_t* p, size_t off, uint32_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
  p[off + 2] = static_cast<uint8_t>(v >> 16);
  p[off + 3] = static_cast<uint8_t>(v >> 24);
}

inline void put_tag(uint8_t* p, size_t off, const char tag[4]) {
  for (size_t i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(tag[i]);
}

inline uint32_t get_le32(const uint8_t* p, size_t off) {
  return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
         static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}

inline uint64_t get_le64(const uint8_t* p, size_t off) {
  return static_cast<uint64_t>(get_le32(p, off)) | static_cast<uint64_t>(get_le32(p, off + 4)) << 32;
}

inline bool has_tag(const uint8_t* p, size_t off, const char tag[4]) {
  for (size_t i = 0; i < 4; ++i) {
    if (p[off + i] != static_cast<uint8_t>(tag[i])) return false;
  }
  return true;
}

}  // namespace mts
