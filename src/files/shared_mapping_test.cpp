/*
 * Exercises one-byte compare-and-store through a shared mapping on real files, then checks the
 * result by reading the file back through its descriptor. The fixture makes a file of predictable
 * bytes in a temporary folder; a test lets a window change some of them and compares the file with
 * a copy in memory that took the same changes. The tests cover moving between windows, a file
 * truncated while mapped, and the SIGBUS handler being put back.
 */
#include "files/shared_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/posix_io.h"
#include "tests/test_support.h"

namespace quevis {
namespace {

// Files whose byte i holds i % 251, in a folder of their own.
class SharedFileWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::vector<uint8_t> Pattern(size_t size) const {
    std::vector<uint8_t> bytes(size);
    // 251 does not divide the page or window size, so a store aimed at the wrong window finds
    // another byte: offset 1048576 holds 149, while offset 0 holds 0.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
  }
  FileDescriptor Create(const std::vector<uint8_t>& bytes) {
    FileDescriptor file(posix::Open(path_, O_RDWR | O_CREAT | O_TRUNC, 0644));
    EXPECT_TRUE(file.valid());
    EXPECT_TRUE(posix::WriteFully(file.get(), bytes.data(), bytes.size()));
    return file;
  }
  std::vector<uint8_t> Contents(int fd) const {
    // The size is the file's own, so a file that grew or shrank gives a vector of another length
    // and fails the comparison.
    struct stat status;
    EXPECT_EQ(fstat(fd, &status), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
    EXPECT_EQ(posix::PreadFully(fd, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
  }

  test::TempFolder folder_{"quevis-mapping"};
  std::string path_ = folder_ / "USERS";
};

TEST_F(SharedFileWindowTest, StoresOnlyWhereTheByteIsTheOneExpected) {
  // 3 MB: stores in three windows, forward and back again.
  std::vector<uint8_t> expected = Pattern(3 * 1024 * 1024 + 123);
  FileDescriptor file = Create(expected);
  const struct {
    off_t offset;
    uint8_t expected;
    uint8_t value;
    StoreOutcome outcome;
  } cases[] = {
      {107, 107, 19, StoreOutcome::kStored},
      {507, 6, 99, StoreOutcome::kLeftAlone},  // 507 holds 5
      {1024 * 1024 - 1, (1024 * 1024 - 1) % 251, 0, StoreOutcome::kStored},
      {1024 * 1024, (1024 * 1024) % 251, 1, StoreOutcome::kStored},
      {3 * 1024 * 1024 + 122, (3 * 1024 * 1024 + 122) % 251, 7,
       StoreOutcome::kStored},                // the last byte
      {200, 200, 20, StoreOutcome::kStored},  // back to the first window
      {-1, 0, 0, StoreOutcome::kMappingFailed},
  };
  {
    SharedFileWindow window(file.get());
    // The rows share one window and depend on their order, since each offset outside the mapped
    // megabyte makes it move. The row at -1 is refused before anything is mapped.
    for (const auto& c : cases) {
      uint8_t found = 0;
      EXPECT_EQ(window.CompareAndStore(c.offset, c.expected, c.value, &found),
                c.outcome)
          << c.offset;
      if (c.outcome == StoreOutcome::kStored) {
        EXPECT_EQ(found, c.expected);
        expected[static_cast<size_t>(c.offset)] = c.value;
      } else if (c.outcome == StoreOutcome::kLeftAlone) {
        EXPECT_EQ(found, expected[static_cast<size_t>(c.offset)]);
      }
    }
  }
  EXPECT_EQ(Contents(file.get()), expected);
}

TEST_F(SharedFileWindowTest, AFileCutShortIsNeitherWrittenPastItsEndNorGrown) {
  const std::vector<uint8_t> bytes = Pattern(64 * 1024);
  FileDescriptor file = Create(bytes);
  SharedFileWindow window(file.get());
  uint8_t found = 0;
  // The window is mapped, then the file loses all but its first two pages.
  ASSERT_EQ(window.CompareAndStore(10, 10, 1, &found), StoreOutcome::kStored);
  ASSERT_EQ(ftruncate(file.get(), 8192), 0);
  // These offsets all lie in the megabyte already mapped, so no new mapping hides the truncation.
  // 8192 is the first byte of the first lost page; 200 * 1024 was past the end from the start,
  // hence the modulo on the index into bytes.
  for (off_t offset :
       {off_t{8192}, off_t{12345}, off_t{64 * 1024 - 1}, off_t{200 * 1024}}) {
    EXPECT_EQ(
        window.CompareAndStore(offset, bytes[offset % bytes.size()], 2, &found),
        StoreOutcome::kPastTheEnd)
        << offset;
  }
  // What the file still has takes changes as before.
  EXPECT_EQ(window.CompareAndStore(8191, 8191 % 251, 3, &found),
            StoreOutcome::kStored);
  std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 8192);
  expected[10] = 1;
  expected[8191] = 3;
  EXPECT_EQ(Contents(file.get()), expected);
}

// Outside a store, SIGBUS is left to whatever handled it before.
TEST_F(SharedFileWindowTest, GivesSigbusBackWhenItGoes) {
  struct sigaction before {};
  // A null new action makes sigaction report the current handler without changing it.
  sigaction(SIGBUS, nullptr, &before);
  FileDescriptor file = Create(Pattern(4096));
  {
    SharedFileWindow window(file.get());
    struct sigaction during {};
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace quevis
