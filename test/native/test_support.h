// Helpers every native test may use: list texts as the JavaScript layer
// passes them to the add-ons.
#pragma once

#include <string>
#include <vector>

namespace mts_test {

// "[a,b,c]": the entries as given, joined as a list text (quote paths first).
inline std::string listText(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (size_t k = 0; k < entries.size(); ++k) text += (k > 0 ? "," : "") + entries[k];
  return text + "]";
}

}  // namespace mts_test
