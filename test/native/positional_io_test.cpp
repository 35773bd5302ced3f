// Positional I/O shared by both add-ons: what is refused before a read, how
// a failed read is reported, the read seam the engine tests rely on, and
// what the page cache is said to hold.
#include "positional_io.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "extract_test_support.h"
#include "number_text.h"
#include "write_behind_recorder.h"

namespace {

using mts_test::TempDir;

// What cannot be read as a file: a folder everywhere; a FIFO and a device
// where the system has them at a path.
struct SpecialFile {
  std::string path;
  const char* kind;
};

std::vector<SpecialFile> specialFiles(const TempDir& dir) {
  std::vector<SpecialFile> cases = {{dir.path(), "a folder"}};
#ifdef _WIN32
  cases.push_back({"NUL", "a device"});
#else
  const std::string fifo = dir.file("track.wav");
  if (mkfifo(fifo.c_str(), 0600) == 0) cases.push_back({fifo, "a FIFO"});
  cases.push_back({"/dev/zero", "a device"});
#endif
  return cases;
}

TEST(OpenForReadingTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::vector<SpecialFile> cases = specialFiles(dir);
#ifndef _WIN32
  ASSERT_EQ(cases.size(), 3u) << "the FIFO could not be made";
#endif
  for (const auto& c : cases) {
    mts::FileDescriptor fd;
    mts::FoundAtPath found = mts::FoundAtPath::kRegularFile;
    const mts::Status s = mts::openForReading(c.path, "Unable to open input file ", &fd, &found);
    EXPECT_FALSE(s.ok()) << c.path;
    EXPECT_STREQ(s.code, mts::kCodeOpen);
    EXPECT_EQ(s.error, "Unable to open input file " + c.path + ": it is " + c.kind + ", not a regular file");
    EXPECT_FALSE(fd);
    EXPECT_EQ(found, mts::FoundAtPath::kNotRegularFile) << c.path;
  }
}

TEST(OpenForReadingTest, MissingFileNamesTheSystemsReason) {
  mts::FileDescriptor fd;
  mts::FoundAtPath found = mts::FoundAtPath::kRegularFile;
  const mts::Status s = mts::openForReading("/nonexistent/x.wav", "Unable to open input file ", &fd, &found);
  EXPECT_EQ(s.error, "Unable to open input file /nonexistent/x.wav: No such file or directory");
  EXPECT_STREQ(s.code, mts::kCodeOpen);
  EXPECT_EQ(found, mts::FoundAtPath::kNothing);
}

// What an open says is at its path, opened or not, directly and through a
// held folder: a caller tells a missing file (read as silence) from one that
// must refuse the call by this alone.
TEST(OpenForReadingTest, SaysWhatIsAtThePathWhetherItOpensOrNot) {
  TempDir dir;
  mts_test::writeBytes(dir.file("a.wav"), {1, 2, 3});
  struct Case {
    std::string name;
    mts::FoundAtPath found;
    const char* reason;  // nullptr: it opens
  };
  std::vector<Case> cases = {
      {"a.wav", mts::FoundAtPath::kRegularFile, nullptr},
      {"gone.wav", mts::FoundAtPath::kNothing, "No such file or directory"},
  };
#ifndef _WIN32
  cases.push_back({"a.wav/x.wav", mts::FoundAtPath::kNothing, "Not a directory"});
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling.wav").c_str()), 0);
  cases.push_back({"dangling.wav", mts::FoundAtPath::kNothing, "No such file or directory"});
  // A socket does not open at all; what it is comes from the failed open.
  ASSERT_TRUE(mts_test::makeSocket(dir.file("socket.wav")));
  cases.push_back({"socket.wav", mts::FoundAtPath::kNotRegularFile, "No such device or address"});
#endif
  mts::FileDescriptor folder;
  ASSERT_TRUE(mts::openFolder(dir.path(), "", &folder).ok());
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    for (const bool held : {false, true}) {
      mts::FileDescriptor fd;
      mts::FoundAtPath found = c.found == mts::FoundAtPath::kNothing ? mts::FoundAtPath::kRegularFile
                                                                      : mts::FoundAtPath::kNothing;
      const mts::Status s = held ? mts::openForReadingAt(folder.get(), c.name, path, "Unable to open ", &fd, &found)
                                 : mts::openForReading(path, "Unable to open ", &fd, &found);
      EXPECT_EQ(found, c.found) << c.name << (held ? " (held folder)" : "");
      EXPECT_EQ(s.error, c.reason ? "Unable to open " + path + ": " + c.reason : "") << c.name;
      EXPECT_EQ(bool(fd), c.reason == nullptr) << c.name;
    }
  }
}

