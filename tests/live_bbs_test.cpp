// Whole runs beside a live BBS and an unfriendly BBS account: links that
// account plants, another node writing the user file during the run, two
// runs at once, and a user file cut short or replaced while a run works on
// it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adjust/level_rules.h"
#include "config/config_reader.h"
#include "driver/exit_status.h"
#include "files/posix_io.h"
#include "journal/journal.h"
#include "present/report.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis::test {
namespace {

// "record 41 JOHN DOE: ", as the run's lines begin.
std::string LineStart(int64_t n, const UserRecord& record) {
  std::string line;
  AppendRecordLineStart(line, n, record);
  return line;
}

// The changes the rules make to record, as the pass decides them.
std::vector<LevelChange> ChangesFor(const Settings& settings,
                                    const UserRecord& record) {
  Adjustment adjustment;
  DecideCurrentUser(settings, record, adjustment);
  return adjustment.changes;
}

constexpr uid_t kBbsAccount = 65534;
constexpr auto kGuard = std::chrono::seconds(60);

RunResult RunQuevis(const std::string& folder,
                    std::vector<std::string> env = {}) {
  env.push_back("TERM=dumb");
  Child child({QUEVIS_BINARY}, folder, env);
  return child.Wait(kGuard);
}

// Record n of a user file's bytes.
UserRecord RecordOf(const std::string& users, size_t n) {
  UserRecord record;
  std::copy_n(users.begin() + static_cast<std::ptrdiff_t>(n * kRecordSize),
              kRecordSize, record.bytes.begin());
  return record;
}

uint8_t LevelOf(const std::string& users, size_t n) {
  return static_cast<uint8_t>(users[n * kRecordSize + kSecurityLevelOffset]);
}

// What a run's plain output said about records: the last level each change
// line ("record 41 JOHN DOE: 20 -> 19") left a record at, and the records
// said not to have kept theirs or left alone for a node.
struct ChangesSaid {
  std::map<int64_t, int> level;
  std::set<int64_t> not_kept;
  std::set<int64_t> held;
};

ChangesSaid ReadChangesSaid(const std::string& out) {
  ChangesSaid said;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("record ")) continue;
    const int64_t n = std::atoll(line.c_str() + 7);
    if (line.ends_with("left alone, a node holds it")) said.held.insert(n);
    const size_t name_end = line.rfind(": ");
    const size_t arrow = line.find(" -> ", name_end);
    if (name_end == std::string::npos || arrow == std::string::npos) continue;
    if (line.find(" did not stick; ", arrow) != std::string::npos) {
      said.not_kept.insert(n);
      continue;
    }
    said.level[n] = std::atoi(line.c_str() + arrow + 4);
  }
  return said;
}

// What a node program said when it was stopped.
struct NodeReport {
  long updates = -1, lost = -1, intrusions = -1, reverted = -1;
  long long longest_wait_us = -1;
  std::set<int64_t> reverted_records;  // levels it put back over a change
};

NodeReport StopNode(Child& node) {
  node.Signal(SIGTERM);
  const RunResult end = node.Wait(kGuard);
  NodeReport report;
  EXPECT_EQ(end.exit_code, 0) << end.Describe();
  const size_t at = end.out.find("updates ");
  if (at == std::string::npos) {
    ADD_FAILURE() << end.out;
    return report;
  }
  EXPECT_EQ(std::sscanf(end.out.c_str() + at,
                        "updates %ld lost %ld intrusions %ld reverted %ld "
                        "longest_wait_us %lld",
                        &report.updates, &report.lost, &report.intrusions,
                        &report.reverted, &report.longest_wait_us),
            5)
      << end.out;
  for (size_t line = end.out.find("reverted "); line < at;
       line = end.out.find("reverted ", line + 1)) {
    report.reverted_records.insert(std::atoll(end.out.c_str() + line + 9));
  }
  return report;
}

// Runs a command as the BBS account.
RunResult AsBbsAccount(const std::vector<std::string>& command,
                       const std::string& folder) {
  return RunProgram(command, folder, {}, Privileges::kUnprivileged);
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
    // Root keeps root only when told to, and only with a configuration in
    // a folder of root's.
    WriteFileBytes(RootConfiguration(), ReadFileBytes(Bbs() + "/QUEVIS.CFG"));
  }
  std::string Bbs() const { return top_ / "bbs"; }
  std::string RootConfiguration() const { return top_ / "root.cfg"; }
  RunResult RunAsRoot() const {
    Child child({QUEVIS_BINARY, "--user", "root", "-c", RootConfiguration()},
                Bbs(), {"TERM=dumb"});
    return child.Wait(kGuard);
  }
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

    RunResult run = RunAsRoot();
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find(std::string(c.name) +
                           ": a symbolic link owned by nobody (uid 65534)"),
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
  EXPECT_EQ(RunAsRoot().exit_code, 0);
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

