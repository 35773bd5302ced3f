// The longest path the engine takes, and the room of the list texts that
// carry paths: as long as the system itself opens, so that no path the
// system accepts is refused.
#pragma once

#include <limits.h>

#include <cstddef>

// Bytes of the longest path each system opens, its terminating zero not
// counted (kLinuxMaxPathBytes, kMacMaxPathBytes, kWindowsMaxPathBytes), are
// written once, in src/shared/engine-facts.json, which lib/engine/engine-limits.js
// reads too.
#include "engine_facts.h"

namespace mts {

// Windows takes 32,767 UTF-16 units in the \\?\ form; a unit is at most 3
// bytes of UTF-8 (a surrogate pair, 2 units, is 4), so this byte bound
// holds every such path and the system checks the units itself.
static_assert(kWindowsMaxPathBytes == 32767 * 3, "32,767 UTF-16 units of at most 3 bytes each");

#if defined(_WIN32)
constexpr size_t kMaxPathBytes = kWindowsMaxPathBytes;
#elif defined(__APPLE__)
constexpr size_t kMaxPathBytes = kMacMaxPathBytes;
#ifdef PATH_MAX
static_assert(kMaxPathBytes + 1 == PATH_MAX, "macOS's PATH_MAX counts the terminating zero");
#endif
#else
constexpr size_t kMaxPathBytes = kLinuxMaxPathBytes;
#if defined(__linux__) && defined(PATH_MAX)
static_assert(kMaxPathBytes + 1 == PATH_MAX, "Linux's PATH_MAX counts the terminating zero");
#endif
#endif

// A path in a list text is written as JSON.stringify writes it: a byte
// takes at most 6 bytes there (a control byte becomes \u001f), and the
// path gets its two quotes.
constexpr size_t kJsonBytesPerPathByte = 6;
constexpr size_t kPathListEntryBytes = kMaxPathBytes * kJsonBytesPerPathByte + 2;

// The buffer a list text of up to `pathCount` (at least 1) such paths is
// read into: the brackets, the entries, the commas between them and the
// terminating zero.
constexpr size_t pathListTextBytes(size_t pathCount) {
  return 2 + pathCount * kPathListEntryBytes + (pathCount - 1) + 1;
}

}  // namespace mts
