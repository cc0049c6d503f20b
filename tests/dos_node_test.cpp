// Whole runs beside a real DOS node: tools/dos_node.asm under DOSBox keeps
// reading a block of 100 records and writing it back whole 0.2 s later,
// with no lock that a run could see, so the levels a run stores into the
// block the node holds are put back to the old ones. Every level so lost
// must be said, by the run itself ("did not stick") or by the next ("no
// longer holds"), and nothing may be said lost that the file kept.
//
// What the file lost is found from outside quevis: after each run the
// test waits until the node has put back the block it held when the run
// ended (the next close of the user file, which DOSBox closes with each
// DOS close), after which the node can only write back bytes it read
// after the run; the file as it is then against the moves the run's
// journal entry holds is what the run lost for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/posix_io.h"
#include "journal/journal.h"
#include "present/report.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis::test {
namespace {

constexpr auto kGuard = std::chrono::seconds(60);
// Long enough for DOSBox to start, or for the node to finish a block,
// on a loaded machine of two cores.
constexpr auto kNodeGuard = std::chrono::seconds(20);
constexpr size_t kUsers = 3000;
constexpr int kRounds = 10;

// The emulator's settings: as fast as the host allows, and no sound.
constexpr char kDosboxConfiguration[] =
    "[cpu]\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n"
    "[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\n";

// Two users in three sit at the watched level 20 with a ratio of 5, so
// they move down when the minimum ratio is 1 and back when it is 10; the
// third are below the download threshold and never move.
std::vector<UserSpec> NodeUsers() {
  std::vector<UserSpec> users;
  for (size_t i = 1; i <= kUsers; ++i) {
    char name[26];
    std::snprintf(name, sizeof name, "CALLER %04zu", i);
    const bool moves = i % 3 != 0;
    users.push_back({name, 20, moves ? 1000.0 : 100.0, moves ? 200.0 : 20.0});
  }
  return users;
}

// Round k moves the users down, round k+1 back.
std::string NodeConfiguration(int round) {
  return ConfigurationText("USERS", "BLT3", "500", round % 2 == 0 ? "1" : "10",
                           "20");
}

// Record n of a user file's bytes.
UserRecord RecordOf(const std::string& users, int64_t n) {
  UserRecord record;
  std::copy_n(users.begin() + static_cast<std::ptrdiff_t>(n * kRecordSize),
              kRecordSize, record.bytes.begin());
  return record;
}

// The record numbers of the lines of out that hold marker, each line
// "record N NAME: ...".
std::set<int64_t> RecordsSaid(const std::string& out, const char* marker) {
  std::set<int64_t> records;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("record ") && line.find(marker) != std::string::npos) {
      records.insert(std::atoll(line.c_str() + 7));
    }
  }
  return records;
}

constexpr char kDidNotStick[] = " did not stick; the file holds ";
constexpr char kNoLongerHolds[] = " no longer holds (the file has ";

// Whether the child has ended, leaving it to be reaped by Wait.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The closes of the user file after it was opened for writing: DOSBox
// closes the host file at each DOS close, so one of them after a run means
// the block the node held when the run ended is back in the file.
class UserFileCloses {
 public:
  explicit UserFileCloses(const std::string& users)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0) << "inotify_init1: " << std::strerror(errno);
    EXPECT_GE(inotify_add_watch(fd_.get(), users.c_str(), IN_CLOSE_WRITE), 0)
        << "inotify_add_watch " << users << ": " << std::strerror(errno);
  }

  // How many came since the last call.
  int Count() {
    int closes = 0;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t got = read(fd_.get(), events, sizeof events);
      if (got <= 0) return closes;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        closes += (event->mask & IN_CLOSE_WRITE) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Waits for the next close, reading the emulator's output meanwhile;
  // false when none came before the guard.
  bool WaitForNext(Child& node) {
    Count();
    const auto deadline = std::chrono::steady_clock::now() + kNodeGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_.get(), POLLIN, 0};
      poll(&ready, 1, 10);
      if (Count() > 0) return true;
      node.ReadFor(std::chrono::milliseconds(0));
    }
    return false;
  }

 private:
  FileDescriptor fd_;
};

