// The data-end rule over whole small files: empty data before another
// chunk, streamed files, pad bytes and trailing chunks, RF64/BW64 sizes from
// ds64, and offsets that are not behind a data chunk header.
#include "data_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "le_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

void appendLe32(Bytes& b, uint32_t v) {
  uint8_t w[4];
  mts::put_le32(w, 0, v);
  b.insert(b.end(), w, w + 4);
}

// The low half goes first, so the eight bytes are little-endian as a whole.
void appendLe64(Bytes& b, uint64_t v) {
  appendLe32(b, static_cast<uint32_t>(v));
  appendLe32(b, static_cast<uint32_t>(v >> 32));
}

// `size` and `bodyBytes` are separate so that a header can claim a length its body does not have.
// No pad byte is added after an odd body; a case that wants one lists it itself.
void appendChunk(Bytes& b, const std::string& id, uint32_t size, size_t bodyBytes) {
  append(b, id);
  appendLe32(b, size);
  b.insert(b.end(), bodyBytes, 0x5A);
}

// A 16-bit stereo WAV (4-byte frames) up to its data chunk header, whose
// size field is `dataSize`; `riff` is "RIFF", "RF64" or "BW64", the latter
// two with a ds64 chunk that gives `ds64DataSize`.
Bytes wavUpToData(const std::string& riff, uint32_t dataSize, uint64_t ds64DataSize = 0) {
  Bytes b;
  append(b, riff);
  // The RIFF size is a placeholder in both forms: 0 for plain RIFF, 0xFFFFFFFF where ds64 is to
  // carry the sizes.
  appendLe32(b, riff == "RIFF" ? 0 : 0xFFFFFFFF);
  append(b, "WAVE");
  if (riff != "RIFF") {
    append(b, "ds64");
    // 28 is three 64-bit fields and the 32-bit table length: 3 * 8 + 4.
    appendLe32(b, 28);
    appendLe64(b, 0);             // riffSize
    appendLe64(b, ds64DataSize);  // dataSize
    appendLe64(b, 0);             // sampleCount
    appendLe32(b, 0);             // table length
  }
  // The fmt body is filler, so the frame size cannot come from it; each case passes its own.
  appendChunk(b, "fmt ", 16, 16);
  append(b, "data");
  appendLe32(b, dataSize);
  return b;
}

// One row of the table: a file in memory, the arguments for the rule, and the result expected of
// it.
struct Case {
  const char* name;
  Bytes file;
  uint64_t dataStart;  // 0: right after the data chunk header, i.e. the file as built so far
  uint64_t frameBytes;
  uint64_t dataBytes;
  bool known;
};

