// Page memory on POSIX systems: anonymous private mappings.
#include <sys/mman.h>

#include "page_memory.h"

namespace mts {

void PageMemoryRelease::operator()(uint8_t* p) const {
  if (p != nullptr) ::munmap(p, byteCount);
}

PageMemory allocatePages(size_t byteCount) {
  // mmap refuses a length of 0, so an empty request still takes one page; 5000 bytes become 8192.
  const size_t bytes = roundUpToPage(byteCount > 0 ? byteCount : 1);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, so it has to be turned into an empty pointer here.
  if (memory == MAP_FAILED) return PageMemory(nullptr, PageMemoryRelease{0});
  return PageMemory(static_cast<uint8_t*>(memory), PageMemoryRelease{bytes});
}

}  // namespace mts
