#include "files/replacement_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/safe_path.h"
#include "tests/test_support.h"

namespace quevis {
namespace {

using test::NamesOf;
using test::ReadFileBytes;
using test::ReadFolder;
using test::TempFolder;
using test::WriteFileBytes;

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  PathInFolder Resolved(const std::string& name) {
    ResolvedPath resolved = ResolvePath(folder_ / name);
    EXPECT_FALSE(resolved.refusal) << resolved.refusal.reason;
    return std::move(resolved.path);
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  TempFolder folder_{"quevis-replacement"};
};

TEST_F(ReplacementFileTest, ReplacesTheFileWholeAndKeepsItsPermissionBits) {
  for (mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    WriteFileBytes(folder_ / "BLT", "old bytes");
    ASSERT_EQ(chmod((folder_ / "BLT").c_str(), mode), 0);
    struct stat old;
    ASSERT_EQ(stat((folder_ / "BLT").c_str(), &old), 0);
    PathInFolder target = Resolved("BLT");
    ReplaceFailure failure = ReplaceFileWith(target, &old, "new bytes");
    EXPECT_FALSE(failure) << failure.path;
    EXPECT_EQ(ReadFileBytes(folder_ / "BLT"), "new bytes");
    EXPECT_EQ(ModeOf(folder_ / "BLT"), mode);
    EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), "BLT");
  }
}

// How many of this process's descriptors stand for the file (device and
// inode) of status.
int DescriptorsFor(const struct stat& status) {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat open;
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fstat(fd, &open) == 0 && open.st_dev == status.st_dev &&
        open.st_ino == status.st_ino) {
      ++count;
    }
  }
  return count;
}

// The file replaced has no name once the new one is in place, but its
// blocks are freed only when the replacement goes (at the end of a run),
// not inside the rename.
TEST_F(ReplacementFileTest, TheFileReplacedIsHeldUntilTheReplacementGoes) {
  WriteFileBytes(folder_ / "USERS.BAK", "old backup");
  struct stat old;
  ASSERT_EQ(stat((folder_ / "USERS.BAK").c_str(), &old), 0);
  PathInFolder target = Resolved("USERS.BAK");
  {
    ReplacementFile copy(target, &old);
    ASSERT_FALSE(copy.Create());
    ASSERT_TRUE(posix::WriteFully(copy.fd(), "new", 3));
    ASSERT_FALSE(copy.Commit());
    EXPECT_EQ(ReadFileBytes(folder_ / "USERS.BAK"), "new");
    EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), "USERS.BAK");
    EXPECT_EQ(DescriptorsFor(old), 1);
  }
  EXPECT_EQ(DescriptorsFor(old), 0);
}

TEST_F(ReplacementFileTest, ANewFileGetsTheUsualModeLessTheUmask) {
  const mode_t old_mask = umask(027);
  PathInFolder target = Resolved("BLTG");
  ReplaceFailure failure = ReplaceFileWith(target, nullptr, "colour");
  umask(old_mask);
  EXPECT_FALSE(failure) << failure.path;
  EXPECT_EQ(ReadFileBytes(folder_ / "BLTG"), "colour");
  EXPECT_EQ(ModeOf(folder_ / "BLTG"), 0640u);
}

// Before it is committed, the new file is nowhere a reader of the folder
// would find it in place of the target, and abandoning it leaves nothing.
TEST_F(ReplacementFileTest, AnAbandonedReplacementLeavesTheFolderAsItWas) {
  WriteFileBytes(folder_ / "USERS.BAK", "previous backup");
  PathInFolder target = Resolved("USERS.BAK");
  {
    ReplacementFile replacement(target, nullptr);
    ASSERT_FALSE(replacement.Create());
    ASSERT_TRUE(posix::WriteFully(replacement.fd(), "half", 4));
    if (replacement.unnamed()) {
      EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), "USERS.BAK");
    }
    EXPECT_EQ(ReadFileBytes(folder_ / "USERS.BAK"), "previous backup");
  }
  EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), "USERS.BAK");
  EXPECT_EQ(ReadFileBytes(folder_ / "USERS.BAK"), "previous backup");
}

// A folder where the file should be cannot be replaced: the commit fails,
// names the target, and takes its new file away again.
TEST_F(ReplacementFileTest, AFailedRenameLeavesTheTargetAndNoNewFile) {
  ASSERT_EQ(mkdir((folder_ / "BLT").c_str(), 0755), 0);
  WriteFileBytes(folder_ / "BLT/inside", "x");
  PathInFolder target = Resolved("BLT");
  ReplaceFailure failure = ReplaceFileWith(target, nullptr, "bulletin");
  EXPECT_TRUE(failure);
  EXPECT_EQ(failure.path, folder_ / "BLT");
  EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), "BLT");
  EXPECT_EQ(ReadFileBytes(folder_ / "BLT/inside"), "x");
}

// The rename happens in the folder that was resolved, even when its name
// has since been made a link to somewhere else.
TEST_F(ReplacementFileTest, TheFolderOpenedOnceIsTheOneWrittenTo) {
  ASSERT_EQ(mkdir((folder_ / "bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder_ / "elsewhere").c_str(), 0755), 0);
  WriteFileBytes(folder_ / "elsewhere/BLT", "not to be touched");
  PathInFolder target = Resolved("bbs/BLT");
  ASSERT_EQ(rename((folder_ / "bbs").c_str(), (folder_ / "moved").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (folder_ / "bbs").c_str()), 0);
  EXPECT_FALSE(ReplaceFileWith(target, nullptr, "bulletin"));
  EXPECT_EQ(ReadFileBytes(folder_ / "moved/BLT"), "bulletin");
  EXPECT_EQ(ReadFileBytes(folder_ / "elsewhere/BLT"), "not to be touched");
}

// A link planted at the final name after the lookup is replaced itself; the
// file it points to is never written.
TEST_F(ReplacementFileTest, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
  WriteFileBytes(folder_ / "secret", "root only");
  PathInFolder target = Resolved("BLT");
  ASSERT_EQ(symlink("secret", (folder_ / "BLT").c_str()), 0);
  EXPECT_FALSE(ReplaceFileWith(target, nullptr, "bulletin"));
  struct stat status;
  ASSERT_EQ(lstat((folder_ / "BLT").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(ReadFileBytes(folder_ / "BLT"), "bulletin");
  EXPECT_EQ(ReadFileBytes(folder_ / "secret"), "root only");
}

}  // namespace
}  // namespace quevis
