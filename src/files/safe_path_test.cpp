#include "files/safe_path.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/accounts.h"
#include "tests/test_support.h"

namespace quevis {
namespace {

using test::TempFolder;
using test::WriteFileBytes;

constexpr uid_t kOtherUser = 65534;

// A symbolic link at path to text, owned by owner.
bool PlantLink(const std::string& text, const std::string& path, uid_t owner) {
  if (symlink(text.c_str(), path.c_str()) != 0) return false;
  return owner == geteuid() || lchown(path.c_str(), owner, owner) == 0;
}

// What the final name's folder is, by the inode of the folder descriptor.
ino_t FolderInode(const PathInFolder& path) {
  struct stat status;
  if (fstat(path.folder.get(), &status) != 0) return 0;
  return status.st_ino;
}

ino_t InodeOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_ino;
}

class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(mkdir((folder_ / "bbs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder_ / "private").c_str(), 0700), 0);
    WriteFileBytes(folder_ / "bbs/USERS", "users");
    WriteFileBytes(folder_ / "private/secret", "secret");
  }
  // Links owned by another user need root to make.
  void PlantOrSkip(const std::string& text, const std::string& path,
                   uid_t owner) {
    if (!PlantLink(text, path, owner)) {
      GTEST_SKIP() << "cannot give a link to user " << owner;
    }
  }
  TempFolder folder_{"quevis-safe-path"};
};

TEST_F(SafePathTest, LinksOfTheRunnerOrRootAreFollowedOthersRefused) {
  struct Case {
    const char* link;    // made in the test folder
    const char* text;    // what it points to, from the test folder
    bool foreign;        // owned by another user
    const char* lookup;  // resolved, from the test folder
    int refusal;         // errno of the refusal, 0 for none
    const char* folder;  // where the final name is found
    const char* name;
  };
  const Case cases[] = {
      // Plain paths, no links.
      {nullptr, nullptr, false, "bbs/USERS", 0, "bbs", "USERS"},
      {nullptr, nullptr, false, "bbs/NEW", 0, "bbs", "NEW"},
      {nullptr, nullptr, false, "bbs/./USERS", 0, "bbs", "USERS"},
      {nullptr, nullptr, false, "missing/USERS", ENOENT, nullptr, nullptr},
      {nullptr, nullptr, false, "bbs/USERS/x", ENOTDIR, nullptr, nullptr},
      {nullptr, nullptr, false, "bbs/", EISDIR, nullptr, nullptr},
      // The runner's own links, at the final name and in a folder.
      {"bbs/mine", "../private/secret", false, "bbs/mine", 0, "private",
       "secret"},
      {"linked", "bbs", false, "linked/USERS", 0, "bbs", "USERS"},
      {"bbs/dangling", "../private/none", false, "bbs/dangling", 0, "private",
       "none"},
      // Another user's links, anywhere in the path.
      {"bbs/planted", "../private/secret", true, "bbs/planted", EACCES, nullptr,
       nullptr},
      {"bbs/into", "../private", true, "bbs/into/secret", EACCES, nullptr,
       nullptr},
      {"bbs/nowhere", "../private/new", true, "bbs/nowhere", EACCES, nullptr,
       nullptr},
      // A loop ends.
      {"bbs/loop", "loop", false, "bbs/loop", ELOOP, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookup);
    if (c.link != nullptr) {
      PlantOrSkip(c.text, folder_ / c.link, c.foreign ? kOtherUser : geteuid());
      if (IsSkipped()) return;
    }
    ResolvedPath resolved = ResolvePath(folder_ / c.lookup);
    EXPECT_EQ(resolved.refusal.errno_value, c.refusal)
        << resolved.refusal.reason;
    if (c.refusal != 0) {
      EXPECT_NE(resolved.refusal.reason.find(folder_ / c.lookup),
                std::string::npos)
          << resolved.refusal.reason;
      continue;
    }
    EXPECT_EQ(FolderInode(resolved.path), InodeOf(folder_ / c.folder));
    EXPECT_EQ(resolved.path.name, c.name);
    EXPECT_EQ(resolved.path.shown_path, folder_ / c.lookup);
  }
}

TEST_F(SafePathTest, ARefusedLinkIsNamedWithItsOwner) {
  PlantOrSkip("../private", folder_ / "bbs/into", kOtherUser);
  if (IsSkipped()) return;
  ResolvedPath resolved = ResolvePath(folder_ / "bbs/into/secret");
  EXPECT_EQ(resolved.refusal.reason,
            folder_ / "bbs/into/secret" + ": " + folder_ / "bbs/into" +
                " is a symbolic link owned by nobody (uid 65534), not by " +
                (geteuid() == 0 ? std::string("root (uid 0)")
                                : "this run's account " +
                                      AccountText(geteuid()) + " or root") +
                ", so it is not followed");
}

// A link of the runner's or root's is followed only where no other account
// could have renamed it there: its folder is the runner's or root's, and
// writable by no one else or sticky.
TEST_F(SafePathTest, ALinkIsFollowedOnlyInAFolderNoOtherAccountCanWrite) {
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool followed;
  } cases[] = {
      {"the runner's, 0755", 0755, geteuid(), true},
      {"the runner's, group-writable", 0775, geteuid(), false},
      {"the runner's, world-writable", 0777, geteuid(), false},
      {"world-writable but sticky", 01777, geteuid(), true},
      {"another account's, 0755", 0755, kOtherUser, false},
      // Its owner may rename anything in it, sticky or not.
      {"another account's, sticky", 01777, kOtherUser, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string links = folder_ / "links";
    std::filesystem::remove_all(links);
    ASSERT_EQ(mkdir(links.c_str(), 0700), 0);
    ASSERT_TRUE(PlantLink("../bbs/USERS", links + "/USERS", geteuid()));
    if (c.owner != geteuid() && chown(links.c_str(), c.owner, c.owner) != 0) {
      GTEST_SKIP() << "cannot give a folder to user " << c.owner;
    }
    ASSERT_EQ(chmod(links.c_str(), c.mode), 0);
    ResolvedPath resolved = ResolvePath(links + "/USERS");
    if (c.followed) {
      EXPECT_FALSE(resolved.refusal) << resolved.refusal.reason;
      EXPECT_EQ(resolved.path.name, "USERS");
      EXPECT_EQ(FolderInode(resolved.path), InodeOf(folder_ / "bbs"));
    } else {
      EXPECT_EQ(resolved.refusal.errno_value, EACCES);
      EXPECT_TRUE(resolved.refusal.foreign_link);
      EXPECT_NE(resolved.refusal.reason.find("a symbolic link in a folder of "),
                std::string::npos)
          << resolved.refusal.reason;
    }
  }
}

TEST_F(SafePathTest, ARelativePathStartsFromTheCurrentFolder) {
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir((folder_ / "bbs").c_str()), 0);
  ResolvedPath resolved = ResolvePath("USERS");
  ASSERT_EQ(chdir(here.c_str()), 0);
  ASSERT_FALSE(resolved.refusal) << resolved.refusal.reason;
  EXPECT_EQ(FolderInode(resolved.path), InodeOf(folder_ / "bbs"));
  EXPECT_EQ(resolved.path.name, "USERS");
}

// Messages about the final name's folder name the folder the walk reached,
// after the links, not the folder of the path as given: a backup linked
// into another folder is refused for that folder.
TEST_F(SafePathTest, TheFolderOfTheFinalNameIsTheOneWalkedTo) {
  ASSERT_EQ(mkdir((folder_ / "bbs/sub").c_str(), 0755), 0);
  ASSERT_TRUE(PlantLink("sub/NEW", folder_ / "bbs/relative", geteuid()));
  ASSERT_TRUE(
      PlantLink(folder_ / "private/secret", folder_ / "bbs/absolute", 0));
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir((folder_ / "bbs").c_str()), 0);
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {"USERS", "."},
      {"sub/NEW", "sub"},
      {"relative", "sub"},
      {"absolute", folder_ / "private"},
      {folder_ / "bbs/USERS", folder_ / "bbs"},
      {folder_ / "bbs/relative", folder_ / "bbs/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath resolved = ResolvePath(c.path);
    EXPECT_FALSE(resolved.refusal) << resolved.refusal.reason;
    EXPECT_EQ(resolved.path.folder_path, c.folder);
  }
  ASSERT_EQ(chdir(here.c_str()), 0);
}

