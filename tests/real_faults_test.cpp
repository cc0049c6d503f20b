// Real file-system faults, where the machine allows them: a full disk (a
// small tmpfs), a read-only folder (a read-only bind mount) and permission
// denied (the run as an unprivileged user). The mounts are made in a
// private mount namespace, so they vanish with the run. Each test is
// skipped, with the reason, where the machine does not allow it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/safety_support.h"
#include "tools/user_file_builder.h"

namespace quevis::safety {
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
    before["QUEVIS.CFG"] = ConfigurationText("USERS", c.bulletin_path, "500",
                                             "10", "20 30");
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

// As root the run goes through setpriv as nobody, since root ignores
// permission bits; as any other user it runs as that user.
class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    if (access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (!nobody || !nogroup) GTEST_SKIP() << "no user nobody or group nogroup";
    uid_ = nobody->pw_uid;
    gid_ = nogroup->gr_gid;
  }

  // folder_writable: whether the unprivileged user may create files there.
  RunResult RunUnprivileged(const TempFolder& bbs, bool folder_writable) {
    chmod(bbs.path().c_str(), folder_writable ? 0777 : 0755);
    if (geteuid() == 0) {
      for (const auto& entry : std::filesystem::directory_iterator(bbs.path()))
        EXPECT_EQ(chown(entry.path().c_str(), uid_, gid_), 0);
      return RunProgram({"/usr/bin/setpriv", "--reuid=nobody",
                         "--regid=nogroup", "--clear-groups", QUEVIS_BINARY},
                        bbs.path(), {"TERM=dumb"});
    }
    if (!folder_writable) chmod(bbs.path().c_str(), 0555);
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    chmod(bbs.path().c_str(), 0755);
    return result;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(PermissionTest, ReadOnlyUserFileFailsItsOpen) {
  TempFolder bbs("quevis-eacces");
  const FolderImage before = SmallFolder();
  PlaceFiles(bbs.path(), before);
  chmod((bbs / "USERS").c_str(), 0444);
  RunResult result = RunUnprivileged(bbs, true);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << result.Describe();
  EXPECT_NE(result.err.find("Unknown I/O Error: 5"), std::string::npos)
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
  EXPECT_NE(result.err.find("Unknown I/O Error: 5"), std::string::npos)
      << result.Describe();
  ExpectNothingLost(before, ReadFolder(bbs.path()));
}

}  // namespace
}  // namespace quevis::safety
