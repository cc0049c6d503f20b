#include "files/posix_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/io_errors.h"
#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

TEST(IoErrorNumberTest, ErrnoToProgramNumbers) {
  // EIO is listed under each direction because the direction decides its number: 101 for a write,
  // 100 for a read or kOther.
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
  // mkstemp replaces the six X's in place, so it needs the string's writable data; it opens the
  // file for both reading and writing.
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  FileDescriptor file(fd);
  const std::string text = "0123456789";
  // Writing ten bytes at offset 5 ends the file at 15, so the 16-byte read below stops at 10, and
  // a read at 100 gives 0 rather than an error.
  ASSERT_TRUE(posix::PwriteFully(file.get(), text.data(), text.size(), 5));
  char back[16] = {};
  EXPECT_EQ(posix::PreadFully(file.get(), back, sizeof back, 5), 10);
  EXPECT_EQ(std::string(back, 10), text);
  EXPECT_EQ(posix::PreadFully(file.get(), back, 4, 100), 0);
  EXPECT_EQ(file.Close(), 0);
}

// A writer cuts the file under the mapping: a store to a page it cut away
// reaches no file and kills nothing, the stores below the cut stay, one
// into the last page past the cut reaches no file, the file is never made
// longer, and SIGBUS is the handler's before once the mapping goes.
int bus_errors_seen = 0;
void CountBusError(int) { ++bus_errors_seen; }

