// Real file-system faults, where the machine allows them: a full disk (a
// small tmpfs), a read-only folder (a read-only bind mount) and permission
// denied (the run as an unprivileged user). The mounts are made in a
// private mount namespace, so they vanish with the run. Each test is
// skipped, with the reason, where the machine does not allow it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/user_file_builder.h"

namespace quevis::test {
namespace {

// 300 users: 120400 bytes, which a 200 KB tmpfs holds once but not twice.
FolderImage SmallFolder() { return DemoBbsFolder(300, 5); }

// Runs script with sh in a private mount namespace; the script's exit
// status 200 means it could not set the mount up (its reason on stderr).
RunResult RunInMountNamespace(const std::string& script,
                              const std::vector<std::string>& env) {
  return RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private",
                     "/bin/sh", "-c", script},
                    "/", env);
}

std::string SkipReason(const RunResult& result) {
  if (!result.exited) return {};
  if (result.exit_code == 200 || result.exit_code == 127 ||
      result.err.find("unshare:") != std::string::npos) {
    return "no private mount namespace or mount here: " + result.err;
  }
  return {};
}

// The user file and the old backup as they were, no temporary file left.
void ExpectNothingLost(const FolderImage& before, const FolderImage& after) {
  EXPECT_EQ(NamesOf(after), NamesOf(before));
  ASSERT_TRUE(after.count("USERS") && after.count("USERS.BAK"));
  EXPECT_TRUE(after.at("USERS") == before.at("USERS"))
      << "the user file was changed";
  EXPECT_TRUE(after.at("USERS.BAK") == before.at("USERS.BAK"))
      << "the old backup was changed";
}

TEST(RealFaultsTest, DiskFullDuringTheBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempFolder staging("quevis-full");
  const std::string mount_point = staging / "disk";
  const std::string results = staging / "after";
  std::filesystem::create_directory(mount_point);
  std::filesystem::create_directory(results);
  const FolderImage before = SmallFolder();
  PlaceFiles(staging.path(), before);
  const std::string script =
      "mount -t tmpfs -o size=200k quevis-full \"$DISK\" || exit 200\n"
      "cd \"$STAGING\" && cp QUEVIS.CFG USERS USERS.BAK BLT3 BLT3G \"$DISK\"/"
      " || exit 200\n"
      "cd \"$DISK\" && \"$QUEVIS\" </dev/null\n"
      "status=$?\n"
      "cp -a \"$DISK\"/. \"$RESULTS\"/\n"
      "exit $status\n";
  RunResult result = RunInMountNamespace(
      script,
      {"DISK=" + mount_point, "STAGING=" + staging.path(), "RESULTS=" + results,
       std::string("QUEVIS=") + QUEVIS_BINARY, "TERM=dumb"});
  if (std::string reason = SkipReason(result); !reason.empty())
    GTEST_SKIP() << reason;
  EXPECT_TRUE(result.exited && result.exit_code == 1) << result.Describe();
  EXPECT_NE(result.err.find("Disk Write Error"), std::string::npos)
      << "the box for code 101\n"
      << result.Describe();
  ExpectNothingLost(before, ReadFolder(results));
}

// The bulletins are looked at before the backup: with bulletins, their
// folder's fault ends the run first; without, the backup's.
TEST(RealFaultsTest, ReadOnlyFolderGetsNoBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "a read-only bind mount needs root";
  const struct {
    const char* bulletin_path;
    int exit_code;
    const char* said;
  } cases[] = {
      {"NONE", 1, "Disk is Write-Protected"},
      {"BLT3", 150, "Runtime error 150 at WriteBulletins BLT3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bulletin_path);
    TempFolder bbs("quevis-readonly");
    FolderImage before = SmallFolder();
    before["QUEVIS.CFG"] =
        ConfigurationText("USERS", c.bulletin_path, "500", "10", "20 30");
    PlaceFiles(bbs.path(), before);
    const std::string script =
        "mount --bind \"$BBS\" \"$BBS\" && mount -o remount,bind,ro \"$BBS\""
        " || exit 200\n"
        "cd \"$BBS\" && exec \"$QUEVIS\" </dev/null\n";
    RunResult result = RunInMountNamespace(
        script, {"BBS=" + bbs.path(), std::string("QUEVIS=") + QUEVIS_BINARY,
                 "TERM=dumb"});
    if (std::string reason = SkipReason(result); !reason.empty())
      GTEST_SKIP() << reason;
    EXPECT_TRUE(result.exited && result.exit_code == c.exit_code)
        << result.Describe();
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.Describe();
    ExpectNothingLost(before, ReadFolder(bbs.path()));
  }
}

// As root the run drops to the unprivileged user, since root ignores
// permission bits, and the files are that user's; as any other user it runs
// as that user.
class PermissionTest : public ::testing::Test {
 protected:
  // folder_writable: whether the unprivileged user may create files there.
  RunResult RunUnprivileged(const TempFolder& bbs, bool folder_writable) {
    const bool root = geteuid() == 0;
    for (const auto& entry : std::filesystem::directory_iterator(bbs.path()))
      GiveToUnprivilegedUser(entry.path());
    // Root's folder at 0755 is closed to the unprivileged user; a folder of
    // the runner's own must be closed to its owner.
    const mode_t folder_mode = root ? (folder_writable ? 0777 : 0755)
                                    : (folder_writable ? 0755 : 0555);
    EXPECT_EQ(chmod(bbs.path().c_str(), folder_mode), 0);
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"},
                                  Privileges::kUnprivileged);
    chmod(bbs.path().c_str(), 0755);
    return result;
  }
};