// The folder is the one resolved, whatever its name leads to later.
TEST_F(SafePathTest, AFolderSwappedForALinkAfterwardsIsNotFollowed) {
  ResolvedPath resolved = ResolvePath(folder_ / "bbs/USERS");
  ASSERT_FALSE(resolved.refusal);
  ASSERT_EQ(rename((folder_ / "bbs").c_str(), (folder_ / "moved").c_str()), 0);
  ASSERT_EQ(symlink("private", (folder_ / "bbs").c_str()), 0);
  OpenedFile opened = OpenRegularFile(resolved.path, O_RDONLY);
  ASSERT_FALSE(opened.refusal) << opened.refusal.reason;
  EXPECT_EQ(opened.status.st_ino, InodeOf(folder_ / "moved/USERS"));
}

TEST_F(SafePathTest, OnlyARegularFileOpens) {
  ASSERT_EQ(mkfifo((folder_ / "bbs/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((folder_ / "bbs/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (folder_ / "bbs/device").c_str()), 0);
  const struct {
    const char* name;
    int errno_value;
    const char* reason;  // the end of the refusal's reason
  } cases[] = {
      {"USERS", 0, ""},
      {"fifo", EACCES, ": a FIFO, not a regular file"},
      {"folder", EISDIR, ": Is a directory"},
      {"device", EACCES, ": a device, not a regular file"},
      {"missing", ENOENT, ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ / (std::string("bbs/") + c.name);
    ResolvedPath resolved = ResolvePath(path);
    ASSERT_FALSE(resolved.refusal) << resolved.refusal.reason;
    OpenedFile opened = OpenRegularFile(resolved.path, O_RDWR);
    EXPECT_EQ(opened.refusal.errno_value, c.errno_value);
    EXPECT_EQ(opened.file.valid(), c.errno_value == 0);
    EXPECT_EQ(opened.refusal.reason,
              c.errno_value == 0 ? std::string() : path + c.reason);
  }
}

// A link put at the final name after the path was resolved is not opened.
TEST_F(SafePathTest, ALinkPutThereSinceTheLookupIsRefusedAtTheOpen) {
  ResolvedPath resolved = ResolvePath(folder_ / "bbs/USERS");
  ASSERT_FALSE(resolved.refusal);
  ASSERT_EQ(unlink((folder_ / "bbs/USERS").c_str()), 0);
  ASSERT_EQ(symlink("../private/secret", (folder_ / "bbs/USERS").c_str()), 0);
  OpenedFile opened = OpenRegularFile(resolved.path, O_RDWR);
  EXPECT_TRUE(opened.refusal);
  EXPECT_FALSE(opened.file.valid());
}

}  // namespace
}  // namespace quevis
