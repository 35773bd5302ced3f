// Numbers as the engine's messages show them, in JavaScript's own spelling,
// so that a refused argument reads back as the caller wrote it.
#pragma once

#include <string>

namespace mts {

// "8.7", "4294967304", "1e+20", "NaN", "Infinity".
std::string formatNumber(double value);

}  // namespace mts