// Nodes sharing the file as under dosemu2's drive emulation: three lock each
// record across their read-modify-write, one writes back whole records it
// read earlier without a lock, each on records of its own. Through repeated
// runs and an undo beside them no node waits on quevis for long, no store
// lands in a record a node holds, no node update is lost, no run refuses,
// and every level a run says it set is in the file, or said not to have
// stuck, or one the stale node put back afterwards.
TEST(LiveBbsTest, RunsBesideNodesKeepTheirRules) {
  TempFolder bbs("quevis-nodes");
  PlaceFiles(bbs.path(), LargeBbsFolder());
  constexpr int kNodes = 4;
  std::vector<std::unique_ptr<Child>> nodes;
  for (int node = 0; node < kNodes; ++node) {
    nodes.push_back(std::make_unique<Child>(
        std::vector<std::string>{QUEVIS_BBS_NODE, bbs / "USERS",
                                 node < 3 ? "lock" : "stale",
                                 std::to_string(node), std::to_string(kNodes),
                                 std::to_string(node + 7), "2000"},
        bbs.path()));
  }
  struct AfterRun {
    ChangesSaid said;
    std::string users;
  };
  std::vector<AfterRun> runs;
  auto shortest_run = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 12; ++run) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = RunQuevis(bbs.path());
    shortest_run =
        std::min(shortest_run, std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    runs.push_back({ReadChangesSaid(result.out), ReadFileBytes(bbs / "USERS")});
  }
  const RunResult undo =
      Child({QUEVIS_BINARY, "--undo"}, bbs.path(), {"TERM=dumb"}).Wait(kGuard);
  EXPECT_TRUE(undo.exited && undo.exit_code == 0) << undo.Describe();
  std::set<int64_t> reverted_by_stale;
  long long longest_wait_us = 0;
  for (int node = 0; node < kNodes; ++node) {
    SCOPED_TRACE("node " + std::to_string(node));
    const NodeReport report = StopNode(*nodes[node]);
    EXPECT_GT(report.updates, 50) << "the node hardly ran";
    EXPECT_EQ(report.lost, 0);
    EXPECT_EQ(report.intrusions, 0) << "stores into records a node held";
    reverted_by_stale.insert(report.reverted_records.begin(),
                             report.reverted_records.end());
    longest_wait_us = std::max(longest_wait_us, report.longest_wait_us);
  }
  // The guard is held for one block's stores at a time (well under a
  // millisecond on an idle machine, where the nodes wait a few at most); a
  // run that held a flock from its backup to its end made some node wait
  // nearly a whole run. Half the shortest run tells the two apart however
  // loaded the machine is.
  const long long shortest_run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(shortest_run)
          .count();
  EXPECT_LT(longest_wait_us, shortest_run_us / 2)
      << "the shortest run took " << shortest_run_us << " us";
  long said = 0, not_kept = 0, unexplained = 0;
  for (const AfterRun& run : runs) {
    not_kept += static_cast<long>(run.said.not_kept.size());
    for (const auto& [n, level] : run.said.level) {
      ++said;
      if (LevelOf(run.users, static_cast<size_t>(n)) == level ||
          run.said.not_kept.contains(n) || reverted_by_stale.contains(n)) {
        continue;
      }
      ++unexplained;
      ADD_FAILURE() << "record " << n << " said to be set to " << level
                    << " holds " << int{LevelOf(run.users, n)};
    }
  }
  EXPECT_GT(said, 1000);
  EXPECT_EQ(unexplained, 0);
  std::printf(
      "%ld changes said, %ld did not stick, %zu levels put back by "
      "the stale node, longest flock wait %lld us, shortest run %lld us\n",
      said, not_kept, reverted_by_stale.size(), longest_wait_us,
      shortest_run_us);
}