// Builds a row in file order: `head`, then `audioBytes` of sound, then the entries of `after`. The
// expected `dataBytes` is stated by the caller, not computed, because the header's size may
// disagree with the audio on purpose.
Case make(const char* name, Bytes head, const std::vector<std::pair<std::string, size_t>>& after, size_t audioBytes,
          uint64_t frameBytes, uint64_t dataBytes, bool known = true) {
  Case c{name, std::move(head), 0, frameBytes, dataBytes, known};
  // Taken before the audio is added, while the file still ends at the data chunk header.
  c.dataStart = c.file.size();
  c.file.insert(c.file.end(), audioBytes, 0x11);
  for (const auto& chunk : after) {
    if (chunk.first.empty()) {
      c.file.insert(c.file.end(), chunk.second, 0x00);  // a pad byte or loose bytes
    } else {
      appendChunk(c.file, chunk.first, static_cast<uint32_t>(chunk.second), chunk.second);
    }
  }
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back(make("size 0 followed by a chunk", wavUpToData("RIFF", 0), {{"LIST", 26}}, 0, 4, 0));
  out.push_back(make("size 0 at the end of the file", wavUpToData("RIFF", 0), {}, 0, 4, 0));
  // 4003 bytes hold 1000 whole frames of 4; the last 3 bytes are dropped.
  out.push_back(make("size 0 with audio after it: streamed, whole frames", wavUpToData("RIFF", 0), {}, 4003, 4, 4000));
  out.push_back(make("streamed size 0xFFFFFFFF", wavUpToData("RIFF", 0xFFFFFFFF), {}, 802, 4, 800));
  out.push_back(make("streamed size 0x7FFFF000", wavUpToData("RIFF", 0x7FFFF000), {}, 1600, 4, 1600));
  // 40 bytes of audio, the 8-byte LIST header and its 6-byte body make 54, of which 13 whole
  // frames are 52.
  out.push_back(make("streamed, a trailing chunk is read as audio", wavUpToData("RIFF", 0xFFFFFFFF), {{"LIST", 6}}, 40,
                     4, 52));
  out.push_back(make("odd data with its pad byte", wavUpToData("RIFF", 9), {{"", 1}, {"LIST", 4}}, 9, 3, 9));
  out.push_back(make("size not a whole number of frames: whole frames only", wavUpToData("RIFF", 10), {{"", 2}}, 10, 4, 8));
  out.push_back(make("data not last", wavUpToData("RIFF", 40), {{"LIST", 26}, {"iXML", 100}}, 40, 4, 40));
  out.push_back(make("data one byte past the file: streamed", wavUpToData("RIFF", 41), {}, 40, 4, 40));
  out.push_back(make("RF64: the size from ds64", wavUpToData("RF64", 0xFFFFFFFF, 12), {{"LIST", 8}}, 12, 4, 12));
  out.push_back(make("BW64: the size from ds64", wavUpToData("BW64", 0xFFFFFFFF, 8), {{"", 1}, {"iXML", 8}}, 8, 4, 8));
  out.push_back(make("RF64 whose ds64 size runs past the file: streamed", wavUpToData("RF64", 0xFFFFFFFF, 1u << 30),
                     {}, 21, 4, 20));
  // The 8 audio bytes and the 12 of the LIST chunk all count, giving 20.
  out.push_back(make("RF64 whose ds64 size is 0: streamed", wavUpToData("RF64", 0xFFFFFFFF, 0), {{"LIST", 4}}, 8, 4, 20));
  // The ds64 size of 99 must be ignored, as the 32-bit field holds a real size; using 99 would run
  // past the 28 bytes there.
  out.push_back(make("RF64 with a 32-bit size", wavUpToData("RF64", 16, 99), {{"LIST", 4}}, 16, 4, 16));
  // The 12 has no effect, since a plain RIFF head is built without a ds64 chunk.
  out.push_back(make("0xFFFFFFFF in a plain RIFF file: streamed", wavUpToData("RIFF", 0xFFFFFFFF, 12), {}, 9, 4, 8));
  out.push_back(make("size 0, then no valid chunk id", wavUpToData("RIFF", 0), {{" bad", 4}}, 0, 4, 12));
  out.push_back(make("size 0, then a chunk id with a control byte", wavUpToData("RIFF", 0), {{"LI\tT", 4}}, 0, 4, 12));
  {
    Case c = make("size 0, then a chunk that runs past the file", wavUpToData("RIFF", 0), {{"LIST", 4}}, 0, 4, 12);
    // Overwrites the LIST size with 5 while its body has 4 bytes, so the chunk ends one byte past
    // the file and its 12 bytes count as audio.
    mts::put_le32(c.file.data(), c.dataStart + 4, 5);
    out.push_back(c);
  }
  // A frame size of 0 must give 0 bytes rather than a division by zero; the end still counts as
  // known.
  out.push_back(make("width 0: nothing is read", wavUpToData("RIFF", 0xFFFFFFFF), {}, 100, 0, 0));
  {
    Case c = make("no data tag before the start: to the end, unknown", wavUpToData("RIFF", 8), {{"LIST", 4}}, 8, 4, 0);
    // The 8 bytes before the start now begin two bytes ahead of the tag. The expected length is 2
    // + 8 + 12 = 22, not cut to whole frames of 4.
    c.dataStart -= 2;  // some other offset
    c.dataBytes = c.file.size() - c.dataStart;
    c.known = false;
    out.push_back(c);
  }
  {
    Case c{"raw data from offset 0", Bytes(100, 0x33), 0, 4, 100, false};
    out.push_back(c);
  }
  {
    Case c{"a start past the end of the file", wavUpToData("RIFF", 8), 0, 4, 0, false};
    c.dataStart = c.file.size() + 10;
    out.push_back(c);
  }
  return out;
}

// Gives the rule a piece from the front of the file, a window around the data start and the file's
// size. The checks do not abort, so one failing row leaves the others to run.
TEST(DataEnd, TableOfTracks) {
  for (const Case& c : cases()) {
    const uint8_t* window = nullptr;
    size_t windowBytes = 0;
    // The window begins at the chunk header, 8 bytes before the data. The first test keeps the
    // unsigned subtraction from wrapping for a start of 0; the second leaves the window null for a
    // start well past the end.
    if (c.dataStart >= 8 && c.dataStart - 8 < c.file.size()) {
      window = c.file.data() + c.dataStart - 8;
      windowBytes = std::min<size_t>(mts::builder::kChunkWindowBytes, c.file.size() - (c.dataStart - 8));
    }
    const size_t headBytes = std::min<size_t>(mts::builder::kTrackHeadBytes, c.file.size());
    const mts::builder::DataEnd end = mts::builder::locateDataEnd(c.file.data(), headBytes, window, windowBytes,
                                                                  c.dataStart, c.file.size(), c.frameBytes);
    EXPECT_EQ(end.dataBytes, c.dataBytes) << c.name;
    EXPECT_EQ(end.known, c.known) << c.name;
  }
}

}  // namespace
