// Little-endian field helpers for the binary layouts (session log, wave
// headers, sample words). Byte by byte, so no struct layout or host byte
// order is ever relied on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline void put_le64(uint8_t* p, size_t off, uint64_t v) {
  put_le32(p, off, static_cast<uint32_t>(v));
  put_le32(p, off + 4, static_cast<uint32_t>(v >> 32));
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

// Whole-word loads and stores of little-endian values, for the workers'
// inner loops: the compiler does not merge the byte-by-byte forms above into
// single instructions there. The bytes are the same on any host.
inline uint32_t loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void storeLe16(uint8_t* p, uint16_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

inline void storeLe64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

}  // namespace mts
