// Whole runs beside a live BBS and an unfriendly BBS account: links that
// account plants, another node writing the user file during the run, two
// runs at once, and a user file cut short or replaced while a run works on
// it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis::test {
namespace {

constexpr uid_t kBbsAccount = 65534;
constexpr auto kGuard = std::chrono::seconds(60);

RunResult RunQuevis(const std::string& folder,
                    std::vector<std::string> env = {}) {
  env.push_back("TERM=dumb");
  Child child({QUEVIS_BINARY}, folder, env);
  return child.Wait(kGuard);
}

// Runs a command as the BBS account.
RunResult AsBbsAccount(const std::vector<std::string>& command,
                       const std::string& folder) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534",
                                   "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return RunProgram(argv, folder);
}

// A folder the BBS account owns, beside a root-only folder with a secret.
class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a root run is what is tested";
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Bbs().c_str(), 0755), 0);
    ASSERT_EQ(chown(Bbs().c_str(), kBbsAccount, kBbsAccount), 0);
    ASSERT_EQ(mkdir(Private().c_str(), 0700), 0);
    WriteFileBytes(Private() + "/secret", secret_);
    ASSERT_EQ(chmod((Private() + "/secret").c_str(), 0600), 0);
    PlaceFiles(Bbs(), DemoBbsFolder(30, 3));
  }
  std::string Bbs() const { return top_ / "bbs"; }
  std::string Private() const { return top_ / "private"; }

  TempFolder top_{"quevis-planted"};
  const std::string secret_ =
      AsText(BuildUserFileImage(GenerateDemoUsers(5, 9)));
};

TEST_F(PlantedLinkTest, ARootRunRefusesTheAccountsLinksAndTouchesNothing) {
  const struct {
    const char* name;  // replaced by a link the account makes
    const char* text;
  } cases[] = {
      {"USERS", "../private/secret"},      // a root-only file as the user file
      {"USERS.BAK", "../private/secret"},  // the backup written through a link
      {"USERS.BAK", "../private/new"},     // a dangling link into root's folder
      {"USERS", "/dev/zero"},              // a device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.text);
    std::filesystem::remove(Bbs() + "/" + c.name);
    RunResult made = AsBbsAccount({"/bin/ln", "-s", c.text, c.name}, Bbs());
    ASSERT_EQ(made.exit_code, 0) << made.Describe();
    const FolderImage bbs_before = ReadFolder(Bbs());
    const FolderImage private_before = ReadFolder(Private());

    RunResult run = RunQuevis(Bbs());
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find(std::string(c.name) +
                           ": a symbolic link owned by user 65534"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFolder(Private()), private_before);
    EXPECT_EQ(ReadFolder(Bbs()), bbs_before);
    // The link goes before the files are written again: writing through it
    // would be this test doing what quevis must not.
    std::filesystem::remove(Bbs() + "/" + c.name);
    PlaceFiles(Bbs(), DemoBbsFolder(30, 3));
  }
  // Without the links the same folder runs.
  PlaceFiles(Bbs(), DemoBbsFolder(30, 3));
  EXPECT_EQ(RunQuevis(Bbs()).exit_code, 0);
}

// The BBS account's own run follows its own links: the rule is about whose
// link it is, not about links.
TEST_F(PlantedLinkTest, TheAccountsOwnRunFollowsItsOwnLinks) {
  ASSERT_EQ(mkdir((Bbs() + "/data").c_str(), 0755), 0);
  ASSERT_EQ(rename((Bbs() + "/USERS").c_str(), (Bbs() + "/data/USERS").c_str()),
            0);
  ASSERT_EQ(
      AsBbsAccount({"/bin/ln", "-s", "data/USERS", "USERS"}, Bbs()).exit_code,
      0);
  ASSERT_EQ(chown((Bbs() + "/data").c_str(), kBbsAccount, kBbsAccount), 0);
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(Bbs())) {
    ASSERT_EQ(lchown(entry.path().c_str(), kBbsAccount, kBbsAccount), 0);
  }
  const std::string before = ReadFileBytes(Bbs() + "/data/USERS");
  RunResult run = AsBbsAccount({QUEVIS_BINARY}, Bbs());
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_NE(ReadFileBytes(Bbs() + "/data/USERS"), before);
  EXPECT_EQ(ReadFileBytes(Bbs() + "/USERS.BAK"), before);
}

// 32767 users: the largest file the BBS keeps.
FolderImage LargeBbsFolder() { return DemoBbsFolder(32766, 11); }

