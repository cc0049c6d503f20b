// Failing every file-system call of a small real run in turn, through the
// fault shim (tests/fault_shim.c), and checking that nothing is lost.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/posix_io.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"
#include "userfile/user_file.h"

namespace quevis::test {
namespace {

// For the system's own programs, which are built without the sanitizers.
std::string PlainShimPreload() {
  return std::string("LD_PRELOAD=") + QUEVIS_FAULT_SHIM;
}

std::map<std::string, long> ReadCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::istringstream lines(ReadFileBytes(path));
  std::string kind;
  long count;
  while (lines >> kind >> count) counts[kind] = count;
  return counts;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// The shim itself, on programs whose calls are known: dd copies 1000 bytes
// in ten blocks of 100 (ten writes, ten reads and the one that finds the
// end); cat writes to a pipe, which never counts.
TEST(FaultShimTest, CountsOnlyCallsOnFilesBelowTheFolder) {
  TempFolder folder;
  WriteFileBytes(folder / "in", Bytes(1000, 1));
  RunResult dd = RunProgram(
      {"/bin/dd", "if=in", "of=out", "bs=100", "conv=fsync"}, folder.path(),
      {PlainShimPreload(), "QUEVIS_FAULT_COUNTS=" + folder / "counts",
       "QUEVIS_FAULT_UNDER=" + folder.path()});
  ASSERT_EQ(dd.exit_code, 0) << dd.Describe();
  auto counts = ReadCounts(folder / "counts");
  EXPECT_EQ(counts["open"], 2);
  EXPECT_EQ(counts["read"], 11);
  EXPECT_EQ(counts["write"], 10);
  EXPECT_EQ(counts["fsync"], 1);

  RunResult cat = RunProgram(
      {"/bin/cat", "in"}, folder.path(),
      {PlainShimPreload(), "QUEVIS_FAULT_COUNTS=" + folder / "counts",
       "QUEVIS_FAULT_CALL=write", "QUEVIS_FAULT_NTH=1",
       "QUEVIS_FAULT_ERRNO=ENOSPC"});
  ASSERT_EQ(cat.exit_code, 0) << cat.Describe();
  EXPECT_EQ(cat.out, ReadFileBytes(folder / "in"));
  counts = ReadCounts(folder / "counts");
  EXPECT_EQ(counts["write"], 0);
  EXPECT_GE(counts["read"], 1);
}

TEST(FaultShimTest, FailsTheChosenCallAndReportsIt) {
  TempFolder folder;
  const std::string input = Bytes(1000, 2);
  WriteFileBytes(folder / "in", input);
  const struct {
    const char* call;
    const char* how;
    size_t out_size;  // bytes of the copy when dd stops, or all of them
    bool fails;
    const char* hit_path;
  } cases[] = {
      {"write", "ENOSPC", 200, true, "out"},
      {"read", "EIO", 200, true, "in"},
      {"open", "EACCES", 0, true, "in"},
      {"write", "short", 1000, false, "out"},
      {"read", "short", 1000, false, "in"},
      {"write", "EINTR", 1000, false, "out"},  // dd retries it,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.how);
    std::filesystem::remove(folder / "out");
    std::filesystem::remove(folder / "hit");
    RunResult dd = RunProgram(
        {"/bin/dd", "if=in", "of=out", "bs=100"}, folder.path(),
        {PlainShimPreload(), std::string("QUEVIS_FAULT_CALL=") + c.call,
         std::string("QUEVIS_FAULT_NTH=") + (c.call[0] == 'o' ? "1" : "3"),
         std::string("QUEVIS_FAULT_ERRNO=") + c.how,
         "QUEVIS_FAULT_HIT=" + folder / "hit"});
    EXPECT_EQ(dd.exit_code != 0, c.fails) << dd.Describe();
    std::string out =
        Exists(folder / "out") ? ReadFileBytes(folder / "out") : "";
    EXPECT_EQ(out.size(), c.out_size);
    EXPECT_EQ(out, input.substr(0, out.size()));
    EXPECT_EQ(ReadFileBytes(folder / "hit"),
              std::string(c.call) + (c.call[0] == 'o' ? " 1 " : " 3 ") +
                  (folder / c.hit_path) + "\n");
  }
}

// The folder every sweep run starts from, 30 users so that each kind of
// call comes only a few times: demo users, with every other one at 20 moved to
// 21 and 21 watched before 20: those the rules demote change twice in one pass,
// 21 to 20 to 19, and the rest as a plain night changes them.
FolderImage StartingFolder() {
  std::vector<UserSpec> users = GenerateDemoUsers(30, 7);
  bool move = true;
  for (UserSpec& user : users) {
    if (user.level != 20) continue;
    if (move) user.level = 21;
    move = !move;
  }
  FolderImage folder = DemoBbsFolder(30, 7);
  folder["USERS"] = AsText(BuildUserFileImage(users));
  folder["QUEVIS.CFG"] = "USERS\r\nBLT3\r\n500\r\n10\r\n21 20 30\r\n";
  return folder;
}

// How many records the run that made after changed twice (21 to 19) and
// how many once (20 to 19).
std::pair<int, int> TwiceAndOnce(const std::string& before,
                                 const std::string& after) {
  std::pair<int, int> counts;
  for (size_t at = kSecurityLevelOffset; at < after.size(); at += kRecordSize) {
    counts.first += before[at] == 21 && after[at] == 19;
    counts.second += before[at] == 20 && after[at] == 19;
  }
  return counts;
}

struct FaultedRun {
  RunResult result;
  FolderImage after;
  std::map<ino_t, std::string> names_by_inode;  // the folder after the run
  std::string hit;  // "kind nth path" of the call that failed, if one did
  std::string folder;
};

// One run of quevis in a fresh copy of the starting folder, under the shim.
FaultedRun RunWithShim(const std::vector<std::string>& fault_env,
                       const std::string& counts_path = {},
                       const FolderImage& start = StartingFolder()) {
  TempFolder bbs("quevis-sweep");
  TempFolder notes("quevis-sweep-notes");
  PlaceFiles(bbs.path(), start);
  std::vector<std::string> env = {
      ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs.path(),
      "QUEVIS_FAULT_HIT=" + notes / "hit", "TERM=dumb"};
  if (!counts_path.empty()) env.push_back("QUEVIS_FAULT_COUNTS=" + counts_path);
  env.insert(env.end(), fault_env.begin(), fault_env.end());
  FaultedRun run;
  run.result = RunProgram({QUEVIS_BINARY}, bbs.path(), env);
  run.after = ReadFolder(bbs.path());
  for (const auto& entry : std::filesystem::directory_iterator(bbs.path())) {
    struct stat status;
    if (lstat(entry.path().c_str(), &status) == 0) {
      run.names_by_inode[status.st_ino] = entry.path().filename().string();
    }
  }
  run.hit = Exists(notes / "hit") ? ReadFileBytes(notes / "hit") : "";
  run.folder = bbs.path();
  return run;
}

std::string RunTimeErrorLine(const std::string& out) {
  size_t at = out.find("Runtime error ");
  if (at == std::string::npos) return {};
  return out.substr(at, out.find_first_of("\r\n", at) - at);
}

// The name a message gives the file behind a failed call: the base name,
// without the suffix of a temporary file; empty for the folder itself,
// whose sync a message names by the file it was for.
std::string NameInMessages(const std::string& hit, const std::string& folder,
                           const std::map<ino_t, std::string>& names_by_inode) {
  std::string path = hit.substr(
      hit.find('/') == std::string::npos ? hit.size() : hit.find('/'));
  while (!path.empty() &&
         (path.back() == '\n' || path.back() == '.' || path.back() == '/'))
    path.pop_back();
  if (path == folder) return {};
  std::string name = path.substr(path.rfind('/') + 1);
  // A new file made without a name ("#12345 (deleted)", 12345 its inode)
  // is named by the name it was given before the fault, or else as the new
  // copy of what it replaces.
  if (name.front() == '#' && name.ends_with(" (deleted)")) {
    const auto named = names_by_inode.find(
        static_cast<ino_t>(std::strtoull(name.c_str() + 1, nullptr, 10)));
    return named != names_by_inode.end() ? named->second : "(its new copy)";
  }
  return name.substr(0, name.find(".tmp"));
}

// What a run that ended early says must name the failure: a run-time error
// line whose number is the exit status, or an error box (exit status 1) on
// standard error; either way with an I/O error number the fault's errno
// maps to, errno's own text and the file. A failed existence test is the
// one exception: it reads as a missing file, and says so.
std::string MessageProblems(const RunResult& result, int fault_errno,
                            const std::string& kind,
                            const std::string& file_name) {
  if (!result.exited) return "ended by signal " + std::to_string(result.signal);
  if (kind == "stat" && result.exit_code == 1 &&
      (result.err.find("QUEVIS.CFG file missing!") != std::string::npos ||
       result.err.find("USERS file not found!") != std::string::npos)) {
    return {};
  }
  std::set<int> numbers;
  for (IoDirection direction :
       {IoDirection::kRead, IoDirection::kWrite, IoDirection::kOther}) {
    numbers.insert(IoErrorNumber(fault_errno, direction));
  }
  const std::string line = RunTimeErrorLine(result.out);
  if (!line.empty()) {
    int number = std::atoi(line.c_str() + strlen("Runtime error "));
    if (number != result.exit_code) return "the exit status is not " + line;
    if (!numbers.count(number)) return "an unexpected number in " + line;
    if (line.find(" at ") == std::string::npos || line.back() != '.')
      return "no operation in " + line;
  } else {
    if (result.exit_code != 1) return "neither an error line nor a box";
    bool named = false;
    for (int number : numbers)
      named |= result.err.find(IoErrorMessage(number)) != std::string::npos;
    if (!named) return "the box names no message for the errno";
  }
  const std::string said = result.out + result.err;
  if (said.find(strerror(fault_errno)) == std::string::npos)
    return std::string("no \"") + strerror(fault_errno) + "\" in the output";
  if (said.find(file_name) == std::string::npos)
    return "the message does not name " + file_name;
  return {};
}

// Everything that must hold after a run with one failed call, against the
// starting folder and the run without faults.
std::string RunProblems(const FaultedRun& run, const FolderImage& before,
                        const FolderImage& fault_free, bool must_succeed,
                        int fault_errno, const std::string& kind) {
  const FolderImage& after = run.after;
  if (std::string problem = PassStateProblems(before, fault_free, after);
      !problem.empty()) {
    return problem;
  }
  if (run.result.exited && run.result.exit_code == 0) {
    if (after != fault_free) return "exit 0, but the results differ";
    return {};
  }
  if (must_succeed) return "a harmless fault ended the run";
  return MessageProblems(
      run.result, fault_errno, kind,
      NameInMessages(run.hit, run.folder, run.names_by_inode));
}

// The close of the user file after the pass failing: the run ends there, so
// the bulletins are still the old ones, not the new ones a complete run
// writes. It is the last close of USERS but one (the backup's copy reads it
// before); the last is the single-run lock's, let go once the bulletins are
// in place, whose failure changes nothing.
TEST(FaultShimTest, AFailedCloseOfTheUserFileLeavesTheBulletinsAsTheyWere) {
  TempFolder notes("quevis-close-counts");
  FaultedRun clean = RunWithShim({}, notes / "counts");
  ASSERT_TRUE(clean.result.exited && clean.result.exit_code == 0)
      << clean.result.Describe();
  const FolderImage before = StartingFolder();
  ASSERT_NE(clean.after.at("BLT3"), before.at("BLT3"));
  const long closes = ReadCounts(notes / "counts")["close"];
  std::vector<FaultedRun> user_file_closes;
  for (long nth = 1; nth <= closes; ++nth) {
    FaultedRun run = RunWithShim({"QUEVIS_FAULT_CALL=close",
                                  "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                                  "QUEVIS_FAULT_ERRNO=EIO"});
    if (run.hit.ends_with(" " + run.folder + "/USERS\n")) {
      user_file_closes.push_back(std::move(run));
    }
  }
  ASSERT_GE(user_file_closes.size(), 2u)
      << "no close of USERS among " << closes;
  const FaultedRun& lock = user_file_closes.back();
  EXPECT_TRUE(lock.result.exited && lock.result.exit_code == 0)
      << lock.result.Describe();
  EXPECT_EQ(lock.after, clean.after);
  const FaultedRun& last = user_file_closes[user_file_closes.size() - 2];
  EXPECT_FALSE(last.result.exited && last.result.exit_code == 0)
      << last.result.Describe();
  EXPECT_EQ(last.after.at("USERS"), clean.after.at("USERS"))
      << "the pass was complete";
  EXPECT_EQ(last.after.at("BLT3"), before.at("BLT3"));
  EXPECT_EQ(last.after.at("BLT3G"), before.at("BLT3G"));
}

struct SweepMode {
  const char* name;
  int fault_errno;
  bool harmless;  // the program retries or completes it
};

// Empty when the log of a run (or of an undo, which makes no backup) shows
// each new file synced before a name was given to it, its folder synced
// after, the user file and the journal synced before the first bulletin,
// and the journal synced again after the last (its end line); else what is
// out of order. Where the log holds the writes too (QUEVIS_FAULT_LOG_WRITES),
// also that the backup was in place (renamed, then its folder synced)
// before the journal's first write and the first store, that the journal
// was written and synced before the first store in the user file, and that
// its last write (the end line) came after the user file was synced over
// the last store. A night with nothing to store
// (Stores::kNone) syncs neither the user file nor a journal: it has nothing
// of its own in them to make durable.
enum class Backup { kMade, kNone };
enum class Stores { kSome, kNone };
std::string SyncOrderProblems(const std::string& log, const std::string& folder,
                              Backup backup = Backup::kMade,
                              Stores stores = Stores::kSome) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // "kind FROM [TO]"; an unnamed file's path holds one space.
    std::vector<std::string> words;
    const size_t first = line.find(' ');
    words.push_back(line.substr(0, first));
    std::string rest = line.substr(first + 1);
    const size_t deleted = rest.find(" (deleted)");
    const size_t split =
        rest.find(' ', deleted == std::string::npos ? 0 : deleted + 10);
    words.push_back(rest.substr(0, split));
    if (split != std::string::npos) words.push_back(rest.substr(split + 1));
    calls.push_back(words);
  }
  std::set<std::string> synced;
  std::set<std::string> named;
  bool users_synced = false;
  const std::string journal = folder + "/USERS.quevis-journal";
  bool journal_synced = false;  // since the last bulletin was named
  bool journal_ever_synced = false;
  bool journal_written = false;
  bool journal_ahead = false;  // written, then synced
  bool stored = false;
  bool users_synced_since_store = false;
  bool backup_named = false;
  bool backup_in_place = backup == Backup::kNone;  // named, folder synced
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    // A shared, writable map of the user file is its stores, which follow.
    if (call[0] == "pwrite" || call[0] == "write" || call[0] == "mmap") {
      if (!backup_in_place &&
          (call[1] == folder + "/USERS" || call[1] == journal)) {
        return call[1] == journal
                   ? "the journal was written before the backup was in place"
                   : "a level was stored before the backup was in place";
      }
      if (call[1] == folder + "/USERS") {
        if (!journal_ahead) {
          return "a level was stored before the journal's begin was synced";
        }
        stored = true;
        users_synced_since_store = false;
      } else if (call[1] == journal) {
        journal_written = true;
        bool more = false;  // another journal write follows
        for (size_t k = i + 1; k < calls.size(); ++k) {
          more |= calls[k][0] == "write" && calls[k][1] == journal;
        }
        if (!more && stored && !users_synced_since_store) {
          return "the journal's end line came before the user file's sync";
        }
      }
      continue;
    }
    if (call[0] == "fsync") {
      if (stores == Stores::kNone &&
          (call[1] == folder + "/USERS" || call[1] == journal)) {
        return call[1] + " was synced with nothing stored";
      }
      synced.insert(call[1]);
      users_synced |= call[1] == folder + "/USERS";
      users_synced_since_store |= call[1] == folder + "/USERS";
      journal_synced |= call[1] == journal;
      journal_ever_synced |= call[1] == journal;
      journal_ahead |= call[1] == journal && journal_written;
      backup_in_place |= backup_named && call[1] == folder;
      continue;
    }
    if (call.size() != 3) return "a " + call[0] + " without two names";
    const std::string& from = call[1];
    const std::string& to = call[2];
    if (!synced.count(from))
      return from + " was not synced before its " + call[0];
    synced.insert(to);
    named.insert(to);
    backup_named |= to == folder + "/USERS.BAK";
    const std::string target = to.substr(0, to.find(".tmp"));
    if (stores == Stores::kSome &&
        (target == folder + "/BLT3" || target == folder + "/BLT3G")) {
      if (!users_synced) return to + " came before the user file was synced";
      if (!journal_ever_synced) {
        return to + " came before the journal was synced";
      }
      journal_synced = false;
    }
    bool folder_after = false;
    for (size_t k = i + 1; k < calls.size(); ++k) {
      folder_after |= calls[k][0] == "fsync" && calls[k][1] == folder;
    }
    if (!folder_after) return "the folder was not synced after " + to;
  }
  if (stores == Stores::kSome) {
    if (!users_synced) return "the user file was never synced";
    if (!journal_synced) {
      return "the journal was not synced after the bulletins";
    }
  }
  for (const char* target : {"/USERS.BAK", "/BLT3", "/BLT3G"}) {
    if (backup == Backup::kNone && target == std::string("/USERS.BAK")) {
      if (named.count(folder + target)) return "a backup was made";
      continue;
    }
    if (!named.count(folder + target))
      return std::string(target) + " was never put in place";
  }
  return {};
}

// Empty when the log shows the two bulletins sharing their waits: both
// new files synced before either takes its name, and the folder they share
// synced once after both names; else what is not so.
std::string SharedWaitProblems(const std::string& log,
                               const std::string& folder) {
  std::istringstream lines(log);
  std::string line;
  int bulletin_syncs = 0;  // of new files, before the first bulletin's name
  int bulletin_names = 0;
  int folder_syncs_after = 0;
  while (std::getline(lines, line)) {
    const bool names_bulletin =
        line.starts_with("link ") || line.starts_with("rename ")
            ? line.ends_with(" " + folder + "/BLT3") ||
                  line.ends_with(" " + folder + "/BLT3G")
            : false;
    if (names_bulletin) {
      ++bulletin_names;
    } else if (line == "fsync " + folder) {
      if (bulletin_names == 1) return "the folder was synced between the names";
      folder_syncs_after += bulletin_names == 2;
    } else if (line.starts_with("fsync ") && bulletin_names == 0 &&
               line != "fsync " + folder + "/USERS" &&
               line.find("USERS.BAK") == std::string::npos) {
      ++bulletin_syncs;
    }
  }
  if (bulletin_names != 2) return "not both bulletins were named";
  if (bulletin_syncs < 2) return "a bulletin was synced after a name";
  if (folder_syncs_after != 1) {
    return "the folder was synced " + std::to_string(folder_syncs_after) +
           " times after the bulletins";
  }
  return {};
}

constexpr StoreRoad kBothRoads[] = {StoreRoad::kWrite,
                                    StoreRoad::kSharedMapping};

// With and without unnamed files, by either store road: every file replaced
// whole is on disk before its name points to it, and its folder after.
TEST(SyncOrderTest, EachNewFileIsSyncedBeforeItsNameAndItsFolderAfter) {
  for (const StoreRoad road : kBothRoads) {
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(StoreCallKind(road));
      SCOPED_TRACE(unnamed ? "unnamed files" : "named temporary files");
      TempFolder bbs("quevis-sync-order");
      TempFolder notes("quevis-sync-order-log");
      PlaceFiles(bbs.path(), StartingFolder());
      std::vector<std::string> env =
          CallLogSettings(bbs.path(), notes / "log", road);
      env.push_back("TERM=dumb");
      if (!unnamed) env.push_back("QUEVIS_FAULT_NO_TMPFILE=1");
      RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), env);
      ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
      const std::string log = ReadFileBytes(notes / "log");
      EXPECT_NE(
          log.find(std::string(StoreCallKind(road)) + " " + bbs / "USERS\n"),
          std::string::npos)
          << log;
      EXPECT_EQ(SyncOrderProblems(log, bbs.path()), "") << log;
      EXPECT_EQ(SharedWaitProblems(log, bbs.path()), "") << log;
      // A night with nothing left to store (the second after, as this
      // file's chains of levels settle): the same order without a sync of
      // the user file or the journal, and the backup still made.
      result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
      ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
      ASSERT_EQ(unlink((notes / "log").c_str()), 0);
      result = RunProgram({QUEVIS_BINARY}, bbs.path(), env);
      ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
      const std::string after = ReadFileBytes(notes / "log");
      EXPECT_EQ(
          after.find(std::string(StoreCallKind(road)) + " " + bbs / "USERS\n"),
          std::string::npos)
          << after;
      EXPECT_EQ(
          SyncOrderProblems(after, bbs.path(), Backup::kMade, Stores::kNone),
          "")
          << after;
      EXPECT_EQ(SharedWaitProblems(after, bbs.path()), "") << after;
    }
  }
}

