// Readers of the bracketed list texts that JavaScript passes to both add-ons:
// integer lists such as [0,44,2] and path lists such as ["/rec/a.wav"].
// Pure functions over bytes; neither writes beyond `capacity` entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mts {

// The buffer the Node-API entries read integer list texts into, terminating
// zero included: 999 bytes of text. Path list texts get room for their paths
// (path_limits.h). A text that does not fit is refused, never read cut.
constexpr size_t kIntListTextBytes = 1000;

// Integer list text. Every "," and every "]" stores the value built so far;
// inside the list every other byte counts as a digit worth its code less 48
// (no validation, 32-bit wrap-around). Returns the number of entries the
// text holds; entries from `capacity` on are counted but not stored, so a
// caller refuses a text whose result exceeds its capacity.
int32_t readJsonArray1(const char* text, int32_t length, uint32_t* table, int32_t capacity);
int32_t readJsonArray1(const char* text, int32_t length, int32_t* table, int32_t capacity);

// Path list text, as JSON.stringify writes an array of strings. Each element
// is the text between its double quotes with the JSON escapes undone
// (\uXXXX and surrogate pairs to UTF-8); "," and "]" inside the quotes belong
// to the element, blanks between elements are skipped. An element not
// followed by "," or "]" is not stored. Returns the number of elements;
// like readJsonArray1, elements from `capacity` on are only counted.
int32_t readJsonPathStr(const char* text, int32_t length, std::string* table, int32_t capacity);

}  // namespace mts
