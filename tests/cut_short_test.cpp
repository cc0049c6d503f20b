// A night, or the undo of a night, stopped at each point where a crash or a
// power loss can leave the files, then `quevis --undo`: the night cut short
// is set back exactly, the night before it is untouched, and the undo says
// what it used. The stop is the fault shim's (the process stops just before
// the call and is killed there); a power loss is that, with the levels
// stored since the user file's last sync taken back off the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/test_support.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis::test {
namespace {

constexpr char kJournal[] = "USERS.quevis-journal";
constexpr char kUsers[] = "USERS";
const std::vector<std::string> kFiles = {"QUEVIS.CFG", "USERS", "USERS.BAK",
                                         kJournal,     "BLT3",  "BLT3G"};

// One call of the shim's log ("fsync /folder/USERS"): its kind and the
// file's name.
struct LoggedCall {
  std::string kind;
  std::string name;
};

std::vector<LoggedCall> LoggedCalls(const std::string& log) {
  std::vector<LoggedCall> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    calls.push_back({line.substr(0, space), line.substr(line.rfind('/') + 1)});
  }
  return calls;
}

// Which call of its kind, counted as the shim counts them, is the
// occurrence-th of that kind on name (from 1; -1 for the last); 0 for none.
long NthOfKind(const std::vector<LoggedCall>& calls, const std::string& kind,
               const std::string& name, int occurrence) {
  long nth = 0;
  long found = 0;
  int seen = 0;
  for (const LoggedCall& call : calls) {
    if (call.kind != kind) continue;
    ++nth;
    if (call.name != name) continue;
    ++seen;
    if (seen == occurrence) return nth;
    if (occurrence < 0) found = nth;
  }
  return found;
}

// The level bytes of after that differ from before, every other one set
// back to before's: what a power loss leaves of stores not yet synced.
std::string LoseEveryOtherStore(const std::string& before,
                                const std::string& after) {
  std::string lost = after;
  bool lose = true;
  for (size_t at = kSecurityLevelOffset; at < after.size(); at += kRecordSize) {
    if (after[at] == before[at]) continue;
    if (lose) lost[at] = before[at];
    lose = !lose;
  }
  return lost;
}

class CutShortTest : public ::testing::Test {
 protected:
  // Night 1 at the demo's settings; night 2 at a threshold of 2000, which
  // moves users back in both blocks of records. night_1_ holds night 2's
  // configuration.
  void SetUp() override {
    PlaceFiles(bbs_.path(), DemoBbsFolder(kRecordsPerBlock + 40, 5));
    ASSERT_EQ(Quevis({}).exit_code, 0);
    WriteFileBytes(bbs_ / "QUEVIS.CFG",
                   ConfigurationText("USERS", "BLT3", "2000", "10", "20 30"));
    night_1_ = Files();
    ASSERT_EQ(Quevis({}).exit_code, 0);
    night_2_ = Files();
    ASSERT_NE(night_2_.at(kUsers), night_1_.at(kUsers));
  }

  RunResult Quevis(const std::vector<std::string>& arguments,
                   std::vector<std::string> env = {}) {
    env.push_back("TERM=dumb");
    return bbs_.Quevis(arguments, env);
  }

  // The files byte for byte (the journal with its times).
  FolderImage Files() const {
    FolderImage files;
    for (const std::string& name : kFiles) {
      if (Exists(bbs_ / name)) files[name] = ReadFileBytes(bbs_ / name);
    }
    return files;
  }

  void Restore(const FolderImage& files) {
    for (const std::string& name : kFiles) {
      if (Exists(bbs_ / name)) {
        ASSERT_EQ(unlink((bbs_ / name).c_str()), 0);
      }
    }
    PlaceFiles(bbs_.path(), files);
  }

  // The shim's log of the calls a whole command makes from files.
  std::vector<LoggedCall> CleanCalls(const FolderImage& files,
                                     const std::vector<std::string>& args,
                                     StoreRoad road) {
    Restore(files);
    const std::string log = notes_ / "log";
    std::filesystem::remove(log);
    const RunResult clean =
        Quevis(args, CallLogSettings(bbs_.path(), log, road));
    EXPECT_EQ(clean.exit_code, 0) << clean.Describe();
    return LoggedCalls(ReadFileBytes(log));
  }

