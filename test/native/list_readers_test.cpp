// Bracketed list readers: integer and path list texts, table capacity.
#include "list_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Test names of both tables: "case3_1_2_3" for "[1,2],[3]", the row and then
// the text's letters and digits, so that a failure names its text.
const auto caseName = [](const auto& info) {
  // The index keeps names unique when texts reduce to the same letters or to none: "[]" in the
  // integer table is plain "case1".
  std::string name = "case" + std::to_string(info.index);
  // Starting in a gap puts an underscore before the first run too. Later runs get one underscore
  // however many other characters lie between them.
  bool gap = true;
  for (char ch : std::string(info.param.text)) {
    const bool word = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (word && gap) name += '_';
    if (word) name += ch;
    gap = !word;
  }
  return name;
};

// The number of entries is also the count the reader must return.
struct IntCase {
  const char* text;
  std::vector<uint32_t> entries;
};

class IntegerListTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerListTest, StoresOneEntryPerDelimiter) {
  const IntCase& c = GetParam();
  const std::string text = c.text;
  uint32_t table[8] = {};
  const int32_t count = mts::readJsonArray1(text.data(), static_cast<int32_t>(text.size()), table, 8);
  // Stops here on a wrong count.
  ASSERT_EQ(count, static_cast<int32_t>(c.entries.size())) << c.text;
  for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(table[i], c.entries[i]) << c.text << " entry " << i;
  // The table began as zeros, so slots past the count must still be zero.
  for (size_t i = c.entries.size(); i < 8; ++i) EXPECT_EQ(table[i], 0u) << c.text << " entry " << i;
}

// A value counts once a comma or "]" follows it, so "[1,2" yields only 1, and the comma after "]"
// in "[1,2],[3]" adds a 0. The odd values fit taking each character minus '0' as a digit: a blank
// is -16, so " 2" gives -16 * 10 + 2 = -158, and "-" is -3, so "-5" gives -3 * 10 + 5 = -25.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerListTest,
    ::testing::Values(IntCase{"[0,44,2]", {0, 44, 2}}, IntCase{"[]", {0}}, IntCase{"[1,2", {1}},
                      IntCase{"[1,2],[3]", {1, 2, 0, 3}}, IntCase{"x5[7]", {7}},
                      IntCase{"[1, 2]", {1, static_cast<uint32_t>(-158)}},
                      IntCase{"[-5]", {static_cast<uint32_t>(-25)}}, IntCase{"[4294967295]", {0xFFFFFFFFu}},
                      IntCase{"", {}}),
    caseName);

// 4294967295 has all 32 bits set, which reads as -1 in a signed slot.
TEST(IntegerList, SignedTableGetsTheSameBits) {
  const std::string text = "[-5,4294967295]";
  int32_t table[2] = {};
  EXPECT_EQ(mts::readJsonArray1(text.data(), static_cast<int32_t>(text.size()), table, 2), 2);
  EXPECT_EQ(table[0], -25);
  EXPECT_EQ(table[1], -1);
}

TEST(IntegerList, NeverWritesPastCapacityButCountsEverything) {
  const std::string text = "[1,2,3,4,5]";
  uint32_t table[4] = {9, 9, 9, 9};
  uint32_t guard = 0xDEADBEEF;
  // The table has four slots but the reader is told three, so the last 9 must survive. The
  // returned 5 exceeds the capacity, which is how a caller can notice dropped entries.
  EXPECT_EQ(mts::readJsonArray1(text.data(), static_cast<int32_t>(text.size()), table, 3), 5);
  EXPECT_EQ(table[2], 3u);
  EXPECT_EQ(table[3], 9u);
  EXPECT_EQ(guard, 0xDEADBEEFu);
}

TEST(IntegerList, NegativeLengthReadsNothing) {
  // The 7 shows that nothing was stored, though the text itself holds a valid list.
  uint32_t table[1] = {7};
  EXPECT_EQ(mts::readJsonArray1("[1]", -1, table, 1), 0);
  EXPECT_EQ(table[0], 7u);
}

struct PathCase {
  std::string text;
  std::vector<std::string> entries;
};

class PathListTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathListTest, ReadsEachElementBetweenItsQuotes) {
  const PathCase& c = GetParam();
  std::string table[8];
  const int32_t count = mts::readJsonPathStr(c.text.data(), static_cast<int32_t>(c.text.size()), table, 8);
  ASSERT_EQ(count, static_cast<int32_t>(c.entries.size())) << c.text;
  for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(table[i], c.entries[i]) << c.text << " entry " << i;
}

// Unlike the integer reader, "[]" gives no entry here, while an empty pair of quotes gives one
// empty entry. An element needs a comma or "]" after its closing quote, so the unclosed "cd" is
// dropped. The surrogate pair works out as 0x10000 + 0x3C * 0x400 + 0x3B8 = 0x1F3B8.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathListTest,
    ::testing::Values(
        // Compact lists without quotes, commas or escapes inside elements.
        PathCase{R"(["a","bc"])", {"a", "bc"}}, PathCase{R"([""])", {""}}, PathCase{"[]", {}},
        PathCase{R"(["ab","cd")", {"ab"}}, PathCase{"", {}},
        PathCase{R"(["/rec/é.wav"])", {"/rec/\xC3\xA9.wav"}},
        // Commas and brackets inside the quotes belong to the element.
        PathCase{R"(["a,b"])", {"a,b"}}, PathCase{R"(["/rec/Gig, Friday/a.wav","b]"])", {"/rec/Gig, Friday/a.wav", "b]"}},
        // Blanks between elements are skipped.
        PathCase{R"([ "a" , "b" ])", {"a", "b"}}, PathCase{"[\n\t\"a\",\r\n\"b\"]", {"a", "b"}},
        // JSON escapes are undone.
        PathCase{R"(["q\"uote","back\\slash","\/","\b\f\n\r\t"])", {"q\"uote", "back\\slash", "/", "\b\f\n\r\t"}},
        PathCase{R"(["\u00e9\u20AC"])", {"\xC3\xA9\xE2\x82\xAC"}},
        PathCase{R"(["\ud83c\udfb8"])", {"\xF0\x9F\x8E\xB8"}},       // surrogate pair: U+1F3B8
        PathCase{R"(["\ud83c"])", {"\xEF\xBF\xBD"}},                // lone surrogate: U+FFFD
        PathCase{R"(["open)", {}}),
    caseName);

// Capacity 2 against three elements: the count still reaches 3, and the third slot keeps its "x".
TEST(PathList, NeverWritesPastCapacityButCountsEverything) {
  const std::string text = R"(["a","b","c"])";
  std::string table[3] = {"x", "x", "x"};
  EXPECT_EQ(mts::readJsonPathStr(text.data(), static_cast<int32_t>(text.size()), table, 2), 3);
  EXPECT_EQ(table[1], "b");
  EXPECT_EQ(table[2], "x");
}

TEST(PathList, ReadsNothingPastTheGivenLength) {
  // The whole text stays in memory, so a reader that ignored the length would find the "]" and
  // return 2.
  const std::string text = R"(["a","b"])";
  std::string table[2];
  // Cut just before the closing "]": the second element is not stored.
  EXPECT_EQ(mts::readJsonPathStr(text.data(), static_cast<int32_t>(text.size() - 1), table, 2), 1);
  EXPECT_EQ(mts::readJsonPathStr(text.data(), 0, table, 2), 0);
}

}  // namespace
