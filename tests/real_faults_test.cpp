// Real file-system faults, where the machine allows them: a full disk (a
// small tmpfs), a read-only folder (a read-only bind mount) and permission
// denied (the run as an unprivileged user). The mounts are made in a
// private mount namespace, so they vanish with the run. Each test is
// skipped, with the reason, where the machine does not allow it. Then the
// faults some file systems give that no mount here makes, through the fault
// shim: a sync that fails once, a write that returns 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/exit_status.h"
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
      "cd \"$DISK\" || exit 200\n"
      "\"$QUEVIS\" --check -q </dev/null >\"$STAGING\"/check.out\n"
      "echo $? >\"$STAGING\"/check.status\n"
      "\"$QUEVIS\" </dev/null\n"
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
  // --check saw it coming: the room the backup needs is more than is free.
  const std::string check = ReadFileBytes(staging / "check.out");
  EXPECT_EQ(ReadFileBytes(staging / "check.status"), "1\n") << check;
  EXPECT_NE(check.find("KiB free where it goes, and the copy of the user file "
                       "needs about 118 KiB"),
            std::string::npos)
      << check;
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

// A file's name in the folder, as a line "fsync /folder/NAME" of the shim's
// log names it: the whole name, or its start for a named new file.
struct SyncedFile {
  const char* name;
  bool prefix;  // "USERS.BAK.tmp-" names each new copy
};

bool LogLineIsOf(const std::string& line, const SyncedFile& file) {
  if (!line.starts_with("fsync ")) return false;
  const std::string name = line.substr(line.rfind('/') + 1);
  return file.prefix ? name.starts_with(file.name) : name == file.name;
}

// The shim's log, one line an entry.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  if (!Exists(path)) return lines;
  const std::string log = ReadFileBytes(path);
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

RunResult RunWithShim(const std::string& folder, std::vector<std::string> env,
                      std::vector<std::string> arguments = {}) {
  env.insert(env.end(), {ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder,
                         "QUEVIS_FAULT_NO_TMPFILE=1", "TERM=dumb"});
  arguments.insert(arguments.begin(), QUEVIS_BINARY);
  return RunProgram(arguments, folder, env);
}

// A sync that fails is data lost, though a sync tried again would succeed
// (the shim fails the one call): the run ends with the error, says what is
// on disk, takes no step after it, and never syncs that file again.
TEST(SyncFailureTest, AFailedSyncEndsTheRunAndIsNeverTriedAgain) {
  const FolderImage before = SmallFolder();
  TempFolder clean("quevis-syncs");
  PlaceFiles(clean.path(), before);
  const RunResult counted =
      RunWithShim(clean.path(), {"QUEVIS_FAULT_LOG=" + clean / "log"});
  ASSERT_EQ(counted.exit_code, 0) << counted.Describe();
  const std::vector<std::string> clean_log = LogLines(clean / "log");
  const struct {
    const char* what;
    SyncedFile file;
    const char* said;       // on standard error
    const char* unchanged;  // the file the next step would have replaced
  } cases[] = {
      {"the user file",
       {"USERS", false},
       "its sync failed, so the levels stored may not all be on disk; "
       "USERS.BAK holds the file as it was before the run",
       "BLT3"},
      {"the backup", {"USERS.BAK.tmp-", true}, "USERS.BAK", "USERS"},
      {"the journal",
       {"USERS.quevis-journal", false},
       "its sync failed, so this run's lines in it may not all be on disk",
       "BLT3"},
      {"a bulletin", {"BLT3.tmp-", true}, "BLT3", "BLT3"},
  };
  for (const auto& c : cases) {
    // The shim counts the syncs in the order its log shows them.
    long nth = 0, syncs = 0;
    for (const std::string& line : clean_log) {
      syncs += line.starts_with("fsync ");
      if (nth == 0 && LogLineIsOf(line, c.file)) nth = syncs;
    }
    ASSERT_GT(nth, 0) << c.what << " is never synced";
    for (const char* how : {"EINTR", "EIO"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + how);
      TempFolder bbs("quevis-sync-fails");
      PlaceFiles(bbs.path(), before);
      const RunResult run =
          RunWithShim(bbs.path(), {"QUEVIS_FAULT_CALL=fsync",
                                   "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                                   std::string("QUEVIS_FAULT_ERRNO=") + how,
                                   "QUEVIS_FAULT_LOG=" + bbs / "log"});
      EXPECT_TRUE(run.exited && run.exit_code != 0) << run.Describe();
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_EQ(ReadFileBytes(bbs / c.unchanged), before.at(c.unchanged));
      for (const std::string& line : LogLines(bbs / "log")) {
        EXPECT_FALSE(LogLineIsOf(line, c.file)) << "synced again: " << line;
      }
    }
  }
}

