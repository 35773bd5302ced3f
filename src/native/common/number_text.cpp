// Formatting of numbers for messages.
#include "number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mts {

std::string formatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  // JavaScript writes integers below 1e21 in full, everything else in the
  // shortest form that reads back to the same double.
  if (std::trunc(value) == value && std::fabs(value) < 1e21) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace mts