// A night whose first block gives the journal lines but no store (a level
// the night before stored that the file no longer holds), its stores coming
// in a later block: its entry begins only with the night's backup in place
// behind it, since an undo of a night cut short sets the levels back from
// the backup, and is synced before the first store.
TEST(SyncOrderTest, AnEntryBegunBeforeTheFirstStoreHasTheBackupBehindIt) {
  for (const StoreRoad road : kBothRoads) {
    SCOPED_TRACE(StoreCallKind(road));
    TempFolder bbs("quevis-sync-order");
    TempFolder notes("quevis-sync-order-log");
    std::vector<UserSpec> users(kRecordsPerBlock + 10,
                                UserSpec{"Ann Lee", 50, 10, 10});
    users[0] = UserSpec{"First Mover", 30, 1000, 10};
    PlaceFiles(bbs.path(),
               {{"USERS", AsText(BuildUserFileImage(users))},
                {"QUEVIS.CFG", "USERS\r\nBLT3\r\n500\r\n10\r\n30\r\n"}});
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    // By hand, the first night's move set to a level no rule moves; a user
    // of the second block due to move.
    users[0].level = 50;
    users[kRecordsPerBlock + 1] = UserSpec{"Second Mover", 30, 1000, 10};
    WriteFileBytes(bbs / "USERS", AsText(BuildUserFileImage(users)));
    std::vector<std::string> env =
        CallLogSettings(bbs.path(), notes / "log", road);
    env.push_back("TERM=dumb");
    result = RunProgram({QUEVIS_BINARY}, bbs.path(), env);
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    EXPECT_NE(result.out.find("record 1 First Mover: last run's 30 -> 29 no "
                              "longer holds (the file has 50)"),
              std::string::npos)
        << result.out;
    const std::string log = ReadFileBytes(notes / "log");
    EXPECT_EQ(SyncOrderProblems(log, bbs.path()), "") << log;
  }
}

