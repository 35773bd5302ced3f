// Positional I/O shared by both add-ons: what is refused before a read, how
// a failed read is reported, and the read seam the engine tests rely on.
#include "positional_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "extract_test_support.h"
#include "number_text.h"

namespace {

using mts_test::TempDir;

TEST(OpenForReadingTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("track.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {dir.path(), "a folder"}, {"/dev/zero", "a device"}};
  for (const auto& c : cases) {
    mts::FileDescriptor fd;
    const mts::Status s = mts::openForReading(c.path, "Unable to open input file ", &fd);
    EXPECT_FALSE(s.ok()) << c.path;
    EXPECT_STREQ(s.code, mts::kCodeOpen);
    EXPECT_EQ(s.error, "Unable to open input file " + c.path + ": it is " + c.kind + ", not a regular file");
    EXPECT_FALSE(fd);
  }
}

TEST(OpenForReadingTest, MissingFileNamesTheSystemsReason) {
  mts::FileDescriptor fd;
  const mts::Status s = mts::openForReading("/nonexistent/x.wav", "Unable to open input file ", &fd);
  EXPECT_EQ(s.error, "Unable to open input file /nonexistent/x.wav: No such file or directory");
  EXPECT_STREQ(s.code, mts::kCodeOpen);
}

TEST(CreateExclusiveTest, RefusesAnExistingFileOrDanglingLink) {
  TempDir dir;
  mts_test::writeBytes(dir.file("a"), {1, 2, 3});
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("link").c_str()), 0);
  for (const char* name : {"a", "link"}) {
    mts::FileDescriptor fd;
    const mts::Status s = mts::createExclusive(dir.file(name), &fd);
    EXPECT_STREQ(s.code, mts::kCodeExists);
    EXPECT_EQ(s.error, "Refusing to overwrite existing file " + dir.file(name));
  }
  EXPECT_EQ(mts_test::readBytes(dir.file("a")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);
}

// Fails every read that reaches byte 100 or later, as a card that fails there.
ssize_t failFrom100(int fd, void* dst, size_t byteCount, off_t offset) {
  if (offset + static_cast<off_t>(byteCount) > 100) {
    errno = EIO;
    return -1;
  }
  return pread(fd, dst, byteCount, offset);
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

TEST(NumberTextTest, SpellsNumbersAsJavaScriptDoes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{8.7, "8.7"}, {4294967304.0, "4294967304"}, {1e20, "100000000000000000000"}, {-1, "-1"},
               {0.1, "0.1"}, {1e300, "1e+300"}, {0.0 / 0.0, "NaN"}, {1.0 / 0.0, "Infinity"}};
  for (const auto& c : cases) EXPECT_EQ(mts::formatNumber(c.value), c.text) << c.text;
}

}  // namespace