TEST_F(PermissionTest, ReadOnlyUserFileFailsItsOpen) {
  TempFolder bbs("quevis-eacces");
  const FolderImage before = SmallFolder();
  PlaceFiles(bbs.path(), before);
  chmod((bbs / "USERS").c_str(), 0444);
  RunResult result = RunUnprivileged(bbs, true);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << result.Describe();
  EXPECT_NE(result.err.find("File Access Denied"), std::string::npos)
      << result.Describe();
  const FolderImage after = ReadFolder(bbs.path());
  EXPECT_EQ(NamesOf(after), NamesOf(before));
  EXPECT_TRUE(after.at("USERS") == before.at("USERS"));
  // The file can be read, so a whole backup may have been made.
  EXPECT_TRUE(after.at("USERS.BAK") == before.at("USERS.BAK") ||
              after.at("USERS.BAK") == before.at("USERS"));
}

TEST_F(PermissionTest, FolderClosedToWritingGetsNoBackup) {
  TempFolder bbs("quevis-eacces");
  const FolderImage before = SmallFolder();
  PlaceFiles(bbs.path(), before);
  RunResult result = RunUnprivileged(bbs, false);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << result.Describe();
  EXPECT_NE(result.err.find("File Access Denied"), std::string::npos)
      << result.Describe();
  ExpectNothingLost(before, ReadFolder(bbs.path()));
}

// On a file system that shares blocks between files, the backup is the
// user file's own blocks as they were (a clone, no bytes copied): the
// backup's first block is where the user file's was before the run, and
// it holds the old bytes while the user file has the new ones.
TEST(RealFaultsTest, TheBackupSharesTheUserFilesBlocksOnXfsAndBtrfs) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
  for (const char* type : {"xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    TempFolder staging("quevis-shared");
    const std::string mount_point = staging / "disk";
    const std::string results = staging / "after";
    std::filesystem::create_directory(mount_point);
    std::filesystem::create_directory(results);
    const FolderImage before = SmallFolder();
    PlaceFiles(staging.path(), before);
    // The physical start of a file's first extent, as filefrag shows it.
    const std::string script =
        "command -v mkfs.$TYPE filefrag >/dev/null || exit 200\n"
        "truncate -s 300M \"$STAGING\"/image && mkfs.$TYPE -q "
        "\"$STAGING\"/image"
        " >/dev/null 2>&1 || exit 200\n"
        "mount -o loop \"$STAGING\"/image \"$DISK\" || exit 200\n"
        "first() { filefrag -v \"$1\" | awk '$1 == \"0:\" { print $4 }'; }\n"
        "cd \"$STAGING\" && cp QUEVIS.CFG USERS USERS.BAK BLT3 BLT3G \"$DISK\"/"
        " && sync || exit 200\n"
        "cd \"$DISK\" && was=$(first USERS)\n"
        "\"$QUEVIS\" </dev/null\n"
        "status=$?\n"
        "cp -a \"$DISK\"/. \"$RESULTS\"/\n"
        "sync && now=$(first USERS.BAK)\n"
        "[ -n \"$was\" ] && [ \"$was\" = \"$now\" ] || "
        "{ echo \"backup at $now, user file was at $was\" >&2; exit 201; }\n"
        "exit $status\n";
    RunResult result = RunInMountNamespace(
        script, {"DISK=" + mount_point, "STAGING=" + staging.path(),
                 "RESULTS=" + results, std::string("TYPE=") + type,
                 std::string("QUEVIS=") + QUEVIS_BINARY, "TERM=dumb"});
    if (std::string reason = SkipReason(result); !reason.empty()) {
      std::printf("%s skipped: %s\n", type, reason.c_str());
      continue;
    }
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    const FolderImage after = ReadFolder(results);
    ASSERT_TRUE(after.count("USERS") && after.count("USERS.BAK"));
    EXPECT_TRUE(after.at("USERS.BAK") == before.at("USERS"));
    EXPECT_FALSE(after.at("USERS") == before.at("USERS"));
  }
}

}  // namespace
}  // namespace quevis::test