// Another node rewrites names and totals through dozens of runs: none of
// its updates is lost, as only level bytes are written. (Whole records
// written back from the blocks read lost 3 to 6 of its updates in 60 to 200
// runs where this test was written.)
TEST(LiveBbsTest, AnotherNodesUpdatesSurviveDozensOfRuns) {
  TempFolder bbs("quevis-live");
  PlaceFiles(bbs.path(), LargeBbsFolder());
  Child writer({QUEVIS_CONCURRENT_WRITER, bbs / "USERS", "5"}, bbs.path());
  int failed = 0;
  for (int run = 0; run < 60; ++run) {
    RunResult result = RunQuevis(bbs.path());
    failed += !(result.exited && result.exit_code == 0);
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
  }
  writer.Signal(SIGTERM);
  RunResult end = writer.Wait(kGuard);
  ASSERT_EQ(end.exit_code, 0) << end.Describe();
  long updates = -1, records = -1, lost = -1;
  ASSERT_EQ(std::sscanf(end.out.c_str() + end.out.find("updates"),
                        "updates %ld records %ld lost %ld", &updates, &records,
                        &lost),
            3)
      << end.out;
  EXPECT_GT(updates, 1000) << "the writer hardly ran";
  EXPECT_EQ(lost, 0) << updates << " updates to " << records << " records";
  EXPECT_EQ(failed, 0);
}

// The refusal of a run that found the lock taken: the box and its line.
void ExpectHeldByAnotherRun(const RunResult& result) {
  EXPECT_EQ(result.exit_code, 1) << result.Describe();
  EXPECT_NE(result.err.find("USERS file held by another run! (USERS: another "
                            "quevis run holds the user file)"),
            std::string::npos)
      << result.err;
}

