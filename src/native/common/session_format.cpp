// Session file naming shared by both add-ons.
#include "session_format.h"

#include <cstdio>

#include "positional_io.h"

namespace mts {

std::string sessionFilePath(const std::string& folder, uint32_t fileNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.WAV", fileNumber);
  return folder + kPathSeparator + name;
}

}  // namespace mts
