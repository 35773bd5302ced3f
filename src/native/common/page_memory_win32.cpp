// Page memory on Windows: committed, zero-filled VirtualAlloc regions, whose
// pages the system backs only when first touched.
#include <windows.h>

#include "page_memory.h"

namespace mts {

void PageMemoryRelease::operator()(uint8_t* p) const {
  if (p != nullptr) ::VirtualFree(p, 0, MEM_RELEASE);
}

PageMemory allocatePages(size_t byteCount) {
  const size_t bytes = roundUpToPage(byteCount > 0 ? byteCount : 1);
  void* memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return PageMemory(static_cast<uint8_t*>(memory), PageMemoryRelease{bytes});
}

}  // namespace mts