// What one round found: the run's output, what the file held once the
// node could no longer put back anything the run had stored over, and the
// run's journal entry.
struct Round {
  RunResult run;
  long long milliseconds = 0;  // the run's, from start to exit
  std::string users;
  JournalEntry entry;
};

// The records an entry says did not stick.
std::set<int64_t> NotStuckWritten(const JournalEntry& entry) {
  std::set<int64_t> records;
  for (const JournalLeftAlone& left : entry.left_alone) {
    if (left.why == "did not stick") records.insert(left.record_number);
  }
  return records;
}

// The records of the last run's levels an entry says no longer held.
std::set<int64_t> LostWritten(const JournalEntry& entry) {
  std::set<int64_t> records;
  for (const JournalLost& lost : entry.lost) {
    records.insert(lost.record_number);
  }
  return records;
}

// The moves of a round the file no longer holds.
std::set<int64_t> Lost(const Round& round) {
  std::set<int64_t> lost;
  for (const JournalMove& move : round.entry.moves) {
    const UserRecord record = RecordOf(round.users, move.record_number);
    EXPECT_EQ(ShownName(record), move.name) << move.record_number;
    if (SecurityLevel(record) != move.after) lost.insert(move.record_number);
  }
  return lost;
}

// "record 602 (20 -> 19, the file has 20)" for each record of records.
std::string Described(const std::set<int64_t>& records, const Round& round) {
  std::map<int64_t, const JournalMove*> moves;
  for (const JournalMove& move : round.entry.moves) {
    moves[move.record_number] = &move;
  }
  std::string text;
  for (const int64_t n : records) {
    text += "\n  record " + std::to_string(n);
    if (const auto move = moves.find(n); move != moves.end()) {
      text += " (" + std::to_string(move->second->before) + " -> " +
              std::to_string(move->second->after) + ", the file has " +
              std::to_string(SecurityLevel(RecordOf(round.users, n))) + ")";
    } else {
      text += " (not moved by the run)";
    }
  }
  return text;
}

std::set<int64_t> Without(const std::set<int64_t>& from,
                          const std::set<int64_t>& taken) {
  std::set<int64_t> left;
  for (const int64_t n : from) {
    if (!taken.contains(n)) left.insert(n);
  }
  return left;
}