// An undo writes the user file back and then the bulletins for what it
// holds: the same order, without a backup, whether it sets back a run of
// the journal or, with no run in the journal, the levels of the backup.
TEST(SyncOrderTest, TheUndoSyncsTheUserFileBeforeItsBulletins) {
  for (const bool from_backup : {false, true}) {
    for (bool unnamed : {true, false}) {
      const StoreRoad road = kBothRoads[unnamed];
      SCOPED_TRACE(StoreCallKind(road));
      SCOPED_TRACE(from_backup ? "from the backup" : "from the journal");
      SCOPED_TRACE(unnamed ? "unnamed files" : "named temporary files");
      TempFolder bbs("quevis-sync-order");
      TempFolder notes("quevis-sync-order-log");
      PlaceFiles(bbs.path(), StartingFolder());
      const RunResult run =
          RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
      ASSERT_TRUE(run.exited && run.exit_code == 0) << run.Describe();
      if (from_backup) {
        ASSERT_EQ(unlink((bbs / "USERS.quevis-journal").c_str()), 0);
      }
      std::vector<std::string> env =
          CallLogSettings(bbs.path(), notes / "log", road);
      env.push_back("TERM=dumb");
      if (!unnamed) env.push_back("QUEVIS_FAULT_NO_TMPFILE=1");
      RunResult result = RunProgram({QUEVIS_BINARY, "--undo"}, bbs.path(), env);
      ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
      EXPECT_EQ(result.out.starts_with("Undo from "), from_backup)
          << result.out;
      EXPECT_EQ(ReadFileBytes(bbs / "USERS"), StartingFolder().at("USERS"));
      const std::string log = ReadFileBytes(notes / "log");
      EXPECT_NE(
          log.find(std::string(StoreCallKind(road)) + " " + bbs / "USERS\n"),
          std::string::npos)
          << log;
      EXPECT_EQ(SyncOrderProblems(log, bbs.path(), Backup::kNone), "") << log;
    }
  }
}

