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

// Files committed together: both replaced, a folder they share known as
// one though each has its own descriptor of it; a failure names the file
// to blame, leaves the files before it in place and its own target as it
// was, and no new file behind.
TEST_F(ReplacementFileTest, FilesCommittedTogetherAreReplacedInTurn) {
  ASSERT_EQ(mkdir((folder_ / "other").c_str(), 0755), 0);
  const struct {
    const char* second;
    bool second_is_a_folder;  // its rename fails
    bool shares_the_folder;
  } cases[] = {
      {"BLTG", false, true},
      {"other/BLTG", false, false},
      {"BLTG", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.second) +
                 (c.second_is_a_folder ? " a folder" : ""));
    std::filesystem::remove_all(folder_ / "BLTG");
    std::filesystem::remove_all(folder_ / "other/BLTG");
    WriteFileBytes(folder_ / "BLT", "old plain");
    if (c.second_is_a_folder) {
      ASSERT_EQ(mkdir((folder_ / c.second).c_str(), 0755), 0);
    } else {
      WriteFileBytes(folder_ / c.second, "old colour");
    }
    PathInFolder plain_target = Resolved("BLT");
    PathInFolder colour_target = Resolved(c.second);
    ReplacementFile plain(plain_target, nullptr);
    ReplacementFile colour(colour_target, nullptr);
    ASSERT_FALSE(plain.Create());
    ASSERT_FALSE(colour.Create());
    ASSERT_TRUE(posix::WriteFully(plain.fd(), "new plain", 9));
    ASSERT_TRUE(posix::WriteFully(colour.fd(), "new colour", 10));
    EXPECT_EQ(plain.SharesFolderWith(colour), c.shares_the_folder);
    size_t failed = 99;
    ReplaceFailure failure = CommitTogether({&plain, &colour}, &failed);
    EXPECT_EQ(ReadFileBytes(folder_ / "BLT"), "new plain");
    if (c.second_is_a_folder) {
      EXPECT_TRUE(failure);
      EXPECT_EQ(failed, 1u);
      EXPECT_EQ(failure.path, folder_ / c.second);
    } else {
      EXPECT_FALSE(failure) << failure.path;
      EXPECT_EQ(ReadFileBytes(folder_ / c.second), "new colour");
    }
    EXPECT_EQ(NamesOf(ReadFolder(folder_.path())),
              c.shares_the_folder ? "BLT BLTG other" : "BLT other");
    if (!c.shares_the_folder) {
      EXPECT_EQ(NamesOf(ReadFolder(folder_ / "other")), "BLTG");
    }
  }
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

// A name too long to take ".tmp-XXXXXX" gets a shorter stem that still
// tells it from a name that starts alike, and what a killed run left under
// that stem is found and swept; the other name's is not.
TEST_F(ReplacementFileTest, ALongNamesNewFilesFitAndAreSwept) {
  const std::string name(250, 'N');
  const std::string alike = name + "G";
  const std::string stem = TemporaryNameStem(name, 255);
  EXPECT_LE(stem.size() + 11, 255u);
  EXPECT_NE(stem, TemporaryNameStem(alike, 255));
  EXPECT_EQ(TemporaryNameStem("USERS", 255), "USERS");
  WriteFileBytes(folder_ / (stem + ".tmp-abc123"), "left by a killed run");
  const std::string other = TemporaryNameStem(alike, 255) + ".tmp-abc123";
  WriteFileBytes(folder_ / other, "another file's");
  PathInFolder target = Resolved(name);
  RemoveLeftNewFiles(target);
  EXPECT_EQ(NamesOf(ReadFolder(folder_.path())), other);
  EXPECT_FALSE(ReplaceFileWith(target, nullptr, "first"));
  EXPECT_FALSE(ReplaceFileWith(target, nullptr, "second"));
  EXPECT_EQ(ReadFileBytes(folder_ / name), "second");
}

}  // namespace
}  // namespace quevis