// A file system that returns 0 from a write it could not make (some FUSE
// ones do): every level store, journal line and bulletin write that comes
// back so in turn ends the run with a failure, never a success with a
// short file. A kernel copy of the backup that stops early with 0 is
// finished another way: the run completes with the whole backup.
TEST(ZeroWriteTest, AWriteThatReturnsZeroIsNeverTakenAsDone) {
  const FolderImage before = DemoBbsFolder(60, 5);
  TempFolder clean("quevis-zero-counts");
  PlaceFiles(clean.path(), before);
  // Such file systems store levels by pwrite, the road taken here.
  const std::string road = StoreRoadSetting(StoreRoad::kWrite);
  const RunResult counted = RunWithShim(
      clean.path(), {"QUEVIS_FAULT_COUNTS=" + clean / "counts", road});
  ASSERT_EQ(counted.exit_code, 0) << counted.Describe();
  std::map<std::string, long> counts;
  const std::string text = ReadFileBytes(clean / "counts");
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    const size_t space = text.find(' ', at);
    counts[text.substr(at, space - at)] = std::atol(text.c_str() + space + 1);
  }
  for (const char* kind : {"pwrite", "write", "copy"}) {
    const bool finished_otherwise = std::string(kind) == "copy";
    EXPECT_GT(counts[kind], 0) << kind;
    for (long nth = 1; nth <= counts[kind]; ++nth) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(nth));
      TempFolder bbs("quevis-zero");
      PlaceFiles(bbs.path(), before);
      const RunResult run =
          RunWithShim(bbs.path(), {std::string("QUEVIS_FAULT_CALL=") + kind,
                                   "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                                   "QUEVIS_FAULT_ERRNO=zero",
                                   "QUEVIS_FAULT_HIT=" + clean / "hit", road});
      EXPECT_TRUE(Exists(clean / "hit")) << "the fault did not fire";
      std::filesystem::remove(clean / "hit");
      if (finished_otherwise) {
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        EXPECT_EQ(ReadFileBytes(bbs / "USERS.BAK"), before.at("USERS"));
      } else {
        EXPECT_TRUE(run.exited && run.exit_code != 0) << run.Describe();
      }
    }
  }
}

// A backup that cannot be made ends the run before the journal is opened
// for the night: every file stays as it was, the journal too, though it is
// past its bound and a night that gets past its backup trims it. The clone
// is tried first on every file system, and fails here with EIO.
TEST(BackupFailureTest, ABackupThatCannotBeMadeLeavesTheJournalUntrimmed) {
  TempFolder bbs("quevis-backup-fails");
  PlaceFiles(bbs.path(), SmallFolder());
  // Three entries: a night, its undo, the night again.
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{}, {"--undo"}, {}}) {
    const RunResult run = RunWithShim(bbs.path(), {}, job);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }
  const FolderImage before = ReadFolder(bbs.path());
  const std::string journal = before.at("USERS.quevis-journal");
  const std::vector<std::string> one_entry = {"--journal-runs", "1"};
  TempFolder clean("quevis-backup-made");
  PlaceFiles(clean.path(), before);
  const RunResult trimmed = RunWithShim(clean.path(), {}, one_entry);
  ASSERT_EQ(trimmed.exit_code, 0) << trimmed.Describe();
  ASSERT_FALSE(
      ReadFolder(clean.path()).at("USERS.quevis-journal").starts_with(journal))
      << "a night that gets past its backup trims the journal";

  const RunResult run = RunWithShim(
      bbs.path(),
      {"QUEVIS_FAULT_CALL=clone", "QUEVIS_FAULT_NTH=1",
       "QUEVIS_FAULT_ERRNO=EIO", "QUEVIS_FAULT_HIT=" + clean / "hit"},
      one_entry);
  ASSERT_TRUE(Exists(clean / "hit")) << "the fault did not fire";
  EXPECT_EQ(run.exit_status(), kExitRefused) << run.Describe();
  EXPECT_NE(run.err.find("USERS.BAK"), std::string::npos) << run.err;
  const FolderImage after = ReadFolder(bbs.path());
  ExpectNothingLost(before, after);
  EXPECT_TRUE(after.at("USERS.quevis-journal") == journal)
      << "the journal was changed";
}

}  // namespace
}  // namespace quevis::test
