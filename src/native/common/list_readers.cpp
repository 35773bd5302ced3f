// Bracketed list readers shared by the session builder and the extractor.
#include "list_readers.h"

namespace mts {
namespace {

template <typename Entry>
int32_t readIntegers(const char* text, int32_t length, Entry* table, int32_t capacity) {
  bool inList = false;
  uint32_t value = 0;
  int32_t count = 0;
  auto store = [&]() {
    if (count < capacity) table[count] = static_cast<Entry>(value);
    ++count;
    value = 0;
  };
  for (int32_t pos = 0; pos < length; ++pos) {
    const char c = text[pos];
    if (c == ']') {
      store();
      inList = false;
    } else if (c == ',') {
      store();
    } else if (inList) {
      // Any byte counts as a digit, taken as a signed byte, wrapping in 32 bits.
      value = value * 10u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)) - 48);
    }
    if (c == '[') inList = true;
  }
  return count;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Cursor over a text whose bytes past its length read as zero.
struct Cursor {
  const char* text;
  int32_t length;
  int32_t pos;
  bool atEnd() const { return pos >= length; }
  char peek(int32_t ahead = 0) const { return pos + ahead < length ? text[pos + ahead] : '\0'; }
};

// Reads four hex digits at the cursor; -1 (cursor unmoved) when they are not.
int32_t readHex4(Cursor& in) {
  int32_t v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int h = hexValue(in.peek(i));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  in.pos += 4;
  return v;
}

// One escape, the cursor just past the backslash.
void readEscape(Cursor& in, std::string& out) {
  const char c = in.peek();
  ++in.pos;
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default:  // not a JSON escape: keep both bytes as they stand
      out += '\\';
      if (c != '\0') out += c;
      return;
  }
  const int32_t unit = readHex4(in);
  if (unit < 0) {
    out += "\\u";
    return;
  }
  uint32_t cp = static_cast<uint32_t>(unit);
  if (cp >= 0xD800 && cp <= 0xDBFF && in.peek() == '\\' && in.peek(1) == 'u') {
    Cursor low = in;
    low.pos += 2;
    const int32_t lowUnit = readHex4(low);
    if (lowUnit >= 0xDC00 && lowUnit <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lowUnit) - 0xDC00);
      in = low;
    }
  }
  // A lone surrogate has no UTF-8 form; the host turns it into U+FFFD too.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  appendUtf8(out, cp);
}

// A quoted element, the cursor on its opening quote. False when the text
// ends before the closing quote.
bool readQuoted(Cursor& in, std::string& out) {
  ++in.pos;
  while (!in.atEnd()) {
    const char c = in.peek();
    ++in.pos;
    if (c == '"') return true;
    if (c == '\\') {
      readEscape(in, out);
    } else {
      out += c;
    }
  }
  return false;
}

}  // namespace

int32_t readJsonArray1(const char* text, int32_t length, uint32_t* table, int32_t capacity) {
  return readIntegers(text, length, table, capacity);
}

int32_t readJsonArray1(const char* text, int32_t length, int32_t* table, int32_t capacity) {
  return readIntegers(text, length, table, capacity);
}

int32_t readJsonPathStr(const char* text, int32_t length, std::string* table, int32_t capacity) {
  Cursor in{text, length, 0};
  while (!in.atEnd() && in.peek() != '[') ++in.pos;
  if (in.atEnd()) return 0;
  ++in.pos;
  int32_t count = 0;
  for (;;) {
    while (isBlank(in.peek())) ++in.pos;
    if (in.atEnd()) return count;
    if (in.peek() == ']' && count == 0) return 0;  // the empty list
    std::string element;
    if (in.peek() == '"') {
      if (!readQuoted(in, element)) return count;
      while (!in.atEnd() && in.peek() != ',' && in.peek() != ']') ++in.pos;
    } else {
      // Unquoted: as for a quoted element, the first and last byte before
      // the next delimiter are taken for quotes and dropped.
      const int32_t from = in.pos;
      while (!in.atEnd() && in.peek() != ',' && in.peek() != ']') ++in.pos;
      const int32_t rawLength = in.pos - from;
      if (rawLength > 2) element.assign(text + from + 1, static_cast<size_t>(rawLength - 2));
    }
    if (in.atEnd()) return count;
    const char delimiter = in.peek();
    ++in.pos;
    if (count < capacity) table[count] = std::move(element);
    ++count;
    if (delimiter == ']') return count;
  }
}

}  // namespace mts