TEST(SharedMappingTest, AStoreToAPageCutAwayReachesNoFile) {
  test::TempFolder folder("quevis-posix");
  const std::string name = folder / "mapped";
  FileDescriptor file(posix::Open(name, O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(file.valid());
  const off_t page = sysconf(_SC_PAGESIZE);
  const std::string zeros(static_cast<size_t>(3 * page), '\0');
  ASSERT_TRUE(posix::PwriteFully(file.get(), zeros.data(), zeros.size(), 0));
  struct sigaction counting {};
  counting.sa_handler = CountBusError;
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGBUS, &counting, &before), 0);
  {
    posix::SharedMapping mapping;
    // From part way into the first page, as a block starts at a record.
    ASSERT_TRUE(
        mapping.Map(file.get(), 400, static_cast<size_t>(3 * page - 400)));
    EXPECT_TRUE(mapping.StoreByte(507, 'a'));
    ASSERT_EQ(ftruncate(file.get(), page + 10), 0);
    EXPECT_TRUE(mapping.StoreByte(page + 5, 'b')) << "below the cut";
    EXPECT_TRUE(mapping.StoreByte(page + 20, 'c'))
        << "the last page: no fault, and no file past the cut";
    EXPECT_FALSE(mapping.StoreByte(2 * page + 5, 'd')) << "a page cut away";
    EXPECT_FALSE(mapping.StoreByte(2 * page + 6, 'e'))
        << "the page put in the cut one's place is no file's either";
  }
  struct sigaction after;
  ASSERT_EQ(sigaction(SIGBUS, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, CountBusError);
  EXPECT_EQ(bus_errors_seen, 0);
  std::string expected(static_cast<size_t>(page + 10), '\0');
  expected[507] = 'a';
  expected[static_cast<size_t>(page + 5)] = 'b';
  std::string back(static_cast<size_t>(3 * page), '\0');
  ASSERT_EQ(posix::PreadFully(file.get(), back.data(), back.size(), 0),
            page + 10);
  back.resize(static_cast<size_t>(page + 10));
  EXPECT_TRUE(back == expected);
}

// Reads through the mapping see the file's bytes, including a writer's
// made after the mapping; a page cut away reads as zeros and the mapping is
// no longer whole. The last page's bytes past the cut read as zeros with no
// fault, which only the file's size can tell.
TEST(SharedMappingTest, AReadOfAPageCutAwaySeesZerosAndSaysSo) {
  test::TempFolder folder("quevis-posix");
  FileDescriptor file(posix::Open(folder / "mapped", O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(file.valid());
  const off_t page = sysconf(_SC_PAGESIZE);
  const std::string bytes(static_cast<size_t>(3 * page), 'x');
  ASSERT_TRUE(posix::PwriteFully(file.get(), bytes.data(), bytes.size(), 0));
  posix::SharedMapping mapping;
  ASSERT_TRUE(
      mapping.Map(file.get(), 400, static_cast<size_t>(3 * page - 400)));
  ASSERT_TRUE(posix::PwriteFully(file.get(), "w", 1, page + 5));
  ASSERT_EQ(ftruncate(file.get(), page + 10), 0);
  const struct {
    off_t offset;
    uint8_t seen;
    bool whole_after;
  } reads[] = {
      {400, 'x', true},
      {page + 5, 'w', true},     // a writer's byte, through the page cache
      {page + 20, 0, true},      // the last page, past the cut
      {2 * page + 5, 0, false},  // a page cut away
      {page + 9, 'x', false},    // once not whole, never whole again
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.offset);
    EXPECT_EQ(*mapping.BytesAt(read.offset), read.seen);
    EXPECT_EQ(mapping.whole(), read.whole_after);
  }
}

// The dirty bytes /proc/self/smaps counts for the mapping that starts at
// address, or -1 when it is not found.
long DirtyBytesOfMapping(const void* address) {
  char start[32];
  std::snprintf(
      start, sizeof start, "%lx-",
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  const std::string smaps = test::ReadFileBytes("/proc/self/smaps");
  size_t at = smaps.find(std::string("\n") + start);
  if (at == std::string::npos) return -1;
  long dirty = 0;
  for (size_t line = smaps.find('\n', at + 1); line != std::string::npos;
       line = smaps.find('\n', line + 1)) {
    const std::string_view rest = std::string_view(smaps).substr(line + 1);
    // The next mapping's line starts with its address range.
    if (rest.empty() || rest.find(':') > rest.find(' ')) break;
    for (const char* key : {"Shared_Dirty:", "Private_Dirty:"}) {
      if (rest.starts_with(key)) {
        dirty += std::atol(rest.data() + std::strlen(key)) * 1024;
      }
    }
  }
  return dirty;
}

// PrepareStores makes dirty exactly the pages its bytes touch, from part way
// into the first to part way into the last, and changes no byte; a range
// past the file's end is left to the stores, and raises nothing.
TEST(SharedMappingTest, PrepareStoresMakesDirtyOnlyThePagesOfItsBytes) {
  test::TempFolder folder("quevis-posix");
  FileDescriptor file(posix::Open(folder / "mapped", O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(file.valid());
  const off_t page = sysconf(_SC_PAGESIZE);
  std::string bytes(static_cast<size_t>(5 * page), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  ASSERT_TRUE(posix::PwriteFully(file.get(), bytes.data(), bytes.size(), 0));
  ASSERT_EQ(posix::Fsync(file.get()), 0);
  posix::SharedMapping mapping;
  ASSERT_TRUE(
      mapping.Map(file.get(), 400, static_cast<size_t>(5 * page - 400)));
  const uint8_t* first_page = mapping.BytesAt(400) - 400;
  ASSERT_EQ(DirtyBytesOfMapping(first_page), 0);
  // From page 1 part way to page 2 part way: those two pages.
  mapping.PrepareStores(page + 107, static_cast<size_t>(page));
  const long dirty = DirtyBytesOfMapping(first_page);
  if (dirty == 0) GTEST_SKIP() << "this kernel takes no write faults ahead";
  EXPECT_EQ(dirty, 2 * page);
  ASSERT_EQ(ftruncate(file.get(), 3 * page), 0);
  mapping.PrepareStores(3 * page + 1, static_cast<size_t>(page));
  EXPECT_TRUE(mapping.whole());
  std::string back(bytes.size(), '\0');
  ASSERT_EQ(posix::PreadFully(file.get(), back.data(), back.size(), 0),
            3 * page);
  back.resize(static_cast<size_t>(3 * page));
  EXPECT_TRUE(back == bytes.substr(0, back.size()));
}

// From the start the copy may be a clone; from part way it must not be,
// as a clone takes the whole file. Either way both end at their end.
TEST(PosixTest, CopyToEndCopiesFromThePositionOn) {
  test::TempFolder folder("quevis-posix");
  std::string bytes(300000, '\0');
  // The pattern repeats every 256 bytes, so a copy shifted by 4096 would show only in its length,
  // while one shifted by 1234 also shows in its bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  for (off_t start : {off_t{0}, off_t{4096}, off_t{1234}}) {
    SCOPED_TRACE(start);
    test::WriteFileBytes(folder / "in", bytes);
    FileDescriptor in(posix::Open(folder / "in", O_RDONLY));
    // The passes share one output name, so O_TRUNC is needed: from 4096 only 295904 bytes are
    // copied, and the first pass's 300000 would leave a tail.
    FileDescriptor out(
        posix::Open(folder / "out", O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(in.valid() && out.valid());
    ASSERT_EQ(lseek(in.get(), start, SEEK_SET), start);
    EXPECT_EQ(posix::CopyToEnd(in.get(), out.get()), posix::CopyFailure::kNone);
    const off_t left = static_cast<off_t>(bytes.size()) - start;
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), static_cast<off_t>(bytes.size()));
    EXPECT_EQ(lseek(out.get(), 0, SEEK_CUR), left);
    ASSERT_EQ(out.Close(), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(test::ReadFileBytes(folder / "out") ==
                bytes.substr(static_cast<size_t>(start)));
  }
}

// A file with holes: each piece of data written where it stands, then the
// size set. Compared whole: the copy reads as the original, holes as zeros.
struct SparseLayout {
  const char* name;
  std::vector<std::pair<off_t, size_t>> pieces;  // offset, length
  off_t size;
  off_t start;  // where the copy starts
};

TEST(PosixTest, CopyToEndLeavesHolesUnwritten) {
  constexpr off_t kMiB = 1024 * 1024;
  const SparseLayout layouts[] = {
      {"data at the start, a hole to the end", {{0, 4096 * 3}}, 16 * kMiB, 0},
      {"a hole first, data part way and at the very end",
       {{5 * kMiB + 123, 7000}, {16 * kMiB - 400, 400}},
       16 * kMiB,
       0},
      {"three pieces and holes between",
       {{0, 400}, {5 * kMiB, 3 * kMiB}, {12 * kMiB + 1, 1}},
       16 * kMiB,
       0},
      {"from a place inside a hole",
       {{0, 800}, {10 * kMiB, 800}},
       16 * kMiB,
       2 * kMiB + 400},
      {"a hole and nothing else", {}, 16 * kMiB, 0},
  };
  test::TempFolder folder("quevis-posix");
  for (const SparseLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string in_path = folder / "in";
    const std::string out_path = folder / "out";
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    FileDescriptor in(posix::Open(in_path, O_RDWR | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(in.valid());
    for (const auto& [offset, length] : layout.pieces) {
      std::string bytes(length, '\0');
      for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(1 + (offset + i) % 251);
      }
      ASSERT_TRUE(posix::PwriteFully(in.get(), bytes.data(), length, offset));
    }
    ASSERT_EQ(ftruncate(in.get(), layout.size), 0);
    ASSERT_EQ(posix::Fsync(in.get()), 0);
    struct stat in_status;
    ASSERT_EQ(posix::Fstat(in.get(), &in_status), 0);
    if (in_status.st_blocks * 512 >= layout.size) {
      GTEST_SKIP() << "this file system makes no holes";
    }

    FileDescriptor out(
        posix::Open(out_path, O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(lseek(in.get(), layout.start, SEEK_SET), layout.start);
    EXPECT_EQ(posix::CopyToEnd(in.get(), out.get()), posix::CopyFailure::kNone);
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), layout.size);
    EXPECT_EQ(lseek(out.get(), 0, SEEK_CUR), layout.size - layout.start);
    ASSERT_EQ(posix::Fsync(out.get()), 0);
    struct stat out_status;
    ASSERT_EQ(posix::Fstat(out.get(), &out_status), 0);
    ASSERT_EQ(out.Close(), 0);
    EXPECT_EQ(out_status.st_size, layout.size - layout.start);
    // The copy's blocks are about the original's: a block or two more where
    // a piece straddles a block boundary, never the holes.
    EXPECT_LE(out_status.st_blocks, in_status.st_blocks + 16);
    const std::string original = test::ReadFileBytes(in_path);
    EXPECT_TRUE(test::ReadFileBytes(out_path) ==
                original.substr(static_cast<size_t>(layout.start)));
  }
}

// One case for each branch: no slash, a slash only at the start, and a cut at the last slash.
TEST(PosixTest, ParentFolder) {
  EXPECT_EQ(posix::ParentFolder("USERS"), ".");
  EXPECT_EQ(posix::ParentFolder("/USERS"), "/");
  EXPECT_EQ(posix::ParentFolder("bbs/data/USERS"), "bbs/data");
}

}  // namespace
}  // namespace quevis
