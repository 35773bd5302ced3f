// Whole pages of memory straight from the system for the workers' buffers:
// page-aligned, zero-filled, taken from the system only when first touched,
// and given back in one piece. The system calls are in page_memory_posix.cpp
// (mmap) and page_memory_win32.cpp (VirtualAlloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mts {

// The smallest page of the systems the engine runs on; buffers laid out in
// units of it start on a page wherever pages are larger too.
constexpr size_t kPageBytes = 4096;

inline size_t roundUpToPage(size_t bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; }

struct PageMemoryRelease {
  size_t byteCount = 0;
  void operator()(uint8_t* p) const;
};
using PageMemory = std::unique_ptr<uint8_t, PageMemoryRelease>;

// `byteCount` bytes (at least one page's worth); empty when the system has
// no memory to give.
PageMemory allocatePages(size_t byteCount);

}  // namespace mts