// Started together, one run waits for nothing: it refuses, or the two run
// one after the other. Either way the backup is a whole file as it was
// before a run, never one with a run's half-done changes.
TEST(LiveBbsTest, TwoRunsStartedTogetherNeverBackUpHalfDoneChanges) {
  const FolderImage start = DemoBbsFolder(3000, 5);
  TempFolder once("quevis-once");
  PlaceFiles(once.path(), start);
  ASSERT_EQ(RunQuevis(once.path()).exit_code, 0);
  const std::string after_one = ReadFileBytes(once / "USERS");
  ASSERT_EQ(RunQuevis(once.path()).exit_code, 0);
  const std::string after_two = ReadFileBytes(once / "USERS");

  int refused = 0;
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE(pair);
    TempFolder bbs("quevis-pair");
    PlaceFiles(bbs.path(), start);
    Child first({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    Child second({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    const RunResult results[] = {first.Wait(kGuard), second.Wait(kGuard)};
    int completed = 0;
    for (const RunResult& result : results) {
      if (result.exited && result.exit_code == 0) {
        ++completed;
        continue;
      }
      ExpectHeldByAnotherRun(result);
      ++refused;
    }
    EXPECT_GE(completed, 1);
    const std::string backup = ReadFileBytes(bbs / "USERS.BAK");
    const std::string users = ReadFileBytes(bbs / "USERS");
    if (completed == 2) {
      EXPECT_EQ(backup, after_one);
      EXPECT_EQ(users, after_two);
    } else {
      EXPECT_EQ(backup, start.at("USERS"));
      EXPECT_EQ(users, after_one);
    }
  }
  std::printf("%d of 20 pairs had one run refused\n", refused);
}

// A run stopped by the shim just before its first change (the first flock
// of the user file, the guard of its first store, which comes after the
// backup is complete), so that the
// test can act between the backup and the pass's changes; Continue lets it
// go on.
class PausedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaceFiles(bbs_.path(), start_);
    paused_ = std::make_unique<Child>(
        std::vector<std::string>{QUEVIS_BINARY}, bbs_.path(),
        std::vector<std::string>{
            ShimPreload(), "QUEVIS_FAULT_CALL=flock", "QUEVIS_FAULT_NTH=1",
            "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_UNDER=" + bbs_.path(),
            "TERM=dumb"});
    ASSERT_TRUE(WaitUntilStopped(paused_->pid(), kGuard));
    ASSERT_EQ(ReadFileBytes(bbs_ / "USERS.BAK"), start_.at("USERS"));
    ASSERT_EQ(ReadFileBytes(bbs_ / "USERS"), start_.at("USERS"));
  }

  RunResult Continue() {
    paused_->Signal(SIGCONT);
    return paused_->Wait(kGuard);
  }

  const FolderImage start_ = DemoBbsFolder(1000, 5);
  TempFolder bbs_{"quevis-paused"};
  std::unique_ptr<Child> paused_;
};

TEST_F(PausedRunTest, ASecondRunIsRefusedAndTheBackupStaysThePreRunFile) {
  RunResult second = RunQuevis(bbs_.path());
  ExpectHeldByAnotherRun(second);
  EXPECT_EQ(ReadFileBytes(bbs_ / "USERS.BAK"), start_.at("USERS"));
  RunResult first = Continue();
  EXPECT_EQ(first.exit_code, 0) << first.Describe();
  EXPECT_EQ(ReadFileBytes(bbs_ / "USERS.BAK"), start_.at("USERS"));
}

// Cut to two records as the pass is about to make its first change: the
// run ends as a run-time error with its reason, and the file is not grown
// back.
TEST_F(PausedRunTest, AUserFileTruncatedDuringThePassIsNotGrownBack) {
  ASSERT_EQ(truncate((bbs_ / "USERS").c_str(), 2 * kRecordSize), 0);
  RunResult run = Continue();
  EXPECT_EQ(run.exit_code, 100) << run.Describe();
  // Found at the next change or at the end test, whichever comes first.
  EXPECT_TRUE(run.out.find("Runtime error 100 at WriteUserRecord ") !=
                  std::string::npos ||
              run.out.find("Runtime error 100 at UserFileAtEnd.") !=
                  std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("USERS: the file shrank to 800 bytes during the run"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFileBytes(bbs_ / "USERS").size(), 2 * kRecordSize);
}

// Renamed over during the pass: the changes went to the old file, which the
// run says, with its own exit status; the new file is not touched.
TEST_F(PausedRunTest, AUserFileRenamedOverDuringThePassFailsTheRun) {
  const std::string replacement =
      AsText(BuildUserFileImage(GenerateDemoUsers(40, 2)));
  WriteFileBytes(bbs_ / "USERS.NEW", replacement);
  ASSERT_EQ(rename((bbs_ / "USERS.NEW").c_str(), (bbs_ / "USERS").c_str()), 0);
  RunResult run = Continue();
  EXPECT_EQ(run.exit_code, kUserFileReplacedStatus) << run.Describe();
  EXPECT_NE(run.err.find("USERS no longer names the file this run changed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFileBytes(bbs_ / "USERS"), replacement);
  EXPECT_EQ(ReadFileBytes(bbs_ / "BLT3"), start_.at("BLT3"));
}

// Killed while its backup is made (the shim stops the run just before the
// call, and the test kills it there): the new copy had no name yet, so
// nothing is left behind, and the old backup and the user file are as they
// were.
TEST(KilledRunTest, AKilledBackupLeavesNothingBehind) {
  const struct {
    const char* call;
    const char* nth;
  } points[] = {{"copy", "1"}, {"fsync", "1"}, {"link", "1"}};
  for (const auto& point : points) {
    SCOPED_TRACE(std::string(point.call) + " " + point.nth);
    TempFolder bbs("quevis-killed");
    TempFolder notes("quevis-killed-notes");
    PlaceFiles(bbs.path(), DemoBbsFolder(300, 4));
    const FolderImage before = ReadFolder(bbs.path());
    Child run({QUEVIS_BINARY}, bbs.path(),
              {ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs.path(),
               std::string("QUEVIS_FAULT_CALL=") + point.call,
               std::string("QUEVIS_FAULT_NTH=") + point.nth,
               "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_HIT=" + notes / "hit",
               "TERM=dumb"});
    ASSERT_TRUE(WaitUntilStopped(run.pid(), kGuard));
    run.Signal(SIGKILL);
    const RunResult result = run.Wait(kGuard);
    EXPECT_EQ(result.signal, SIGKILL) << result.Describe();
    const std::string hit = ReadFileBytes(notes / "hit");
    EXPECT_NE(hit.find(bbs.path()), std::string::npos) << hit;
    const FolderImage after = ReadFolder(bbs.path());
    EXPECT_EQ(NamesOf(after), NamesOf(before)) << hit;
    EXPECT_EQ(after.at("USERS"), before.at("USERS"));
    EXPECT_EQ(after.at("USERS.BAK"), before.at("USERS.BAK"));
  }
}

}  // namespace
}  // namespace quevis::test