// A record a node holds locked (dosemu2's OFD lock or DOSBox-X's classic
// one, to write or to read) is left alone and said, and the rest of the run
// goes on; a node's flock held the whole run long is no other run either: the
// run completes and says each record it could not store.
TEST(LiveBbsTest, ARecordANodeHoldsIsLeftAloneAndSaid) {
  const FolderImage start = DemoBbsFolder(300, 4);
  TempFolder once("quevis-held-once");
  PlaceFiles(once.path(), start);
  ASSERT_EQ(RunQuevis(once.path()).exit_code, 0);
  const std::string after = ReadFileBytes(once / "USERS");
  const std::string& before = start.at("USERS");
  size_t held = 0;
  for (size_t n = 40; held == 0 && n < 300; ++n) {
    if (LevelOf(after, n) != LevelOf(before, n)) held = n;
  }
  ASSERT_GT(held, 0u);
  const std::string held_line =
      LineStart(static_cast<int64_t>(held), RecordOf(before, held)) +
      "left alone, a node holds it\n";
  const struct {
    const char* what;
    int command;  // F_OFD_SETLK, F_SETLK, or 0 for the flock
    short type;   // of a record lock
  } cases[] = {{"an OFD record lock", F_OFD_SETLK, F_WRLCK},
               {"a classic record lock", F_SETLK, F_WRLCK},
               // A node reading the record under a share rule that denies
               // writers: a store would land under its read.
               {"an OFD read lock", F_OFD_SETLK, F_RDLCK},
               {"a classic read lock", F_SETLK, F_RDLCK},
               {"a node's flock", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder bbs("quevis-held");
    PlaceFiles(bbs.path(), start);
    FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
    ASSERT_TRUE(node.valid());
    if (c.command == 0) {
      ASSERT_EQ(flock(node.get(), LOCK_EX), 0);
    } else {
      struct flock lock {};
      lock.l_type = c.type;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(held * kRecordSize);
      lock.l_len = kRecordSize;
      ASSERT_EQ(fcntl(node.get(), c.command, &lock), 0);
    }
    const RunResult run = RunQuevis(bbs.path());
    // Held whole, no level moves: a job is told to try again.
    EXPECT_EQ(run.exit_code, c.command == 0 ? kExitNodesHeld : kExitDone)
        << run.Describe();
    EXPECT_NE(run.out.find(held_line), std::string::npos) << run.out;
    const std::string users = ReadFileBytes(bbs / "USERS");
    EXPECT_EQ(LevelOf(users, held), LevelOf(before, held));
    for (size_t n = 1; n < 300; ++n) {
      if (n == held) continue;
      // Held whole, the flock leaves every record as it was.
      EXPECT_EQ(LevelOf(users, n),
                c.command == 0 ? LevelOf(before, n) : LevelOf(after, n))
          << n;
    }
  }
}

// A level a node writes back over after the run stored it, before the sync
// (the run paused there): the run says so, counts it as not moved, and its
// bulletins list what the file holds.
TEST(LiveBbsTest, ALevelANodeWroteBackIsSaidToHaveNotStuck) {
  // Two blocks, the level in the first: the read back reads the file. One
  // block alone: the pass still has it in memory at the sync, and the read
  // back must read the file all the same.
  for (const size_t users : {300, 100}) {
    SCOPED_TRACE(std::to_string(users) + " users");
    const FolderImage start = DemoBbsFolder(users, 4);
    TempFolder once("quevis-stick-once");
    TempFolder notes("quevis-stick-notes");
    PlaceFiles(once.path(), start);
    ASSERT_EQ(RunQuevis(once.path(),
                        {ShimPreload(), "QUEVIS_FAULT_LOG=" + notes / "log",
                         "QUEVIS_FAULT_UNDER=" + once.path()})
                  .exit_code,
              0);
    const std::string after = ReadFileBytes(once / "USERS");
    const std::string& before = start.at("USERS");
    // The user file's own sync among the run's syncs.
    const std::string log = ReadFileBytes(notes / "log");
    int nth = 0, fsyncs = 0;
    for (size_t at = log.find("fsync "); at != std::string::npos;
         at = log.find("fsync ", at + 1)) {
      ++fsyncs;
      if (log.compare(at, 6 + once.path().size() + 7,
                      "fsync " + once.path() + "/USERS\n") == 0) {
        nth = fsyncs;
      }
    }
    ASSERT_GT(nth, 0) << log;
    const int64_t moved_down =
        ParseJournal(ReadFileBytes(once / "USERS.quevis-journal"))
            .entries.at(0)
            .moved_down;
    // A record that moved down to a level the bulletins list.
    size_t reverted = 0;
    for (size_t n = 1; reverted == 0 && n <= users; ++n) {
      if (LevelOf(after, n) + 1 == LevelOf(before, n)) reverted = n;
    }
    ASSERT_GT(reverted, 0u);
    const UserRecord record = RecordOf(before, reverted);
    const std::string name(ShownName(record));
    ASSERT_NE(ReadFileBytes(once / "BLT3").find(name), std::string::npos);

    TempFolder bbs("quevis-stick");
    PlaceFiles(bbs.path(), start);
    Child paused(
        {QUEVIS_BINARY}, bbs.path(),
        {ShimPreload(), "QUEVIS_FAULT_CALL=fsync",
         "QUEVIS_FAULT_NTH=" + std::to_string(nth), "QUEVIS_FAULT_ERRNO=stop",
         "QUEVIS_FAULT_UNDER=" + bbs.path(), "TERM=dumb"});
    ASSERT_TRUE(WaitUntilStopped(paused.pid(), kGuard));
    ASSERT_EQ(LevelOf(ReadFileBytes(bbs / "USERS"), reverted),
              LevelOf(after, reverted));
    {
      // A caller's logoff: the whole record as read before the run.
      FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
      ASSERT_TRUE(
          posix::PwriteFully(node.get(), record.bytes.data(), kRecordSize,
                             static_cast<off_t>(reverted * kRecordSize)));
    }
    paused.Signal(SIGCONT);
    const RunResult run = paused.Wait(kGuard);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    const std::string level_before = std::to_string(LevelOf(before, reverted));
    EXPECT_NE(run.out.find(LineStart(static_cast<int64_t>(reverted), record) +
                           level_before + " -> " +
                           std::to_string(LevelOf(after, reverted)) +
                           " did not stick; the file holds " + level_before +
                           " again\n"),
              std::string::npos)
        << run.out;
    // Not moved: the summary and the journal's end line count it apart.
    EXPECT_NE(run.out.find(" records, " + std::to_string(moved_down - 1) +
                           " moved down, "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" 1 did not stick, "), std::string::npos) << run.out;
    const JournalRead journal =
        ParseJournal(ReadFileBytes(bbs / "USERS.quevis-journal"));
    ASSERT_EQ(journal.entries.size(), 1u);
    EXPECT_EQ(journal.entries[0].moved_down, moved_down - 1);
    EXPECT_EQ(journal.entries[0].not_stuck, 1);
    EXPECT_EQ(ReadFileBytes(bbs / "BLT3").find(name), std::string::npos);
    // Said once: the next run does not say it again as no longer held, and
    // judges the record again.
    const RunResult next = RunQuevis(bbs.path());
    EXPECT_EQ(next.exit_code, 0) << next.Describe();
    EXPECT_EQ(next.out.find("no longer holds"), std::string::npos) << next.out;
    EXPECT_NE(next.out.find(LineStart(static_cast<int64_t>(reverted), record) +
                            level_before + " -> " +
                            std::to_string(LevelOf(after, reverted)) + "\n"),
              std::string::npos)
        << next.out;
  }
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
  EXPECT_EQ(run.exit_code, kExitUserFileReplaced) << run.Describe();
  EXPECT_NE(run.err.find("USERS no longer names the file this run changed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFileBytes(bbs_ / "USERS"), replacement);
  EXPECT_EQ(ReadFileBytes(bbs_ / "BLT3"), start_.at("BLT3"));
}

// A new user given the slot of a record the run decided on, while the run
// waits before its first store: the new user is judged on their own
// totals, not moved on the old user's.
TEST_F(PausedRunTest, ASlotReusedDuringThePassIsJudgedOnTheNewUser) {
  const std::string& before = start_.at("USERS");
  const Settings settings = ParseConfiguration(start_.at("QUEVIS.CFG"));
  // The first record of the first block the rules move, given to a user
  // at the same level whose totals keep them there.
  size_t slot = 0;
  UserRecord newcomer;
  for (size_t n = 1; slot == 0 && n < kRecordsPerBlock; ++n) {
    const UserRecord old = RecordOf(before, n);
    const uint8_t level = SecurityLevel(old);
    if (ChangesFor(settings, old).empty()) continue;
    for (const auto& [download, upload] :
         {std::pair{0.0, 0.0}, {1e6, 1.0}, {1.0, 1e6}, {1e6, 1e6}}) {
      const UserRecord candidate = BuildUserRecord(
          {"A NEW CALLER", level, download, upload}, static_cast<uint32_t>(n));
      if (ChangesFor(settings, candidate).empty()) {
        slot = n;
        newcomer = candidate;
        break;
      }
    }
  }
  ASSERT_GT(slot, 0u);
  {
    FileDescriptor node(posix::Open(bbs_ / "USERS", O_RDWR));
    ASSERT_TRUE(posix::PwriteFully(node.get(), newcomer.bytes.data(),
                                   kRecordSize,
                                   static_cast<off_t>(slot * kRecordSize)));
  }
  const RunResult run = Continue();
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(
      ReadFileBytes(bbs_ / "USERS").substr(slot * kRecordSize, kRecordSize),
      AsText(
          std::vector<uint8_t>(newcomer.bytes.begin(), newcomer.bytes.end())));
  EXPECT_EQ(run.out.find("record " + std::to_string(slot) + " "),
            std::string::npos)
      << run.out;
}

// Records appended while the run works, a whole one and half of the next,
// are left for the next run: not an error, and not touched.
TEST_F(PausedRunTest, RecordsAppendedDuringThePassWaitForTheNextRun) {
  const std::string added =
      AsText(BuildUserFileImage(GenerateDemoUsers(2, 3))).substr(kRecordSize);
  ASSERT_EQ(added.size(), 2 * kRecordSize);
  const std::string appended = added.substr(0, kRecordSize + 150);
  {
    FileDescriptor node(posix::Open(bbs_ / "USERS", O_WRONLY | O_APPEND));
    ASSERT_TRUE(
        posix::PwriteFully(node.get(), appended.data(), appended.size(), 0));
  }
  const RunResult run = Continue();
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  const std::string users = ReadFileBytes(bbs_ / "USERS");
  ASSERT_EQ(users.size(), start_.at("USERS").size() + appended.size());
  EXPECT_EQ(users.substr(start_.at("USERS").size()), appended);
}

// A run in folder stopped by the shim just before its nth flock of the user
// file: the first is the nodes' guard taken for the first block's stores,
// the second its release.
std::unique_ptr<Child> RunStoppedAtFlock(const std::string& folder, int nth,
                                         std::string road_setting = "") {
  std::vector<std::string> env = {ShimPreload(),
                                  "QUEVIS_FAULT_CALL=flock",
                                  "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                                  "QUEVIS_FAULT_ERRNO=stop",
                                  "QUEVIS_FAULT_UNDER=" + folder,
                                  "TERM=dumb"};
  if (!road_setting.empty()) env.push_back(std::move(road_setting));
  auto run = std::make_unique<Child>(std::vector<std::string>{QUEVIS_BINARY},
                                     folder, env);
  EXPECT_TRUE(WaitUntilStopped(run->pid(), kGuard));
  return run;
}

// A node's lock of the record at n, F_WRLCK or F_UNLCK, with an OFD lock
// (F_OFD_SETLK) or a classic one (F_SETLK): 0 or -1 with errno.
int LockRecord(int fd, int command, short type, size_t n) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(n * kRecordSize);
  lock.l_len = kRecordSize;
  return fcntl(fd, command, &lock);
}

// The start folder run once, alone: the user file as a run leaves it.
std::string UsersAfterOneRun(const FolderImage& start) {
  TempFolder once("quevis-once");
  PlaceFiles(once.path(), start);
  const RunResult run = RunQuevis(once.path());
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  return ReadFileBytes(once / "USERS");
}

// Stopped just before it lets the nodes' guard go the first time, the run
// has made every store that guard covers and none after it, and no node
// can take the guard: the lock test, the read again and the stores all
// happen under it. A guard covers the first block's stores on the mapped
// road, and on the write road, a system call a store, those of 64 KiB of
// records from the first one stored.
TEST(LiveBbsTest, ABlocksStoresAreAllMadeUnderTheNodesGuard) {
  const FolderImage start = DemoBbsFolder(1000, 5);
  const std::string& before = start.at("USERS");
  const std::string after = UsersAfterOneRun(start);
  size_t first_stored = 1;
  while (first_stored * kRecordSize < before.size() &&
         before.compare(first_stored * kRecordSize, kRecordSize, after,
                        first_stored * kRecordSize, kRecordSize) == 0) {
    ++first_stored;
  }
  const struct {
    StoreRoad road;
    size_t guard_end;  // the record after the last one the guard covers
  } cases[] = {
      {StoreRoad::kSharedMapping, kRecordsPerBlock + 1},
      {StoreRoad::kWrite, first_stored + 64 * 1024 / kRecordSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StoreCallKind(c.road));
    const size_t covered = c.guard_end * kRecordSize;
    ASSERT_LT(covered, before.size());
    ASSERT_NE(after.substr(covered), before.substr(covered))
        << "stores past the first guard";
    TempFolder bbs("quevis-guard");
    PlaceFiles(bbs.path(), start);
    std::unique_ptr<Child> run =
        RunStoppedAtFlock(bbs.path(), 2, StoreRoadSetting(c.road));
    const std::string held = ReadFileBytes(bbs / "USERS");
    EXPECT_TRUE(held.substr(0, covered) == after.substr(0, covered));
    EXPECT_TRUE(held.substr(covered) == before.substr(covered));
    {
      FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
      ASSERT_TRUE(node.valid());
      const int taken = flock(node.get(), LOCK_EX | LOCK_NB);
      const int error = errno;
      EXPECT_EQ(taken, -1) << "the guard is free";
      EXPECT_EQ(error, EWOULDBLOCK);
    }
    run->Signal(SIGCONT);
    const RunResult end = run->Wait(kGuard);
    EXPECT_EQ(end.exit_code, 0) << end.Describe();
    EXPECT_EQ(ReadFileBytes(bbs / "USERS"), after);
  }
}

// A record a node holds at the first try of its block is tried again: let
// go before the second try (the run stopped at that try's guard), it is
// stored as if never held.
TEST(LiveBbsTest, ARecordANodeLetGoIsStoredAtTheNextTry) {
  const FolderImage start = DemoBbsFolder(1000, 5);
  const std::string& before = start.at("USERS");
  const std::string after = UsersAfterOneRun(start);
  size_t held = 0;
  for (size_t n = 1; held == 0 && n <= kRecordsPerBlock; ++n) {
    if (LevelOf(after, n) != LevelOf(before, n)) held = n;
  }
  ASSERT_GT(held, 0u);
  TempFolder bbs("quevis-let-go");
  PlaceFiles(bbs.path(), start);
  FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
  ASSERT_TRUE(node.valid());
  ASSERT_EQ(LockRecord(node.get(), F_OFD_SETLK, F_WRLCK, held), 0);
  // The first try takes and lets go the guard (flocks 1 and 2).
  std::unique_ptr<Child> run = RunStoppedAtFlock(bbs.path(), 3);
  EXPECT_EQ(LevelOf(ReadFileBytes(bbs / "USERS"), held), LevelOf(before, held));
  ASSERT_EQ(LockRecord(node.get(), F_OFD_SETLK, F_UNLCK, held), 0);
  run->Signal(SIGCONT);
  const RunResult end = run->Wait(kGuard);
  EXPECT_EQ(end.exit_code, 0) << end.Describe();
  EXPECT_EQ(end.out.find("a node holds it"), std::string::npos) << end.out;
  EXPECT_EQ(ReadFileBytes(bbs / "USERS"), after);
}

// Every DOS node's lock of record 0 (the board's own record) covers its
// first bytes: a run never takes them, so a node locks record 0 while a run
// holds the file, and a run starts while a node holds record 0.
TEST(LiveBbsTest, ANodesLockOfRecordZeroAndARunNeverMeet) {
  const FolderImage start = DemoBbsFolder(1000, 5);
  const std::string after = UsersAfterOneRun(start);
  const struct {
    const char* what;
    int command;
  } locks[] = {{"an OFD lock", F_OFD_SETLK}, {"a classic lock", F_SETLK}};
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.what);
    {
      TempFolder bbs("quevis-record-zero");
      PlaceFiles(bbs.path(), start);
      std::unique_ptr<Child> run = RunStoppedAtFlock(bbs.path(), 1);
      FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
      ASSERT_TRUE(node.valid());
      EXPECT_EQ(LockRecord(node.get(), lock.command, F_WRLCK, 0), 0)
          << "a node kept from record 0 by the run: " << strerror(errno);
      ASSERT_EQ(LockRecord(node.get(), lock.command, F_UNLCK, 0), 0);
      run->Signal(SIGCONT);
      const RunResult end = run->Wait(kGuard);
      EXPECT_EQ(end.exit_code, 0) << end.Describe();
    }
    TempFolder bbs("quevis-record-zero");
    PlaceFiles(bbs.path(), start);
    FileDescriptor node(posix::Open(bbs / "USERS", O_RDWR));
    ASSERT_TRUE(node.valid());
    ASSERT_EQ(LockRecord(node.get(), lock.command, F_WRLCK, 0), 0);
    const RunResult run = RunQuevis(bbs.path());
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(ReadFileBytes(bbs / "USERS"), after);
  }
}