TEST(DosNodeTest, EveryLevelTheNodePutsBackIsSaidByTheRunOrTheNext) {
  const std::string dosbox = QUEVIS_DOSBOX;
  const std::string node_program = QUEVIS_DOS_NODE;
  if (dosbox.empty() || access(dosbox.c_str(), X_OK) != 0 ||
      node_program.empty() || !Exists(node_program)) {
    FAIL() << "this test runs a DOS node under dosbox, assembled by nasm; "
              "dosbox is \""
           << dosbox << "\", the node \"" << node_program
           << "\": make deps installs both, then configure the build again";
  }
  TempFolder bbs("quevis-dos-node");
  TempFolder emulator("quevis-dosbox");
  WriteFileBytes(bbs / "USERS", AsText(BuildUserFileImage(NodeUsers())));
  WriteFileBytes(bbs / "NODE.COM", ReadFileBytes(node_program));
  WriteFileBytes(emulator / "dosbox.conf", kDosboxConfiguration);
  UserFileCloses closes(bbs / "USERS");

  // Without a display or sound; the emulator keeps its own files under a
  // home of the test's.
  Child node({dosbox, "-conf", emulator / "dosbox.conf", "-c",
              "mount c \"" + bbs.path() + "\"", "-c", "c:", "-c",
              "NODE.COM > NODE.LOG", "-c", "exit"},
             emulator.path(),
             {"HOME=" + emulator.path(), "SDL_VIDEODRIVER=dummy",
              "SDL_AUDIODRIVER=dummy"});
  ASSERT_TRUE(node.started());
  const auto started = std::chrono::steady_clock::now();
  while (!Exists(bbs / "NODE.RUN")) {
    if (Ended(node.pid()) ||
        std::chrono::steady_clock::now() - started > kNodeGuard) {
      node.Signal(SIGKILL);
      FAIL() << "the node did not start\n" << node.Wait(kGuard).Describe();
    }
    node.ReadFor(std::chrono::milliseconds(10));
  }

  std::vector<Round> rounds;
  auto run_quevis = [&](int round) {
    WriteFileBytes(bbs / "QUEVIS.CFG", NodeConfiguration(round));
    const auto run_started = std::chrono::steady_clock::now();
    Child run({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    Round found;
    found.run = run.Wait(kGuard);
    found.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - run_started)
                             .count();
    EXPECT_EQ(found.run.exit_status(), 0) << found.run.Describe();
    rounds.push_back(std::move(found));
  };
  for (int round = 0; round < kRounds; ++round) {
    // Each run starts at another point of the node's hold (about 220 ms
    // from one close to the next here), so that some find the node
    // writing back while they run (said by the run) and others only after
    // (said by the next).
    if (round > 0) {
      node.ReadFor(std::chrono::milliseconds(150 + round * 13 % 80));
    }
    run_quevis(round);
    ASSERT_TRUE(closes.WaitForNext(node))
        << "the node put back no block after run " << round << "; NODE.LOG: "
        << (Exists(bbs / "NODE.LOG") ? ReadFileBytes(bbs / "NODE.LOG") : "");
    rounds.back().users = ReadFileBytes(bbs / "USERS");
  }

  // Stopped between two blocks; what it put back since the last round was
  // read after that run, so the file is as the last round found it.
  WriteFileBytes(bbs / "STOP", "");
  const RunResult stopped = node.Wait(kGuard);
  EXPECT_EQ(stopped.exit_status(), 0) << stopped.Describe();
  const std::string node_log = ReadFileBytes(bbs / "NODE.LOG");
  EXPECT_TRUE(node_log.starts_with("node: stopped after ")) << node_log;
  EXPECT_EQ(ReadFileBytes(bbs / "USERS"), rounds.back().users)
      << "the node put back bytes it had read before the last run";
  // The run that says what the last round lost, with no node beside it.
  run_quevis(kRounds);
  const JournalRead journal =
      ParseJournal(ReadFileBytes(bbs / "USERS.quevis-journal"));
  ASSERT_EQ(journal.entries.size(), rounds.size());
  for (size_t round = 0; round < rounds.size(); ++round) {
    EXPECT_TRUE(journal.entries[round].complete) << round;
    rounds[round].entry = journal.entries[round];
  }
  EXPECT_EQ(RecordsSaid(rounds.back().run.out, kDidNotStick),
            std::set<int64_t>{});
  EXPECT_EQ(NotStuckWritten(rounds.back().entry), std::set<int64_t>{});

  // Each round's losses against what its run and the next said.
  int lost_in_all = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    const Round& found = rounds[round];
    const Round& next = rounds[round + 1];
    const std::set<int64_t> not_stuck =
        RecordsSaid(found.run.out, kDidNotStick);
    EXPECT_EQ(not_stuck, NotStuckWritten(found.entry))
        << "the output and the journal say different records did not stick";
    const std::set<int64_t> said_by_next =
        RecordsSaid(next.run.out, kNoLongerHolds);
    EXPECT_EQ(said_by_next, LostWritten(next.entry))
        << "the next run's output and journal say different levels no "
           "longer hold";
    std::set<int64_t> said = not_stuck;
    said.insert(said_by_next.begin(), said_by_next.end());
    const std::set<int64_t> lost = Lost(found);
    EXPECT_TRUE(Without(lost, said).empty())
        << "lost and never said:" << Described(Without(lost, said), found);
    EXPECT_TRUE(Without(said, lost).empty())
        << "said to be lost, but the file holds them:"
        << Described(Without(said, lost), found);
    lost_in_all += static_cast<int>(lost.size());
    std::printf(
        "run %d (%lld ms): %zu moves, %zu lost: %zu did not stick, "
        "%zu no longer held at the next run\n",
        round, found.milliseconds, found.entry.moves.size(), lost.size(),
        not_stuck.size(), said_by_next.size());
  }
  EXPECT_GT(lost_in_all, 0) << "the node never overlapped a run";
  std::printf("%s", node_log.c_str());
}

}  // namespace
}  // namespace quevis::test
