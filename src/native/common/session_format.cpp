// Session file naming shared by both add-ons.
#include "session_format.h"

#include <cstdio>

namespace mts {

std::string sessionFilePath(const std::string& folder, uint32_t fileNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "/%08X.WAV", fileNumber);
  return folder + name;
}

}  // namespace mts