// The user file's folder moved away and a copy put in its place while the
// run works: the changes went to the moved file, which the run says with
// the status of a replaced file.
TEST(LiveBbsTest, AUserFileWhoseFolderMovedDuringTheRunFailsTheRun) {
  TempFolder top("quevis-moved");
  const std::string data = top / "data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  FolderImage start = DemoBbsFolder(1000, 5);
  std::string configuration = start.at("QUEVIS.CFG");
  configuration.replace(0, configuration.find_first_of("\r\n"),
                        data + "/USERS");
  start["QUEVIS.CFG"] = configuration;
  for (const char* name : {"USERS", "USERS.BAK"}) {
    WriteFileBytes(data + "/" + name, start.at(name));
    start.erase(name);
  }
  PlaceFiles(top.path(), start);
  Child paused({QUEVIS_BINARY}, top.path(),
               {ShimPreload(), "QUEVIS_FAULT_CALL=flock", "QUEVIS_FAULT_NTH=1",
                "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_UNDER=" + top.path(),
                "TERM=dumb"});
  ASSERT_TRUE(WaitUntilStopped(paused.pid(), kGuard));
  ASSERT_EQ(rename(data.c_str(), (data + ".old").c_str()), 0);
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  const std::string copy = ReadFileBytes(data + ".old/USERS");
  WriteFileBytes(data + "/USERS", copy);
  paused.Signal(SIGCONT);
  const RunResult run = paused.Wait(kGuard);
  EXPECT_EQ(run.exit_code, kExitUserFileReplaced) << run.Describe();
  EXPECT_EQ(ReadFileBytes(data + "/USERS"), copy);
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

// What killed runs left of the bulletins' and the backup's named new files
// goes once the next run holds its lock, its own named new files (here
// every one is named) kept; other names stay.
TEST(KilledRunTest, TheNextRunRemovesTheNewFilesAKilledRunLeft) {
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "an undo" : "a run");
    TempFolder bbs("quevis-left");
    FolderImage start = DemoBbsFolder(300, 4);
    for (const char* left : {"BLT3.tmp-a1B2c3", "BLT3G.tmp-Zz9yX8",
                             "USERS.BAK.tmp-q1w2e3", "BLT3.tmp-sysop1x"}) {
      start[left] = "left by a killed run";
    }
    PlaceFiles(bbs.path(), start);
    if (undo) {
      ASSERT_EQ(RunQuevis(bbs.path()).exit_code, 0);
    }
    Child run(undo ? std::vector<std::string>{QUEVIS_BINARY, "--undo"}
                   : std::vector<std::string>{QUEVIS_BINARY},
              bbs.path(),
              {ShimPreload(), "QUEVIS_FAULT_NO_TMPFILE=1",
               "QUEVIS_FAULT_UNDER=" + bbs.path(), "TERM=dumb"});
    const RunResult result = run.Wait(kGuard);
    EXPECT_EQ(result.exit_code, 0) << result.Describe();
    EXPECT_EQ(NamesOf(ReadFolder(bbs.path())),
              "BLT3 BLT3.tmp-sysop1x BLT3G QUEVIS.CFG USERS USERS.BAK "
              "USERS.quevis-journal");
  }
}