// Paths are UTF-8 on every system: names beyond ASCII are created, read,
// found and removed under the very name given.
TEST(PositionalIoTest, NamesBeyondAsciiAreTheNamesGiven) {
  TempDir dir;
  const std::string folder = dir.file("Gig \xc3\xbc \xe2\x80\x94 \xc3\xa9");  // "Gig ü — é"
  ASSERT_TRUE(mts_test::makeFolder(folder));
  const std::string path = folder + mts::kPathSeparator + "\xc3\xbc\xe6\xbc\xa2.wav";  // "ü漢.wav"
  mts::FileDescriptor out;
  ASSERT_TRUE(mts::createExclusive(path, &out).ok());
  ASSERT_TRUE(mts::writeAt(out.get(), "abc", 3, 0, path).ok());
  ASSERT_TRUE(mts::closeDescriptor(out, path).ok());
  EXPECT_EQ(mts_test::readBytes(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(mts::pathExists(path));
  mts::FileDescriptor in;
  ASSERT_TRUE(mts::openForReading(path, "", &in).ok());
  std::string reason;
  EXPECT_EQ(mts::descriptorSize(in.get(), &reason), 3);
  in = mts::FileDescriptor();
  EXPECT_TRUE(mts::removeFile(path));
  EXPECT_FALSE(mts::pathExists(path));
}

// A path of 300 bytes and more, of non-ASCII names, beyond Windows' old
// MAX_PATH of 260 characters: the I/O functions take it whole. (The engine's
// own path limits are the request checks'; this is the layer beneath them.)
TEST(PositionalIoTest, APathOfMoreThan300BytesOfNonAsciiNamesIsTakenWhole) {
  TempDir dir;
  const std::string name = "Aufnahme \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x80\x94 Probe";  // "Aufnahme äöü — Probe", 25 bytes
  std::string folder = dir.path();
  while (folder.size() < 300) {
    folder += mts::kPathSeparator + name;
    ASSERT_TRUE(mts_test::makeFolder(folder)) << folder.size() << " bytes";
  }
  const std::string path = folder + mts::kPathSeparator + "Spur \xc3\xa9.wav";  // "Spur é.wav"
  ASSERT_GT(path.size(), 300u);
  mts::FileDescriptor out;
  const mts::Status created = mts::createExclusive(path, &out);
  ASSERT_TRUE(created.ok()) << created.error;
  ASSERT_TRUE(mts::writeAt(out.get(), "xyz", 3, 5, path).ok());
  ASSERT_TRUE(mts::closeDescriptor(out, path).ok());
  EXPECT_TRUE(mts::pathExists(path));
  EXPECT_STREQ(mts::createExclusive(path, &out).code, mts::kCodeExists);
  mts::FileDescriptor in;
  ASSERT_TRUE(mts::openForReading(path, "", &in).ok());
  uint8_t bytes[16];
  size_t got = 0;
  ASSERT_TRUE(mts::readAt(in.get(), bytes, sizeof bytes, 0, path, &got).ok());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + got), (std::vector<uint8_t>{0, 0, 0, 0, 0, 'x', 'y', 'z'}));
  in = mts::FileDescriptor();
  EXPECT_TRUE(mts::removeFile(path));
  EXPECT_FALSE(mts::pathExists(path));
}

TEST(CreateExclusiveTest, RefusesAnExistingFileOrDanglingLink) {
  TempDir dir;
  mts_test::writeBytes(dir.file("a"), {1, 2, 3});
  std::vector<const char*> names = {"a"};
#ifndef _WIN32
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("link").c_str()), 0);
  names.push_back("link");