// Where levels would be stored through a mapping, a dry run and a dry undo
// still map nothing writable and write nothing to the user file.
TEST(SyncOrderTest, ADryRunMapsNothingWritable) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool night_before;  // a night to undo
  } cases[] = {{"a dry run", {"-n"}, false},
               {"a dry undo", {"--undo", "-n"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder bbs("quevis-dry-map");
    TempFolder notes("quevis-dry-map-log");
    PlaceFiles(bbs.path(), StartingFolder());
    if (c.night_before) {
      const RunResult night =
          RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
      ASSERT_EQ(night.exit_code, 0) << night.Describe();
    }
    const std::string users = ReadFileBytes(bbs / "USERS");
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::vector<std::string> env =
        CallLogSettings(bbs.path(), notes / "log", StoreRoad::kSharedMapping);
    env.push_back("TERM=dumb");
    const RunResult dry = RunProgram(argv, bbs.path(), env);
    EXPECT_EQ(dry.exit_code, 0) << dry.Describe();
    EXPECT_NE(dry.out.find(c.night_before ? "set back" : "->"),
              std::string::npos)
        << "nothing that would change was found: " << dry.out;
    const std::string log =
        Exists(notes / "log") ? ReadFileBytes(notes / "log") : "";
    EXPECT_EQ(log.find("mmap "), std::string::npos) << log;
    EXPECT_EQ(log.find(" " + bbs / "USERS\n"), std::string::npos) << log;
    EXPECT_TRUE(ReadFileBytes(bbs / "USERS") == users);
  }
}

// A bulletin whose folder takes no new file is rewritten in place through
// the descriptor opened before the pass: it must be synced like a new file,
// and a failed sync ends the run with 101. The run is the board's account,
// which owns its files but not the bulletins' folder.
TEST(SyncOrderTest, ABulletinRewrittenInPlaceIsSynced) {
  if (geteuid() != 0) GTEST_SKIP() << "the folders are made by root";
  const struct {
    const char* what;
    std::vector<std::string> fault;
    int exit_code;
  } cases[] = {
      {"no fault", {}, 0},
      {"its sync fails",
       {"QUEVIS_FAULT_CALL=fsync", "QUEVIS_FAULT_NTH=1",
        "QUEVIS_FAULT_ERRNO=EIO"},
       101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder bbs("quevis-in-place");
    TempFolder notes("quevis-in-place-log");
    FolderImage start = StartingFolder();
    start["QUEVIS.CFG"] = "USERS\r\npub/BLT3\r\n500\r\n10\r\n21 20 30\r\n";
    PlaceFiles(bbs.path(), start);
    const std::string pub = bbs / "pub";
    std::filesystem::create_directory(pub);
    WriteFileBytes(pub + "/BLT3", "an older plain bulletin\r\n");
    WriteFileBytes(pub + "/BLT3G", "an older colour bulletin\r\n");
    GiveToUnprivilegedUser(bbs.path());
    GiveToUnprivilegedUser(notes.path());
    ASSERT_EQ(chown(pub.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(pub.c_str(), 0755), 0);
    struct stat before;
    ASSERT_EQ(stat((pub + "/BLT3").c_str(), &before), 0);
    std::vector<std::string> env = {ShimPreload(), "QUEVIS_FAULT_UNDER=" + pub,
                                    "QUEVIS_FAULT_LOG=" + notes / "log",
                                    "TERM=dumb"};
    env.insert(env.end(), c.fault.begin(), c.fault.end());
    RunResult result = RunProgram({QUEVIS_BINARY, "-q"}, bbs.path(), env,
                                  Privileges::kUnprivileged);
    EXPECT_TRUE(result.exited && result.exit_code == c.exit_code)
        << result.Describe();
    struct stat after;
    ASSERT_EQ(stat((pub + "/BLT3").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    if (c.exit_code == 0) {
      EXPECT_NE(ReadFileBytes(pub + "/BLT3"), "an older plain bulletin\r\n");
      const std::string log =
          Exists(notes / "log") ? ReadFileBytes(notes / "log") : "";
      EXPECT_NE(log.find("fsync " + pub + "/BLT3\n"), std::string::npos) << log;
    } else {
      EXPECT_NE(result.out.find("Runtime error 101 at WriteBulletins BLT3."),
                std::string::npos)
          << result.Describe();
    }
  }
}

// The check itself, on logs with one step missing, the stores made by
// either road.
TEST(SyncOrderTest, TheCheckFindsAMissingOrLateSync) {
  const std::string f = "/b";
  const auto good_log = [](StoreRoad road) {
    return "fsync /b/USERS.BAK.tmp-1\nrename /b/USERS.BAK.tmp-1 /b/USERS.BAK\n"
           "fsync /b\nwrite /b/USERS.quevis-journal\n"
           "fsync /b/USERS.quevis-journal\n" +
           std::string(StoreCallKind(road)) +
           " /b/USERS\n"
           "write /b/USERS.quevis-journal\nfsync /b/USERS\n"
           "fsync /b/USERS.quevis-journal\n"
           "fsync /b/#7 (deleted)\nlink /b/#7 (deleted) /b/BLT3\nfsync /b\n"
           "fsync /b/BLT3G.tmp-2\nrename /b/BLT3G.tmp-2 /b/BLT3G\nfsync /b\n"
           "write /b/USERS.quevis-journal\nfsync /b/USERS.quevis-journal\n";
  };
  for (const StoreRoad road : kBothRoads) {
    SCOPED_TRACE(StoreCallKind(road));
    const std::string good = good_log(road);
    EXPECT_EQ(SyncOrderProblems(good, f), "");
    // Each fault is the good log with one call left out.
    const struct {
      const char* what;
      std::string call;
      bool last;  // the last such call, else the first
    } faults[] = {
        {"backup not synced", "fsync /b/USERS.BAK.tmp-1\n", false},
        {"no folder sync after the last rename", "fsync /b\n", true},
        {"user file not synced before the bulletins", "fsync /b/USERS\n",
         false},
        {"the journal's begin not synced before the first store",
         "fsync /b/USERS.quevis-journal\n", false},
        {"the journal's begin not written before the first store",
         "write /b/USERS.quevis-journal\n", false},
        {"journal not synced after the bulletins",
         "fsync /b/USERS.quevis-journal\n", true},
        {"the backup's folder not synced before the journal and the stores",
         "fsync /b\n", false},
    };
    for (const auto& fault : faults) {
      const size_t at =
          fault.last ? good.rfind(fault.call) : good.find(fault.call);
      ASSERT_NE(at, std::string::npos) << fault.what;
      std::string log = good;
      log.erase(at, fault.call.size());
      EXPECT_NE(SyncOrderProblems(log, f), "") << fault.what;
    }
    // The backup put in place only at the close, after the stores, or
    // between the journal's begin and the first store.
    {
      const std::string commit =
          "rename /b/USERS.BAK.tmp-1 /b/USERS.BAK\nfsync /b\n";
      const std::string store =
          std::string(StoreCallKind(road)) + " /b/USERS\n";
      const struct {
        const char* what;
        std::string before;
        const char* said;
      } late[] = {
          {"at the close", "fsync /b/USERS\n",
           "the journal was written before the backup was in place"},
          {"after the journal's begin", store,
           "the journal was written before the backup was in place"},
      };
      for (const auto& c : late) {
        std::string log = good;
        log.erase(log.find(commit), commit.size());
        log.insert(log.find(c.before), commit);
        EXPECT_EQ(SyncOrderProblems(log, f), c.said) << c.what << "\n" << log;
      }
      // Without a journal in the log, the store itself is what is late.
      std::string log = good;
      log.erase(log.find(commit), commit.size());
      log.insert(log.find("fsync /b/USERS\n"), commit);
      std::string no_journal;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("quevis-journal") == std::string::npos) {
          no_journal += line + "\n";
        }
      }
      EXPECT_EQ(SyncOrderProblems(no_journal, f),
                "a level was stored before the backup was in place")
          << no_journal;
    }
    // The end line written before the user file's sync over the last store.
    {
      std::string log = good;
      const std::string end_line = "write /b/USERS.quevis-journal\n";
      const std::string users_sync = "fsync /b/USERS\n";
      log.erase(log.rfind(end_line), end_line.size());
      log.insert(log.find(users_sync), end_line);
      EXPECT_EQ(SyncOrderProblems(log, f),
                "the journal's end line came before the user file's sync")
          << log;
    }
  }
  const std::string good = good_log(StoreRoad::kWrite);
  const std::string shared =
      "fsync /b/USERS\nfsync /b/#7 (deleted)\nfsync /b/#8 (deleted)\n"
      "link /b/#7 (deleted) /b/BLT3\nlink /b/#8 (deleted) /b/BLT3G\n"
      "fsync /b\n";
  EXPECT_EQ(SharedWaitProblems(shared, f), "");
  const struct {
    const char* what;
    std::string log;
  } one_by_one[] = {
      {"each bulletin committed alone", good},
      {"the folder synced twice",
       "fsync /b/#7 (deleted)\nfsync /b/#8 (deleted)\n"
       "link /b/#7 (deleted) /b/BLT3\nlink /b/#8 (deleted) /b/BLT3G\n"
       "fsync /b\nfsync /b\n"},
      {"the second file synced after the first name",
       "fsync /b/#7 (deleted)\nlink /b/#7 (deleted) /b/BLT3\n"
       "fsync /b/#8 (deleted)\nlink /b/#8 (deleted) /b/BLT3G\nfsync /b\n"},
  };
  for (const auto& fault : one_by_one) {
    EXPECT_NE(SharedWaitProblems(fault.log, f), "") << fault.what;
  }
}

class FaultSweepTest : public ::testing::TestWithParam<const char*> {};

// For one kind of call, every call of that kind in turn fails with ENOSPC,
// then with EIO; reads and writes also come back short, and the calls the
// program retries, and the syncs, which it never retries, are interrupted
// (EINTR). setting is added to every run's
// environment.
void SweepKind(const std::string& kind, const FolderImage& before,
               const std::vector<std::string>& setting) {
  TempFolder notes("quevis-sweep-counts");
  FaultedRun clean = RunWithShim(setting, notes / "counts", before);
  ASSERT_TRUE(clean.result.exited && clean.result.exit_code == 0)
      << clean.result.Describe();
  const FolderImage& fault_free = clean.after;
  ASSERT_EQ(fault_free.at("USERS.BAK"), before.at("USERS"));
  ASSERT_NE(fault_free.at("USERS"), before.at("USERS"))
      << "the input should make the rules change records";
  // A record changed twice in one pass is written once: under any fault it
  // must be the old record or the new one, never the level in between.
  const auto [twice, once] =
      TwiceAndOnce(before.at("USERS"), fault_free.at("USERS"));
  ASSERT_GT(twice, 0) << "no record changes twice";
  ASSERT_GT(once, 0) << "no record changes once";
  const long calls = ReadCounts(notes / "counts")[kind];
  // Only a failed step removes a temporary file; every other kind is used
  // by a complete run, so a count of 0 means the shim no longer sees it.
  // Without unnamed files nothing is linked.
  const bool unnamed = std::find(setting.begin(), setting.end(),
                                 "QUEVIS_FAULT_NO_TMPFILE=1") == setting.end();
  if (kind != "unlink" && (kind != "link" || unnamed)) {
    EXPECT_GT(calls, 0) << kind;
  }

  std::vector<SweepMode> modes = {{"ENOSPC", ENOSPC, false},
                                  {"EIO", EIO, false}};
  const bool transfers = kind == "read" || kind == "pread" || kind == "write" ||
                         kind == "pwrite" || kind == "copy";
  if (transfers) modes.push_back({"short", 0, true});
  if (transfers || kind == "open" || kind == "clone")
    modes.push_back({"EINTR", EINTR, true});
  // A sync is never tried again: an interrupted one is a failed one.
  if (kind == "fsync") modes.push_back({"EINTR", EINTR, false});
  // Some file systems cannot sync a folder and say EINVAL: the run goes on.
  if (kind == "fsync") modes.push_back({"EINVAL", EINVAL, false});

  int failed_runs = 0;
  for (long nth = 1; nth <= calls; ++nth) {
    for (const SweepMode& mode : modes) {
      const std::string label =
          kind + " " + std::to_string(nth) + " " + mode.name;
      std::vector<std::string> env = setting;
      env.insert(env.end(), {"QUEVIS_FAULT_CALL=" + kind,
                             "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                             std::string("QUEVIS_FAULT_ERRNO=") + mode.name});
      FaultedRun run = RunWithShim(env, {}, before);
      EXPECT_EQ(run.hit.rfind(kind + " " + std::to_string(nth) + " ", 0), 0u)
          << label << ": the fault did not fire";
      const std::string problem = RunProblems(
          run, before, fault_free, mode.harmless, mode.fault_errno, kind);
      EXPECT_EQ(problem, "") << label << " (" << run.hit << ")\n"
                             << run.result.Describe();
      const bool completed = run.result.exited && run.result.exit_code == 0;
      if (mode.fault_errno == EINVAL) {
        const size_t path_start = run.hit.rfind(' ') + 1;
        const bool on_the_folder = std::filesystem::is_directory(run.hit.substr(
            path_start, run.hit.find_last_not_of('\n') + 1 - path_start));
        EXPECT_TRUE(!on_the_folder || completed)
            << label << ": a folder that cannot be synced ended the run\n"
            << run.result.Describe();
      }
      failed_runs += !completed;
    }
  }
  std::printf("%s: %ld calls, %zu runs, %d ended early\n", kind.c_str(), calls,
              calls * modes.size(), failed_runs);
}

TEST_P(FaultSweepTest, EveryCallOfTheKindFailsInTurn) {
  SweepKind(GetParam(), StartingFolder(), {});
}

// On a file system without unnamed files every replacement is a named
// temporary file, which every failure must take away again.
TEST_P(FaultSweepTest, EveryCallFailsInTurnWithoutUnnamedFiles) {
  SweepKind(GetParam(), StartingFolder(), {"QUEVIS_FAULT_NO_TMPFILE=1"});
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweepTest,
                         ::testing::Values("open", "read", "pread", "write",
                                           "copy", "clone", "fsync", "rename",
                                           "close", "unlink", "stat", "link",
                                           "flock", "mmap"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace quevis::test