// Beside writers that take no lock: a file cut under a store, a user file
// saved by a rename, a record appended in two writes.

// A writer that takes no guard cuts the file while the run is stopped by
// the shim just before its first store: on the write road just before the
// pwrite (the size already looked at), on the shared mapping's just before
// the block is mapped (before the guard, its bytes not yet read again).
// Every road ends with error 100 and makes no record up. A pwrite past the
// cut makes the file longer by that one byte, the only store made, and
// says so; a mapping cannot make it longer: a store to a page past the cut
// faults and is caught, one into the last page past the cut reaches no
// file, and the file is the clean night's cut where the writer cut it.
TEST(LiveWritersTest, AFileCutUnderTheStoresGetsNoRecordMadeUp) {
  const FolderImage start = DemoBbsFolder(1000, 5);
  // The first block's stores, as a run that meets no writer makes them.
  TempFolder clean("quevis-cut-clean");
  PlaceFiles(clean.path(), start);
  ASSERT_EQ(RunQuevis(clean.path()).exit_code, 0);
  const std::string clean_users = ReadFileBytes(clean / "USERS");
  const JournalRead journal =
      ParseJournal(ReadFileBytes(clean / "USERS.quevis-journal"));
  ASSERT_EQ(journal.entries.size(), 1u);
  std::vector<int64_t> first_block;
  for (const JournalMove& move : journal.entries[0].moves) {
    if (move.record_number <= kRecordsPerBlock) {
      first_block.push_back(move.record_number);
    }
  }
  ASSERT_GE(first_block.size(), 2u);
  const auto level_byte = [](int64_t record) {
    return static_cast<off_t>(record * int64_t{kRecordSize} +
                              int64_t{kSecurityLevelOffset});
  };
  const off_t page = sysconf(_SC_PAGESIZE);
  const off_t first_byte = level_byte(first_block.front());
  const struct {
    const char* what;
    StoreRoad road;
    off_t cut;          // the size the writer leaves
    bool grown_by_one;  // the write road's store past the cut
  } cases[] = {
      {"write road, cut to record 0", StoreRoad::kWrite, off_t{kRecordSize},
       true},
      {"mapping, the first store's page past the cut",
       StoreRoad::kSharedMapping, first_byte - first_byte % page, false},
      {"mapping, the block's last store in the last page, past the cut",
       StoreRoad::kSharedMapping, level_byte(first_block.back()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder bbs("quevis-cut");
    PlaceFiles(bbs.path(), start);
    Child paused({QUEVIS_BINARY}, bbs.path(),
                 {ShimPreload(),
                  std::string("QUEVIS_FAULT_CALL=") + StoreCallKind(c.road),
                  "QUEVIS_FAULT_NTH=1", "QUEVIS_FAULT_ERRNO=stop",
                  "QUEVIS_FAULT_UNDER=" + bbs.path(), StoreRoadSetting(c.road),
                  "TERM=dumb"});
    ASSERT_TRUE(WaitUntilStopped(paused.pid(), kGuard));
    ASSERT_EQ(truncate((bbs / "USERS").c_str(), c.cut), 0);
    paused.Signal(SIGCONT);
    const RunResult run = paused.Wait(kGuard);
    EXPECT_EQ(run.exit_code, 100) << run.Describe();
    // The journal lists no level stored in a record the cut took.
    const JournalRead after =
        ParseJournal(ReadFileBytes(bbs / "USERS.quevis-journal"));
    ASSERT_EQ(after.entries.size(), 1u);
    for (const JournalMove& move : after.entries[0].moves) {
      EXPECT_LE((move.record_number + 1) * int64_t{kRecordSize}, c.cut)
          << "record " << move.record_number << " listed as moved";
    }
    const std::string users = ReadFileBytes(bbs / "USERS");
    if (c.grown_by_one) {
      ASSERT_GT(users.size(), kRecordSize);
      EXPECT_EQ(users.size() % kRecordSize, kSecurityLevelOffset + 1);
      const size_t past_cut =
          std::count_if(users.begin() + kRecordSize, users.end(),
                        [](char byte) { return byte != 0; });
      EXPECT_EQ(past_cut, 1u) << "stores made past the cut";
      EXPECT_NE(users.back(), 0);
      EXPECT_NE(run.err.find("that one-byte store made it " +
                             std::to_string(users.size()) + " bytes long"),
                std::string::npos)
          << run.err;
    } else {
      EXPECT_TRUE(users == clean_users.substr(0, static_cast<size_t>(c.cut)))
          << "the file is " << users.size() << " bytes, cut to " << c.cut;
      EXPECT_NE(run.err.find("the file shrank to " + std::to_string(c.cut) +
                             " bytes during the run"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("made it"), std::string::npos) << run.err;
      // Grown again by a writer, the file shows no store the cut took.
      ASSERT_EQ(truncate((bbs / "USERS").c_str(),
                         static_cast<off_t>(clean_users.size())),
                0);
      const std::string grown = ReadFileBytes(bbs / "USERS");
      EXPECT_EQ(std::count(grown.begin() + c.cut, grown.end(), '\0'),
                static_cast<std::ptrdiff_t>(grown.size()) - c.cut);
    }
  }
}

// The board saves the user file by a rename while a run works on it (the
// path then names a new file, with a lock of its own): a second run and an
// undo still refuse, and the journal holds the first run's lines alone.
TEST_F(PausedRunTest, ARunIsRefusedAfterTheUserFileIsSavedByARename) {
  const RunResult saved =
      RunProgram({"/bin/sh", "-c", "cp USERS USERS.new && mv USERS.new USERS"},
                 bbs_.path());
  ASSERT_EQ(saved.exit_code, 0) << saved.Describe();
  for (const char* option : {"", "--undo"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> argv = {QUEVIS_BINARY};
    if (*option != '\0') argv.push_back(option);
    ExpectHeldByAnotherRun(
        Child(argv, bbs_.path(), {"TERM=dumb"}).Wait(kGuard));
  }
  const RunResult first = Continue();
  EXPECT_EQ(first.exit_code, kExitUserFileReplaced) << first.Describe();
  const std::string journal = ReadFileBytes(bbs_ / "USERS.quevis-journal");
  size_t lines = 0;
  for (size_t at = 0; at < journal.size(); at = journal.find('\n', at) + 1) {
    ++lines;
    const size_t number = journal.find(' ', at) + 1;
    EXPECT_EQ(journal.compare(number, 2, "1 "), 0)
        << journal.substr(at, journal.find('\n', at) - at);
  }
  EXPECT_GT(lines, 2u);
  EXPECT_EQ(journal.find("begin "), journal.rfind("begin "));
}

// A node appends a record in two writes (224 bytes, then the other 176),
// the run meeting the first half at its open: the second half comes while
// the run reads the size again under the nodes' guard (the shim stops it at
// the guard's first flock, at the open), or while it passes the records
// (stopped at its first store, the wait at the open over), so the record is
// whole at the end of the pass. Either way it is left for the next run like
// any appended record. A half that stays is error 100, as before.
TEST(LiveWritersTest, ARecordAppendedInTwoWritesIsWaitedFor) {
  const FolderImage start = DemoBbsFolder(1000, 5);
  const std::string record =
      AsText(BuildUserFileImage(GenerateDemoUsers(1, 3))).substr(kRecordSize);
  ASSERT_EQ(record.size(), kRecordSize);
  const struct {
    const char* where;
    StoreRoad road;
    const char* stop_at;  // the call the shim stops the run at; nullptr:
                          // the road's first store
    bool second_half;     // written while the run is stopped
    int exit_code;
  } cases[] = {
      {"at the open", StoreRoad::kSharedMapping, "flock", true, 0},
      {"at the end of the pass, by pwrite", StoreRoad::kWrite, nullptr, true,
       0},
      {"at the end of the pass, mapped", StoreRoad::kSharedMapping, nullptr,
       true, 0},
      {"never completed, by pwrite", StoreRoad::kWrite, nullptr, false, 100},
      {"never completed, mapped", StoreRoad::kSharedMapping, nullptr, false,
       100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    TempFolder bbs("quevis-append");
    FolderImage folder = start;
    folder["USERS"] += record.substr(0, 224);
    PlaceFiles(bbs.path(), folder);
    const std::string stop_at = c.stop_at ? c.stop_at : StoreCallKind(c.road);
    Child paused(
        {QUEVIS_BINARY}, bbs.path(),
        {ShimPreload(), "QUEVIS_FAULT_CALL=" + stop_at, "QUEVIS_FAULT_NTH=1",
         "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_UNDER=" + bbs.path(),
         StoreRoadSetting(c.road), "TERM=dumb"});
    ASSERT_TRUE(WaitUntilStopped(paused.pid(), kGuard));
    if (c.second_half) {
      FileDescriptor node(posix::Open(bbs / "USERS", O_WRONLY | O_APPEND));
      ASSERT_TRUE(posix::WriteFully(node.get(), record.data() + 224,
                                    kRecordSize - 224));
    }
    paused.Signal(SIGCONT);
    const RunResult run = paused.Wait(kGuard);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    const std::string users = ReadFileBytes(bbs / "USERS");
    const size_t old_size = start.at("USERS").size();
    ASSERT_GE(users.size(), old_size);
    EXPECT_EQ(users.substr(old_size),
              c.second_half ? record : record.substr(0, 224));
    if (c.exit_code == 100) {
      EXPECT_NE(run.err.find("224 of 400 bytes at the end of the file"),
                std::string::npos)
          << run.err;
    }
  }
}

// A view of a folder through FUSE whose page cache is its own
// (bindfs -o kernel_cache): another client writing the file in the folder
// itself, as a node on another machine would, is not seen through the view
// while the view's cache holds the file. Mounted for each test, unmounted
// in every path; skipped, with the reason, where FUSE cannot be mounted.
class FuseViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "no /dev/fuse this test may open";
    }
    if (!Exists("/usr/bin/bindfs")) {
      GTEST_SKIP() << "bindfs is not installed (scripts/install-deps.sh)";
    }
    const RunResult mount = RunProgram(
        {"/usr/bin/bindfs", "-o", "kernel_cache", real_.path(), view_.path()},
        real_.path(), {});
    mounted_ = mount.exited && mount.exit_code == 0;
    if (!mounted_) {
      GTEST_SKIP() << "bindfs could not mount here: " << mount.Describe();
    }
  }

  void TearDown() override {
    if (!mounted_) return;
    // A view still busy a moment after the run is let go lazily.
    for (const std::vector<std::string>& unmount :
         {std::vector<std::string>{"/bin/umount", view_.path()},
          {"/usr/bin/fusermount3", "-u", view_.path()},
          {"/bin/umount", "-l", view_.path()}}) {
      if (!Exists(unmount[0])) continue;
      const RunResult result = RunProgram(unmount, real_.path(), {});
      if (result.exited && result.exit_code == 0) {
        mounted_ = false;
        return;
      }
    }
    ADD_FAILURE() << "the view at " << view_.path() << " is still mounted";
  }

  TempFolder real_{"quevis-fuse-real"};
  TempFolder view_{"quevis-fuse-view"};
  bool mounted_ = false;
};

// The view caches the user file; another client then writes a field of
// every record underneath, keeping the file's times (as a client whose
// clock and cache the view never asks about); a run through the view then
// stores its levels. The run stores by pwrite there, one byte to the file
// each, so every byte the other client wrote is still in the file: a store
// into a page of the view's cache would have written that stale page back
// whole over them.
TEST_F(FuseViewTest, AnotherClientsWritesAreNotRevertedByTheStores) {
  PlaceFiles(real_.path(), DemoBbsFolder(1000, 5));
  const std::string before = ReadFileBytes(view_ / "USERS");
  const std::string users = real_ / "USERS";
  struct stat times;
  ASSERT_EQ(stat(users.c_str(), &times), 0);
  // The last 8 bytes of each record: no level byte, the client's own mark.
  constexpr size_t kMarkOffset = kRecordSize - 8;
  const auto mark = [](size_t record) {
    std::string text = "C" + std::to_string(1000000 + record);
    return text.substr(0, 8);
  };
  {
    FileDescriptor client(posix::Open(users, O_WRONLY));
    ASSERT_TRUE(client.valid());
    for (size_t record = 1; record < before.size() / kRecordSize; ++record) {
      const std::string text = mark(record);
      ASSERT_TRUE(posix::PwriteFully(
          client.get(), text.data(), text.size(),
          static_cast<off_t>(record * kRecordSize + kMarkOffset)));
    }
    const struct timespec kept[2] = {times.st_atim, times.st_mtim};
    ASSERT_EQ(futimens(client.get(), kept), 0);
  }
  ASSERT_TRUE(ReadFileBytes(view_ / "USERS") == before)
      << "the view shows the other client's writes: its cache is not its own";

  const RunResult run = RunQuevis(view_.path());
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  const std::string after = ReadFileBytes(users);
  ASSERT_EQ(after.size(), before.size());
  size_t reverted = 0;
  size_t stored = 0;
  for (size_t record = 1; record < after.size() / kRecordSize; ++record) {
    const size_t at = record * kRecordSize;
    reverted += after.compare(at + kMarkOffset, 8, mark(record)) != 0;
    stored +=
        after[at + kSecurityLevelOffset] != before[at + kSecurityLevelOffset];
  }
  EXPECT_EQ(reverted, 0u) << "of the other client's writes";
  EXPECT_GT(stored, 0u) << "the run stored no level";
}

}  // namespace
}  // namespace quevis::test