#endif
  for (const char* name : names) {
    mts::FileDescriptor fd;
    const mts::Status s = mts::createExclusive(dir.file(name), &fd);
    EXPECT_STREQ(s.code, mts::kCodeExists);
    EXPECT_EQ(s.error, "Refusing to overwrite existing file " + dir.file(name));
  }
  EXPECT_EQ(mts_test::readBytes(dir.file("a")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(mts::pathExists(dir.file("nowhere")));
}

// Fails every read that reaches byte 100 or later, as a card that fails there.
int64_t failFrom100(mts::NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason) {
  if (offset + byteCount > 100) {
    *reason = "Input/output error";
    return -1;
  }
  return mts::systemPread(fd, dst, byteCount, offset, reason);
}

TEST(ReadAtTest, ShortFileEndsAndFailedReadIsAnError) {
  TempDir dir;
  mts_test::writeBytes(dir.file("s.wav"), std::vector<uint8_t>(150, 7));
  mts::FileDescriptor fd;
  ASSERT_TRUE(mts::openForReading(dir.file("s.wav"), "", &fd).ok());
  uint8_t buffer[200];
  size_t got = 0;
  EXPECT_TRUE(mts::readAt(fd.get(), buffer, 200, 0, "s.wav", &got).ok());
  EXPECT_EQ(got, 150u);  // the file ends: not an error

  mts::setPreadForTesting(failFrom100);
  const mts::Status s = mts::readAt(fd.get(), buffer, 80, 40, "s.wav", &got);
  mts::setPreadForTesting(nullptr);
  EXPECT_STREQ(s.code, mts::kCodeRead);
  EXPECT_EQ(s.error, "Unable to read s.wav at byte 40: Input/output error");
}

// Every failure about one file says which as its path, the path the caller
// gave and the message names, so that no caller need read it out of the
// words: opens, creations, reads (failed or cut short) and writes.
TEST(FileFailureTest, NamesTheFileAsItsPath) {
  TempDir dir;
  const std::string file = dir.file("s.wav");
  mts_test::writeBytes(file, std::vector<uint8_t>(150, 7));
  mts::FileDescriptor readable;
  ASSERT_TRUE(mts::openForReading(file, "", &readable).ok());
  mts::HeldFolder folder{dir.path(), {}};
  ASSERT_TRUE(mts::openFolder(folder.path, "", &folder.fd).ok());
  uint8_t buffer[200];
  size_t got = 0;
  struct Case {
    const char* what;
    mts::Status status;
    const char* code;
    std::string path;
  };
  mts::FileDescriptor fd;
  const std::string inMissing = "none" + std::string(1, mts::kPathSeparator) + "c.wav";
  const std::vector<Case> cases = {
      {"a missing input", mts::openForReading(dir.file("gone.wav"), "Unable to open input file ", &fd),
       mts::kCodeOpen, dir.file("gone.wav")},
      {"a folder as input", mts::openForReading(dir.path(), "Unable to open input file ", &fd), mts::kCodeOpen,
       dir.path()},
      {"a missing folder", mts::openFolder(dir.file("none"), "Unable to open output folder ", &fd), mts::kCodeOpen,
       dir.file("none")},
      {"a missing file to write", mts::openForWriting(dir.file("gone.wav"), &fd), mts::kCodeOpen,
       dir.file("gone.wav")},
      {"an existing file to create", mts::createExclusive(file, &fd), mts::kCodeExists, file},
      {"a file in a missing folder", mts::createExclusiveIn(folder, inMissing, &fd), mts::kCodeOpen,
       dir.file(inMissing)},
      {"a file that ends early", mts::readExactlyAt(readable.get(), buffer, 200, 0, file), mts::kCodeRead, file},
      {"a write to a file open for reading", mts::writeAt(readable.get(), buffer, 10, 0, file), mts::kCodeWrite, file},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.status.code, c.code) << c.what;
    EXPECT_EQ(c.status.path, c.path) << c.what;
    EXPECT_NE(c.status.error.find(c.path), std::string::npos) << c.what << ": " << c.status.error;
  }
  mts::setPreadForTesting(failFrom100);
  const mts::Status failed = mts::readAt(readable.get(), buffer, 80, 40, file, &got);
  mts::setPreadForTesting(nullptr);
  EXPECT_STREQ(failed.code, mts::kCodeRead);
  EXPECT_EQ(failed.path, file);
}

#if defined(__linux__)
// What the page cache holds of a file on a device: nothing once it is
// dropped, the part read once it is read, and an empty range always.
TEST(InPageCacheTest, SaysWhichPartOfAFileTheCacheHolds) {
  TempDir dir;
  if (mts_test::inMemory(dir.path())) GTEST_SKIP() << "the temporary folder is in memory, where nothing is dropped";
  const std::string path = dir.file("data");
  constexpr size_t kBytes = 4 << 20;  // more pages than one window of mincore's
  mts_test::writeBytes(path, std::vector<uint8_t>(kBytes, 7));
  mts::FileDescriptor fd;
  ASSERT_TRUE(mts::openForReading(path, "", &fd).ok());
  std::vector<uint8_t> buf(kBytes);
  // cachestat where the kernel has it (6.5), mincore of a mapping where not.
  const struct {
    const char* name;
    mts::InPageCacheFunction ask;
  } probes[] = {{"the system's", mts::systemInPageCache}, {"mincore", mts::mappedInPageCache}};
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.name);
    ASSERT_TRUE(mts::readExactlyAt(fd.get(), buf.data(), kBytes, 0, path).ok());
    ASSERT_TRUE(probe.ask(fd.get(), 0, kBytes));
    ASSERT_EQ(::fdatasync(fd.get()), 0);
    ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
    ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM), 0);  // no read-ahead past what is read
    EXPECT_FALSE(probe.ask(fd.get(), 0, kBytes));
    ASSERT_TRUE(mts::readExactlyAt(fd.get(), buf.data(), kBytes / 2, 0, path).ok());
    EXPECT_TRUE(probe.ask(fd.get(), 0, kBytes / 2));
    EXPECT_TRUE(probe.ask(fd.get(), 100, 5000));
    EXPECT_TRUE(probe.ask(fd.get(), kBytes / 2 - 1, 1));
    EXPECT_FALSE(probe.ask(fd.get(), 0, kBytes));
    EXPECT_FALSE(probe.ask(fd.get(), kBytes / 2 - 1, 2));
    EXPECT_FALSE(probe.ask(fd.get(), kBytes / 2 + 4096, 1));
    ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_NORMAL), 0);
  }
  EXPECT_TRUE(mts::inPageCache(fd.get(), 5, 0));
}
#endif

TEST(NumberTextTest, SpellsNumbersAsJavaScriptDoes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{8.7, "8.7"}, {4294967304.0, "4294967304"}, {1e20, "100000000000000000000"}, {-1, "-1"},
               {0.1, "0.1"}, {1e300, "1e+300"}, {0.0 / 0.0, "NaN"}, {1.0 / 0.0, "Infinity"}};
  for (const auto& c : cases) EXPECT_EQ(mts::formatNumber(c.value), c.text) << c.text;
}

}  // namespace