  // The command stopped just before the nth call of kind, and killed.
  void StopAt(const std::vector<std::string>& args, const std::string& kind,
              long nth, StoreRoad road) {
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(
        argv, bbs_.path(),
        {ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs_.path(),
         "QUEVIS_FAULT_CALL=" + kind, "QUEVIS_FAULT_NTH=" + std::to_string(nth),
         "QUEVIS_FAULT_ERRNO=stop", StoreRoadSetting(road), "TERM=dumb",
         "PATH=" + bbs_ / "nowhere"});
    ASSERT_TRUE(WaitUntilStopped(child.pid(), std::chrono::seconds(30)));
    child.Signal(SIGKILL);
    child.Wait();
  }

  BbsFolder bbs_{"quevis-cut-short"};
  TempFolder notes_{"quevis-cut-short-log"};
  FolderImage night_1_;  // after night 1
  FolderImage night_2_;  // after a whole night 2
};

TEST_F(CutShortTest, TheUndoAfterAStopAnywhereSetsBackTheNightCutShort) {
  const struct {
    const char* what;
    bool undo_stopped;  // the undo of night 2 stopped, else night 2 itself
    const char* kind;
    const char* file;
    int occurrence;    // of kind on file, from 1; -1 for the last
    bool power_lost;   // stores since the last sync of USERS are lost
    const char* said;  // by the undo after the stop
  } cases[] = {
      {"night: before its begin is synced", false, "fsync", kJournal, 1, false,
       "and was cut short, from USERS.BAK: every level that differs"},
      {"night: before the first store", false, "pwrite", kUsers, 1, false,
       "and was cut short, from USERS.BAK"},
      {"night: after a few stores", false, "pwrite", kUsers, 4, false,
       "and was cut short, from USERS.BAK"},
      {"night: before the first block's mapped stores", false, "mmap", kUsers,
       1, false, "and was cut short, from USERS.BAK"},
      {"night: before the second block's mapped stores", false, "mmap", kUsers,
       2, false, "and was cut short, from USERS.BAK"},
      {"night: after the first block's stores, before its lines", false,
       "write", kJournal, 2, false, "and was cut short, from USERS.BAK"},
      {"night: before the second block's lines", false, "write", kJournal, 3,
       false, "and was cut short, from USERS.BAK"},
      {"night: before the user file's sync", false, "fsync", kUsers, 1, false,
       "and was cut short, from USERS.BAK"},
      {"night: power lost before the user file's sync", false, "fsync", kUsers,
       1, true, "run 2 was cut short before its "},
      {"night: before its end line", false, "write", kJournal, -1, false,
       "and was cut short, from USERS.BAK"},
      {"undo: before its begin is synced", true, "fsync", kJournal, 1, false,
       "Undo of run 2, which began "},
      {"undo: after a few set-backs", true, "pwrite", kUsers, 4, false,
       "already set back by undo 3, which was cut short"},
      {"undo: after a few mapped set-backs", true, "mmap", kUsers, 4, false,
       "already set back by undo 3, which was cut short"},
      {"undo: power lost before the user file's sync", true, "fsync", kUsers, 1,
       true, "already set back by undo 3, which was cut short"},
      {"undo: before its end line", true, "write", kJournal, -1, false,
       "already set back by undo 3, which was cut short"},
  };
  const std::vector<std::string> undo = {"--undo", "--moves"};
  // A stop at a pwrite is on the write road, every other one on the shared
  // mapping's, where a block's stores follow one mmap.
  const auto road_of = [](const std::string& kind) {
    return kind == "pwrite" ? StoreRoad::kWrite : StoreRoad::kSharedMapping;
  };
  std::map<StoreRoad, std::vector<LoggedCall>> night_calls, undo_calls;
  for (const StoreRoad road : {StoreRoad::kWrite, StoreRoad::kSharedMapping}) {
    night_calls[road] = CleanCalls(night_1_, {}, road);
    undo_calls[road] = CleanCalls(night_2_, undo, road);
  }
  // Night 2 stores levels in both blocks of records.
  const JournalRead whole = ParseJournal(night_2_.at(kJournal));
  ASSERT_EQ(whole.entries.size(), 2u);
  const std::vector<JournalMove>& moves = whole.entries[1].moves;
  ASSERT_FALSE(moves.empty());
  ASSERT_LE(moves.front().record_number, kRecordsPerBlock);
  ASSERT_GT(moves.back().record_number, kRecordsPerBlock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FolderImage& start = c.undo_stopped ? night_2_ : night_1_;
    const std::vector<std::string> args =
        c.undo_stopped ? undo : std::vector<std::string>{};
    const StoreRoad road = road_of(c.kind);
    const long nth =
        NthOfKind(c.undo_stopped ? undo_calls[road] : night_calls[road], c.kind,
                  c.file, c.occurrence);
    ASSERT_GT(nth, 0);
    Restore(start);
    ASSERT_NO_FATAL_FAILURE(StopAt(args, c.kind, nth, road));
    if (c.power_lost) {
      const std::string stored = ReadFileBytes(bbs_ / kUsers);
      ASSERT_NE(stored, start.at(kUsers));
      WriteFileBytes(bbs_ / kUsers,
                     LoseEveryOtherStore(start.at(kUsers), stored));
    }
    const JournalRead cut = ParseJournal(ReadFileBytes(bbs_ / kJournal));
    ASSERT_EQ(cut.entries.size(), c.undo_stopped ? 3u : 2u)
        << "the entry is there from before the first store";
    EXPECT_FALSE(cut.entries.back().complete);

    const RunResult after = Quevis(undo);
    EXPECT_EQ(after.exit_code, 0) << after.Describe();
    EXPECT_NE(after.out.find(c.said), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("Undo of run 2, "), std::string::npos)
        << "not the night before: " << after.out;
    EXPECT_TRUE(ReadFileBytes(bbs_ / kUsers) == night_1_.at(kUsers))
        << "the night cut short set back exactly, the night before kept\n"
        << after.out;
    const JournalRead journal = ParseJournal(ReadFileBytes(bbs_ / kJournal));
    ASSERT_FALSE(journal.entries.empty());
    EXPECT_TRUE(journal.entries.back().complete);
    EXPECT_EQ(journal.entries.back().undoes, 2);
    // And night 2 counts as undone: the next undo is of night 1.
    const RunResult next = Quevis({"--undo", "--dry-run"});
    EXPECT_NE(next.out.find("Undo of run 1, "), std::string::npos) << next.out;
  }
}

// A backup the night cut short cannot have made (changed after it began:
// a later run that stored nothing, and so left no entry, made it) is not
// used: the undo sets back the levels the entry lists, and says why.
TEST_F(CutShortTest, ABackupMadeAfterTheNightBeganIsNotUsed) {
  const std::vector<LoggedCall> night_calls =
      CleanCalls(night_1_, {}, StoreRoad::kSharedMapping);
  Restore(night_1_);
  // Every block's lines are written by the user file's sync.
  ASSERT_NO_FATAL_FAILURE(StopAt({}, "fsync",
                                 NthOfKind(night_calls, "fsync", kUsers, 1),
                                 StoreRoad::kSharedMapping));
  const std::string backup = bbs_ / "USERS.BAK";
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, backup.c_str(), later, 0), 0);
  const RunResult undo = Quevis({"--undo"});
  EXPECT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_NE(undo.out.find("and was cut short, from the journal (not from the "
                          "backup: USERS.BAK was made after the run began), "
                          "so only the levels it lists are set back"),
            std::string::npos)
      << undo.out;
  EXPECT_TRUE(ReadFileBytes(bbs_ / kUsers) == night_1_.at(kUsers)) << undo.out;
}

}  // namespace
}  // namespace quevis::test
