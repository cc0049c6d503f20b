#include "files/posix_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

TEST(IoErrorNumberTest, ErrnoToProgramNumbers) {
  const struct {
    int errno_value;
    IoDirection direction;
    int number;
  } cases[] = {
      {ENOENT, IoDirection::kOther, 2},
      {ENOTDIR, IoDirection::kOther, 3},
      {EMFILE, IoDirection::kOther, 4},
      {ENFILE, IoDirection::kOther, 4},
      {EACCES, IoDirection::kOther, 5},
      {EPERM, IoDirection::kOther, 5},
      {EISDIR, IoDirection::kRead, 5},
      {EROFS, IoDirection::kWrite, 150},
      {ENOSPC, IoDirection::kWrite, 101},
      {EIO, IoDirection::kRead, 100},
      {EIO, IoDirection::kWrite, 101},
      {EIO, IoDirection::kOther, 100},
      // A lost errno is still a failure.
      {0, IoDirection::kRead, 100},
      {0, IoDirection::kWrite, 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorNumber(c.errno_value, c.direction), c.number)
        << "errno " << c.errno_value;
  }
}

TEST(ThrowIoErrorTest, CarriesNumberLocationAndDetail) {
  try {
    ThrowIoError(ENOSPC, IoDirection::kWrite, "WriteUserRecord 7", "USERS");
    FAIL() << "no throw";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 101);
    EXPECT_EQ(error.location(), "WriteUserRecord 7");
    EXPECT_EQ(error.detail(), "USERS: No space left on device");
  }
}

TEST(ThrowIoErrorTest, ALostErrnoStillEndsWithAFailure) {
  for (IoDirection direction : {IoDirection::kRead, IoDirection::kWrite}) {
    try {
      ThrowIoError(0, direction, "WriteBulletins BLT3", "BLT3");
      FAIL() << "no throw";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), direction == IoDirection::kWrite ? 101 : 100);
    }
  }
}

TEST(PosixTest, ReadsAndWritesWholeBuffersAtOffsets) {
  test::TempFolder folder("quevis-posix");
  std::string name = folder / "file-XXXXXX";
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  FileDescriptor file(fd);
  const std::string text = "0123456789";
  ASSERT_TRUE(posix::PwriteFully(file.get(), text.data(), text.size(), 5));
  char back[16] = {};
  EXPECT_EQ(posix::PreadFully(file.get(), back, sizeof back, 5), 10);
  EXPECT_EQ(std::string(back, 10), text);
  EXPECT_EQ(posix::PreadFully(file.get(), back, 4, 100), 0);
  EXPECT_EQ(file.Close(), 0);
}

TEST(PosixTest, ParentFolder) {
  EXPECT_EQ(posix::ParentFolder("USERS"), ".");
  EXPECT_EQ(posix::ParentFolder("/USERS"), "/");
  EXPECT_EQ(posix::ParentFolder("bbs/data/USERS"), "bbs/data");
}

}  // namespace
}  // namespace quevis
