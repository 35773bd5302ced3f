// Fuzzes the list readers with arbitrary texts: neither may read past the
// text's length or write past the table's capacity (the text and the tables
// are heap blocks of exactly that size, so AddressSanitizer sees a byte too
// far), the count may not depend on the capacity, and the integer reader
// must agree with a plain model of its rule.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "list_readers.h"

namespace {

// The integer rule, written out plainly: "[" opens the list, "," and "]"
// store the value so far, any other byte inside adds a digit worth its
// signed value less 48, modulo 2^32.
std::vector<uint32_t> modelIntegers(const char* text, size_t length) {
  std::vector<uint32_t> entries;
  bool inList = false;
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == ']' || c == ',') {
      entries.push_back(value);
      value = 0;
      if (c == ']') inList = false;
    } else if (inList) {
      value = value * 10u + static_cast<uint32_t>(static_cast<signed char>(c) - 48);
    }
    if (c == '[') inList = true;
  }
  return entries;
}

void fuzzIntegers(const char* text, int32_t length, int32_t capacity) {
  const std::vector<uint32_t> expected = modelIntegers(text, static_cast<size_t>(length));
  std::unique_ptr<uint32_t[]> unsignedTable(new uint32_t[static_cast<size_t>(capacity)]);
  std::unique_ptr<int32_t[]> signedTable(new int32_t[static_cast<size_t>(capacity)]);
  const int32_t count = mts::readJsonArray1(text, length, unsignedTable.get(), capacity);
  FUZZ_CHECK(mts::readJsonArray1(text, length, signedTable.get(), capacity) == count);
  FUZZ_CHECK(static_cast<size_t>(count) == expected.size());
  for (int32_t i = 0; i < count && i < capacity; ++i) {
    FUZZ_CHECK(unsignedTable[static_cast<size_t>(i)] == expected[static_cast<size_t>(i)]);
    FUZZ_CHECK(static_cast<uint32_t>(signedTable[static_cast<size_t>(i)]) == expected[static_cast<size_t>(i)]);
  }
}

void fuzzPaths(const char* text, int32_t length, int32_t capacity) {
  // Counted with no room, read with room for every element, then with the
  // given capacity: the count and the stored elements must be the same.
  const int32_t count = mts::readJsonPathStr(text, length, nullptr, 0);
  FUZZ_CHECK(count >= 0 && count <= length);
  std::unique_ptr<std::string[]> all(new std::string[static_cast<size_t>(count)]);
  FUZZ_CHECK(mts::readJsonPathStr(text, length, all.get(), count) == count);
  std::unique_ptr<std::string[]> table(new std::string[static_cast<size_t>(capacity)]);
  FUZZ_CHECK(mts::readJsonPathStr(text, length, table.get(), capacity) == count);
  for (int32_t i = 0; i < count && i < capacity; ++i) {
    FUZZ_CHECK(table[static_cast<size_t>(i)] == all[static_cast<size_t>(i)]);
  }
}

}  // namespace

// First byte: table capacity 0 to 63; the rest: the list text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const int32_t capacity = data[0] & 63;
  const int32_t length = static_cast<int32_t>(size - 1);
  std::unique_ptr<char[]> text(new char[size - 1]);
  std::memcpy(text.get(), data + 1, size - 1);
  fuzzIntegers(text.get(), length, capacity);
  fuzzPaths(text.get(), length, capacity);
  return 0;
}
