// Whole runs of quevis on generated user files, measured in one sitting
// against a synced copy of the same file (dd bs=1M conv=fsync), pair by
// pair, so that the figures are ratios that hold on a shared, noisy machine.
// Also: the pass alone (--dry-run, output to /dev/null) in CPU time and per
// record, the peak memory, the journal at its bound, quevis's CPU against
// a plain Python script of the same pass and bulletins, and where the time
// of one run goes (from strace -T when it is installed).
//
//   whole_run_bench QUEVIS MAKE_DEMO_USERS WORK_FOLDER [USERS...]
//
// USERS defaults to 32767 and 1000000; QUEVIS_BENCH_ROUNDS (at least 7)
// sets the rounds each median is taken over; QUEVIS_BENCH_BEFORE names
// another build of quevis to measure against this one, round by round;
// QUEVIS_BENCH_BRIEF set measures only the runs against a copy (no
// terminal rounds, no journal, no script). Each size ends in a line
// "row FILE-SYSTEM USERS ..." and each figure with a goal is a line
// "goal ORDER<tab>FIGURE<tab>..." for bench/run.sh's tables.
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLeastRounds = 7;

// The goals, each a ratio to what the same sitting measures beside it.
constexpr double kGoalNightAfterAtBound = 1.1;  // journal at bound / none
constexpr double kGoalTenNightsAtBound = 1.25;  // from the bound / from none
constexpr double kGoalPeakMegabytes = 8;        // any journal at its bound
constexpr double kGoalLightNight = 1.5;         // 1% move / copy
constexpr double kGoalNightAfterShared = 1.0;   // XFS and btrfs, / copy
constexpr double kGoalScriptShare = 1.0 / 12;   // CPU / the plain script's
constexpr double kGoalPassMilliseconds = 12;    // dry-run CPU, 32767 users

// A heavy night (28% move) / copy, by file system; 0 where none is set.
double GoalHeavyNight(const std::string& file_system) {
  if (file_system == "ext4") return 3.0;
  if (file_system == "xfs") return 3.0;
  if (file_system == "btrfs") return 4.0;
  return 0;
}

// The journal's bound in entries, and how many of them the bench makes:
// at a million users an entry of a heavy night is some 30 MB, and sixty
// would be gigabytes, so there a few stand for the bound.
constexpr int kJournalBound = 60;
constexpr int kJournalEntriesAtMillion = 6;
// The rounds of the journal's figures at a million users: ten heavy nights
// twice a round take most of a minute there.
constexpr int kJournalRoundsAtMillion = 3;

// The work folder's file system, as the table names it.
std::string FileSystemName(const std::string& folder) {
  struct statfs status;
  if (statfs(folder.c_str(), &status) != 0) return "unknown";
  switch (static_cast<unsigned long>(status.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs";
    default:
      return "other";
  }
}

bool SharesBlocks(const std::string& file_system) {
  return file_system == "xfs" || file_system == "btrfs";
}

struct Outcome {
  double seconds = 0;         // start to exit
  double cpu_seconds = 0;     // user + system time of the child
  double to_bulletin = 0;     // start to the colour bulletin's last change
  long peak_kilobytes = 0;    // the child's maximum resident set
  size_t terminal_bytes = 0;  // bytes read from the pseudo-terminal
  int status = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double SecondsSinceEpoch(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double Seconds(const struct timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double WallNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return SecondsSinceEpoch(now);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "whole_run_bench: %s\n", what.c_str());
  std::exit(1);
}

void ExecIn(const std::string& folder, const std::vector<std::string>& argv,
            bool with_terminal, const std::string& error_file) {
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (!with_terminal) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (!error_file.empty()) {
      int error_fd =
          open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error_fd >= 0) dup2(error_fd, 2);
    }
    unsetenv("TERM");
  } else {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

Outcome Run(const std::string& folder, const std::vector<std::string>& argv,
            bool with_terminal, const std::string& bulletin,
            const std::string& error_file = "") {
  Outcome outcome;
  double wall_start = WallNow();
  Clock::time_point start = Clock::now();
  pid_t pid;
  int master = -1;
  if (with_terminal) {
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid = forkpty(&master, nullptr, nullptr, &size);
  } else {
    pid = fork();
  }
  if (pid < 0) Fail("fork failed");
  if (pid == 0) ExecIn(folder, argv, with_terminal, error_file);
  if (with_terminal) {
    char buffer[65536];
    for (;;) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        outcome.terminal_bytes += static_cast<size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed the terminal
      }
    }
  }
  struct rusage usage {};
  if (wait4(pid, &outcome.status, 0, &usage) != pid) Fail("wait failed");
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  outcome.peak_kilobytes = usage.ru_maxrss;
  if (master >= 0) close(master);
  struct stat status;
  if (!bulletin.empty() && stat(bulletin.c_str(), &status) == 0) {
    outcome.to_bulletin = SecondsSinceEpoch(status.st_mtim) - wall_start;
  }
  return outcome;
}

void CopyFile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

bool Completed(const Outcome& outcome) {
  return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One size's folder: a demo BBS folder and the pristine copy of its file.
struct Subject {
  int users = 0;
  fs::path folder;  // holds bbs/, the pristine file and the dd copy
  fs::path bbs;
  fs::path users_file;
  fs::path pristine;
  fs::path copy;
  std::string bulletin;
  std::string errors;
};

// A quevis run in the BBS folder; any status but 0 ends the bench with the
// run's standard error.
Outcome RunQuevis(const std::string& quevis, const Subject& subject,
                  std::vector<std::string> arguments = {},
                  bool with_terminal = false) {
  arguments.insert(arguments.begin(), quevis);
  Outcome run = Run(subject.bbs, arguments, with_terminal, subject.bulletin,
                    with_terminal ? "" : subject.errors);
  if (!Completed(run)) {
    Fail("quevis did not complete at " + std::to_string(subject.users) +
         " users; status " + std::to_string(run.status) + "\n" +
         FileText(subject.errors));
  }
  return run;
}

// The floor: one synced copy of the user file as it stands, to a file that
// does not exist yet.
Outcome SyncedCopy(const Subject& subject) {
  fs::remove(subject.copy);
  sync();
  Outcome copy =
      Run(subject.folder,
          {"/usr/bin/dd", "if=" + subject.users_file.string(),
           "of=" + subject.copy.string(), "bs=1M", "conv=fsync", "status=none"},
          false, "");
  if (!Completed(copy)) Fail("dd failed");
  return copy;
}

// The user file put back to `from`, with nothing of that left to write back
// while the next run is timed.
void Restore(const Subject& subject, const fs::path& from) {
  CopyFile(from, subject.users_file);
  sync();
}

fs::path JournalOf(const Subject& subject) {
  return subject.bbs / "USERS.quevis-journal";
}

// The journal put back to `from` (none when empty), synced.
void PutJournal(const Subject& subject, const fs::path& from) {
  if (from.empty()) {
    fs::remove(JournalOf(subject));
  } else {
    CopyFile(from, JournalOf(subject));
  }
  sync();
}

// The bulletins as a night leaves them, each kept as a file beside the
// subject (the bench's own memory would count in the peak of the runs it
// starts), to be written again by the floor.
struct KeptBulletin {
  fs::path kept;   // the night's bytes
  fs::path named;  // where the night puts them
};

// Where a night's run changes levels: the offset of each level byte that
// differs between the file before and after it, and its byte after.
struct LevelChanges {
  std::vector<off_t> offsets;
  std::vector<uint8_t> levels;
};

// What a night writes that its guarantees ask for: the level bytes it
// changes, and its bulletins.
struct NightWrites : LevelChanges {
  std::vector<KeptBulletin> bulletins;
};

// Read a piece at a time: the bench's own memory would count in the peak
// of the runs it starts (a child's peak includes what it was forked with).
LevelChanges ChangesBetween(const fs::path& before, const fs::path& after) {
  if (fs::file_size(before) != fs::file_size(after)) {
    Fail("the run changed the user file's size");
  }
  std::ifstream old_file(before, std::ios::binary);
  std::ifstream new_file(after, std::ios::binary);
  std::vector<char> old_piece(1 << 16);
  std::vector<char> new_piece(1 << 16);
  LevelChanges changes;
  off_t at = 0;
  for (;;) {
    old_file.read(old_piece.data(), static_cast<long>(old_piece.size()));
    new_file.read(new_piece.data(), static_cast<long>(new_piece.size()));
    const size_t got = static_cast<size_t>(old_file.gcount());
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      if (old_piece[i] == new_piece[i]) continue;
      changes.offsets.push_back(at + static_cast<off_t>(i));
      changes.levels.push_back(static_cast<uint8_t>(new_piece[i]));
    }
    at += static_cast<off_t>(got);
  }
  return changes;
}

// The writes a run cannot do without, and nothing else: the user file
// copied to a new backup, synced, renamed over the old one and the folder
// synced (the old backup's blocks freed only at the end, as the run does),
// then the level bytes that the run changes stored through a shared
// mapping and the user file synced, then each bulletin's bytes written to
// a new file, synced and renamed over the old one, and the folder synced.
// No reading of records, no deciding, no output but the bulletins: the
// floor under a run that keeps its guarantees.
struct FloorCost {
  double seconds = 0;
  double cpu_seconds = 0;  // the bench's own user + system time for it
};

double OwnCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

FloorCost GuaranteesFloor(const Subject& subject, const NightWrites& writes) {
  const Clock::time_point start = Clock::now();
  const double cpu_start = OwnCpuSeconds();
  const int users = open(subject.users_file.c_str(), O_RDWR | O_CLOEXEC);
  const int folder = open(subject.bbs.c_str(), O_RDONLY | O_DIRECTORY);
  const fs::path backup = subject.bbs / "USERS.BAK";
  const fs::path fresh = subject.bbs / "USERS.BAK.floor";
  const int copy =
      open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (users < 0 || folder < 0 || copy < 0) Fail("the floor cannot open");
  struct stat status;
  fstat(users, &status);
  loff_t in = 0;
  loff_t out = 0;
  for (off_t left = status.st_size; left > 0;) {
    const ssize_t moved =
        copy_file_range(users, &in, copy, &out, static_cast<size_t>(left), 0);
    if (moved <= 0) Fail("the floor's copy failed");
    left -= moved;
  }
  if (fsync(copy) != 0) Fail("the floor's fsync failed");
  close(copy);
  const int old_backup = open(backup.c_str(), O_PATH | O_CLOEXEC);
  if (rename(fresh.c_str(), backup.c_str()) != 0) Fail("floor rename");
  fsync(folder);
  if (!writes.offsets.empty()) {
    void* mapped = mmap(nullptr, static_cast<size_t>(status.st_size),
                        PROT_READ | PROT_WRITE, MAP_SHARED, users, 0);
    if (mapped == MAP_FAILED) Fail("the floor cannot map the user file");
    uint8_t* bytes = static_cast<uint8_t*>(mapped);
    for (size_t i = 0; i < writes.offsets.size(); ++i) {
      bytes[writes.offsets[i]] = writes.levels[i];
    }
    munmap(mapped, static_cast<size_t>(status.st_size));
    if (fsync(users) != 0) Fail("the floor's fsync failed");
  }
  close(users);
  // Written from a mapping of the kept bytes, not copied from their file,
  // which XFS and btrfs would clone instead of writing.
  for (const KeptBulletin& bulletin : writes.bulletins) {
    const int kept = open(bulletin.kept.c_str(), O_RDONLY | O_CLOEXEC);
    const fs::path made = bulletin.named.string() + ".floor";
    const int to =
        open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (kept < 0 || to < 0) Fail("the floor cannot open a bulletin");
    struct stat kept_status;
    fstat(kept, &kept_status);
    const size_t size = static_cast<size_t>(kept_status.st_size);
    void* text = size == 0
                     ? nullptr
                     : mmap(nullptr, size, PROT_READ, MAP_SHARED, kept, 0);
    if (text == MAP_FAILED) Fail("the floor cannot map a bulletin");
    if (size > 0 && write(to, text, size) != static_cast<ssize_t>(size)) {
      Fail("the floor cannot write a bulletin");
    }
    if (size > 0) munmap(text, size);
    if (fsync(to) != 0) Fail("the floor's fsync failed");
    close(to);
    close(kept);
    if (rename(made.c_str(), bulletin.named.c_str()) != 0) {
      Fail("the floor cannot rename a bulletin");
    }
  }
  if (!writes.bulletins.empty()) fsync(folder);
  if (old_backup >= 0) close(old_backup);
  close(folder);
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          OwnCpuSeconds() - cpu_start};
}

// What the run just made writes: its level bytes against the file `from`
// it started on, and its two bulletins (the colour one's name is the plain
// one's with a G), kept beside the subject.
NightWrites WritesOfTheNight(const Subject& subject, const fs::path& from) {
  const fs::path after = subject.folder / "USERS.after";
  CopyFile(subject.users_file, after);
  NightWrites writes;
  static_cast<LevelChanges&>(writes) = ChangesBetween(from, after);
  fs::remove(after);
  const std::string colour = subject.bulletin;
  for (const std::string& named :
       {colour.substr(0, colour.size() - 1), colour}) {
    const fs::path kept =
        subject.folder / ("kept." + fs::path(named).filename().string());
    CopyFile(named, kept);
    writes.bulletins.push_back(KeptBulletin{kept, named});
  }
  return writes;
}

struct Pairs {
  std::vector<double> run, copy, ratio, cpu, floor_ratio, run_over_floor,
      floor_cpu;
  long peak_kilobytes = 0;
};

// Run and synced copy, pair by pair, each run on the file `from` with the
// journal `journal` beside it (the same night every round), and the
// guarantees' floor on the same file in the same round.
Pairs MeasurePairs(const std::string& quevis, const Subject& subject,
                   const fs::path& from, const fs::path& journal, int rounds) {
  Pairs pairs;
  Restore(subject, from);
  PutJournal(subject, journal);
  RunQuevis(quevis, subject);
  const NightWrites writes = WritesOfTheNight(subject, from);
  for (int round = 0; round < rounds; ++round) {
    Restore(subject, from);
    PutJournal(subject, journal);
    Outcome run = RunQuevis(quevis, subject);
    Outcome copy = SyncedCopy(subject);
    Restore(subject, from);
    const FloorCost floor_cost = GuaranteesFloor(subject, writes);
    const double floor = floor_cost.seconds;
    pairs.floor_cpu.push_back(floor_cost.cpu_seconds);
    pairs.floor_ratio.push_back(floor / copy.seconds);
    pairs.run_over_floor.push_back(run.seconds / floor);
    pairs.run.push_back(run.seconds);
    pairs.cpu.push_back(run.cpu_seconds);
    pairs.copy.push_back(copy.seconds);
    pairs.ratio.push_back(run.seconds / copy.seconds);
    pairs.peak_kilobytes = std::max(pairs.peak_kilobytes, run.peak_kilobytes);
  }
  return pairs;
}

// One figure of the goals table: what was measured, its goal and the
// bench's floor beside it, as text, with the numbers that decide whether
// the goal is met (a goal of 0 is none). Printed as one tab-separated
// "goal" line, which bench/run.sh sorts by `order` into its table.
struct GoalFigure {
  int order = 0;  // the table's row order
  std::string figure;
  std::string file_system;
  int users = 0;
  double measured = 0;
  std::string measured_text;
  double goal = 0;
  std::string goal_text;
  double floor = 0;  // 0: no floor of its own
  std::string floor_text = "-";
  std::string note;
};

std::string Text(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Times(double ratio) { return Text("%.2fx", ratio); }

// A figure that is a ratio, its goal (0: none) and floor (0: none, or the
// floor's text when that is not a measured ratio) beside it.
GoalFigure RatioFigure(int order, std::string figure, std::string file_system,
                       int users, double measured, double goal, double floor,
                       std::string note, std::string floor_text = "") {
  return {.order = order,
          .figure = std::move(figure),
          .file_system = std::move(file_system),
          .users = users,
          .measured = measured,
          .measured_text = Times(measured),
          .goal = goal,
          .goal_text = goal > 0 ? "<= " + Times(goal) : "-",
          .floor = floor,
          .floor_text = !floor_text.empty() ? floor_text
                        : floor > 0         ? Times(floor)
                                            : "-",
          .note = std::move(note)};
}

void PrintGoal(GoalFigure row) {
  std::string verdict = "-";
  if (row.goal > 0) verdict = row.measured <= row.goal ? "met" : "missed";
  // A goal under what the guarantees cost cannot be met without loosening
  // one; the floor says so, and the row does too.
  if (row.goal > 0 && row.floor > row.goal) {
    row.note += std::string(row.note.empty() ? "" : "; ") +
                "the goal is below the guarantees' floor";
  }
  std::printf("goal %d\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\n", row.order,
              row.figure.c_str(), row.file_system.c_str(), row.users,
              row.measured_text.c_str(), row.goal_text.c_str(),
              row.floor_text.c_str(), verdict.c_str(),
              row.note.empty() ? "-" : row.note.c_str());
}

// Whether two files hold the same bytes, read a piece at a time (the
// bench's own memory would count in the peak of the runs it starts).
bool SameBytes(const fs::path& one, const fs::path& other) {
  if (fs::file_size(one) != fs::file_size(other)) return false;
  std::ifstream a(one, std::ios::binary);
  std::ifstream b(other, std::ios::binary);
  std::vector<char> piece_a(1 << 16);
  std::vector<char> piece_b(1 << 16);
  for (;;) {
    a.read(piece_a.data(), static_cast<long>(piece_a.size()));
    b.read(piece_b.data(), static_cast<long>(piece_b.size()));
    const size_t got = static_cast<size_t>(a.gcount());
    if (got != static_cast<size_t>(b.gcount())) return false;
    if (got == 0) return true;
    if (!std::equal(piece_a.begin(), piece_a.begin() + static_cast<long>(got),
                    piece_b.begin())) {
      return false;
    }
  }
}

// quevis's CPU time (user + system) over a plain Python script's of the
// same pass and bulletins (bench/plain_pass.py), on the same file, the
// order swapped every round. The script takes no lock, keeps no journal
// and syncs nothing, so the figure compares CPU, not guarantees; its CPU
// includes the interpreter's start, as a script's would.
struct ScriptFigures {
  std::string skipped;  // why, when the script could not run
  double share = 0;     // median of quevis's CPU / the script's
  double quevis_ms = 0;
  double script_ms = 0;
};

ScriptFigures MeasureAgainstScript(const std::string& quevis,
                                   const Subject& subject,
                                   const fs::path& journal, int rounds) {
  ScriptFigures figures;
  const std::string script = QUEVIS_PLAIN_PASS_SCRIPT;
  if (!fs::exists(script)) {
    figures.skipped = script + " is missing";
    return figures;
  }
  // The interpreter itself, not a launcher found first on PATH (a version
  // manager's shim is a shell script, and the CPU of its processes would
  // count as the script's): QUEVIS_BENCH_PYTHON, else the system's.
  // Isolated (-I: no PYTHON* variables, no user site) and without the site
  // packages (-S): the script needs only the standard library, and the
  // figure should not hang on what a machine's site imports at start.
  std::string python = "/usr/bin/python3";
  if (const char* chosen = std::getenv("QUEVIS_BENCH_PYTHON")) python = chosen;
  if (access(python.c_str(), X_OK) != 0) {
    figures.skipped = python + " is not installed (QUEVIS_BENCH_PYTHON)";
    return figures;
  }
  const std::vector<std::string> run_script = {python, "-I", "-S", script};
  const std::vector<std::string> outputs = {"USERS", "BLT3", "BLT3G"};
  auto quevis_night = [&] {
    Restore(subject, subject.pristine);
    PutJournal(subject, journal);
    return RunQuevis(quevis, subject);
  };
  auto script_night = [&] {
    Restore(subject, subject.pristine);
    return Run(subject.bbs, run_script, false, "", subject.errors);
  };
  // The same work: the user file and both bulletins as quevis leaves them,
  // then as the script leaves them, byte for byte.
  quevis_night();
  for (const std::string& name : outputs) {
    CopyFile(subject.bbs / name, subject.folder / (name + ".quevis"));
  }
  const Outcome checked = script_night();
  if (!Completed(checked)) {
    Fail("the plain script failed: " + FileText(subject.errors));
  }
  for (const std::string& name : outputs) {
    const fs::path kept = subject.folder / (name + ".quevis");
    if (!SameBytes(kept, subject.bbs / name)) {
      Fail("the plain script's " + name + " differs from quevis's at " +
           std::to_string(subject.users) + " users");
    }
    fs::remove(kept);
  }
  std::vector<double> share, quevis_cpu, script_cpu;
  for (int round = 0; round < rounds; ++round) {
    double cpu[2] = {0, 0};  // quevis, the script
    for (int turn = 0; turn < 2; ++turn) {
      const bool quevis_now = (turn == 0) == (round % 2 == 0);
      if (quevis_now) {
        cpu[0] = quevis_night().cpu_seconds;
      } else {
        const Outcome run = script_night();
        if (!Completed(run)) Fail("the plain script failed");
        cpu[1] = run.cpu_seconds;
      }
    }
    share.push_back(cpu[0] / cpu[1]);
    quevis_cpu.push_back(cpu[0]);
    script_cpu.push_back(cpu[1]);
  }
  figures.share = Median(share);
  figures.quevis_ms = Median(quevis_cpu) * 1e3;
  figures.script_ms = Median(script_cpu) * 1e3;
  return figures;
}

// Two builds side by side: each round runs both on the same file, each
// paired with its own synced copy and the guarantees' floor, then both on
// the night after's file, the order swapped every round; every run has
// the journal `journal` beside it. Ends in a line
// "compare FILE-SYSTEM USERS ..." for bench/run.sh's table.
void CompareWith(const std::string& before, const std::string& quevis,
                 const Subject& subject, const fs::path& night_after,
                 const fs::path& journal, int rounds,
                 const std::string& file_system) {
  Restore(subject, subject.pristine);
  RunQuevis(quevis, subject);
  const NightWrites writes = WritesOfTheNight(subject, subject.pristine);
  Pairs earlier, later, earlier_steady, later_steady;
  std::vector<double> earlier_dry, later_dry;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool before_now = (turn == 0) == (round % 2 == 0);
      const std::string& build = before_now ? before : quevis;
      Pairs& pairs = before_now ? earlier : later;
      Restore(subject, subject.pristine);
      PutJournal(subject, journal);
      Outcome run = RunQuevis(build, subject);
      Outcome copy = SyncedCopy(subject);
      Restore(subject, subject.pristine);
      const double floor = GuaranteesFloor(subject, writes).seconds;
      pairs.ratio.push_back(run.seconds / copy.seconds);
      pairs.run_over_floor.push_back(run.seconds / floor);
      pairs.run.push_back(run.seconds);
      pairs.peak_kilobytes = std::max(pairs.peak_kilobytes, run.peak_kilobytes);
      Restore(subject, night_after);
      PutJournal(subject, journal);
      Outcome steady = RunQuevis(build, subject);
      Outcome steady_copy = SyncedCopy(subject);
      (before_now ? earlier_steady : later_steady)
          .ratio.push_back(steady.seconds / steady_copy.seconds);
      (before_now ? earlier_dry : later_dry)
          .push_back(RunQuevis(build, subject, {"--dry-run"}).cpu_seconds);
    }
  }
  std::printf("  against %s, interleaved (before -> this build):\n",
              before.c_str());
  std::printf("    run / copy, pair by pair    %8.2f -> %.2f\n",
              Median(earlier.ratio), Median(later.ratio));
  std::printf("    run / floor, pair by pair   %8.2f -> %.2f\n",
              Median(earlier.run_over_floor), Median(later.run_over_floor));
  std::printf("    the night after, run / copy %8.2f -> %.2f\n",
              Median(earlier_steady.ratio), Median(later_steady.ratio));
  std::printf("    run                         %8.1f -> %.1f ms\n",
              Median(earlier.run) * 1e3, Median(later.run) * 1e3);
  std::printf("    the pass alone, CPU         %8.1f -> %.1f ms\n",
              Median(earlier_dry) * 1e3, Median(later_dry) * 1e3);
  std::printf("    peak memory                 %8.1f -> %.1f MB\n",
              earlier.peak_kilobytes / 1024.0, later.peak_kilobytes / 1024.0);
  std::printf("compare %s %d %.2f %.2f %.2f %.2f %.2f %.2f\n",
              file_system.c_str(), subject.users, Median(earlier.ratio),
              Median(later.ratio), Median(earlier.run_over_floor),
              Median(later.run_over_floor), Median(earlier_steady.ratio),
              Median(later_steady.ratio));
}

// One line of `strace -ttt -T`: "1703259012.123456 name(args) = result
// <0.000012>".
struct TracedCall {
  double at = 0;
  double duration = 0;
  std::string name;
  std::string arguments;
  long long result = 0;
};

std::vector<TracedCall> ReadTrace(const fs::path& path) {
  std::vector<TracedCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    TracedCall call;
    // With -f each line starts with the process number, padded.
    if (!line.empty() && line.find(' ') < line.find('.')) {
      line.erase(0, line.find(' '));
      line.erase(0, line.find_first_not_of(' '));
    }
    size_t space = line.find(' ');
    size_t open = line.find('(', space);
    if (space == std::string::npos || open == std::string::npos) continue;
    call.at = std::atof(line.substr(0, space).c_str());
    call.name = line.substr(space + 1, open - space - 1);
    size_t equals = line.rfind(" = ");
    size_t close =
        equals == std::string::npos ? equals : line.rfind(')', equals);
    if (close != std::string::npos && close > open) {
      call.arguments = line.substr(open + 1, close - open - 1);
      call.result = std::atoll(line.c_str() + equals + 3);
    }
    size_t angle = line.rfind('<');
    if (angle != std::string::npos) {
      call.duration = std::atof(line.c_str() + angle + 1);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

bool IsRename(const std::string& name) {
  return name == "rename" || name == "renameat" || name == "renameat2" ||
         name == "linkat";
}

bool IsSync(const std::string& name) {
  return name == "fsync" || name == "fdatasync" || name == "sync_file_range";
}

struct Tally {
  int count = 0;
  double seconds = 0;
  void Add(const TracedCall& call) {
    ++count;
    seconds += call.duration;
  }
};

// Field `index` (from 0) of a call's arguments, as a number.
int NumberField(const std::string& arguments, int index) {
  size_t at = 0;
  for (int i = 0; i < index && at != std::string::npos; ++i) {
    at = arguments.find(", ", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? -1 : std::atoi(arguments.c_str() + at);
}

// The quoted path of an open, or "".
std::string QuotedPath(const std::string& arguments) {
  size_t open = arguments.find('"');
  size_t close = arguments.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return arguments.substr(open + 1, close - open - 1);
}

// The calls a pass makes for each record, counted (their times under a
// tracer say more about the tracer than about the calls).
std::map<std::string, long> CountRecordCalls(const std::string& quevis,
                                             const Subject& subject) {
  const fs::path counts = subject.folder / "counts.txt";
  Restore(subject, subject.pristine);
  Outcome traced =
      Run(subject.bbs,
          {"/usr/bin/strace", "-c", "-U", "name,calls", "-o", counts.string(),
           "-e", "trace=pread64,pwrite64,fstat,newfstatat,mmap,write", quevis},
          false, "", subject.errors);
  if (!Completed(traced)) Fail("quevis under strace -c did not complete");
  std::map<std::string, long> calls;
  std::ifstream in(counts);
  std::string name;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long count = 0;
    if (fields >> name >> count) calls[name] = count;
  }
  return calls;
}

// The table's stage breakdown, in milliseconds of one traced run.
struct Stages {
  double backup = 0;  // copy or clone, its sync and rename
  double user_sync = 0;
  double bulletins = 0;
};

// Where the time of one run goes, from the calls that are not made once a
// record (traced alone, so that the tracer does not slow the rest).
Stages PrintStages(const std::string& quevis, const Subject& subject,
                   double pass_cpu, double run_cpu) {
  const fs::path trace = subject.folder / "trace.txt";
  Restore(subject, subject.pristine);
  Outcome traced =
      Run(subject.bbs,
          {"/usr/bin/strace", "-f", "-ttt", "-T", "--seccomp-bpf", "-o",
           trace.string(), "-e",
           "trace=open,openat,copy_file_range,sendfile,ioctl,fsync,fdatasync,"
           "sync_file_range,rename,renameat,renameat2,linkat,unlink,unlinkat,"
           "flock,exit_group",
           quevis},
          false, "", subject.errors);
  if (!Completed(traced)) Fail("quevis under strace did not complete");
  std::vector<TracedCall> calls = ReadTrace(trace);
  if (calls.empty()) Fail("empty trace");

  const std::string bulletin_name =
      fs::path(subject.bulletin).filename().string();
  const std::string bulletin_stem =
      bulletin_name.substr(0, bulletin_name.size() - 1);
  std::map<int, std::string>
      kind;  // descriptor -> "users", "bulletin", "folder"
  int backup_fd = -1;
  Tally copy, backup_sync, backup_rename, old_backup_removal, user_sync,
      bulletins, folder_syncs;
  bool bulletin_renamed = false;
  bool user_file_synced = false;
  for (const TracedCall& call : calls) {
    if (call.name == "open" || call.name == "openat") {
      if (call.result < 0) continue;
      const std::string path = QuotedPath(call.arguments);
      const int fd = static_cast<int>(call.result);
      if (fd == backup_fd) backup_fd = -1;  // the backup's was closed
      if (path.find(bulletin_stem) != std::string::npos) {
        kind[fd] = "bulletin";
        bulletins.Add(call);
      } else if (call.arguments.find("O_DIRECTORY") != std::string::npos ||
                 path == "." || path == "/") {
        kind[fd] = "folder";
      } else if (path.size() >= 5 &&
                 path.compare(path.size() - 5, 5, "USERS") == 0 &&
                 call.arguments.find("O_RDWR") != std::string::npos) {
        kind[fd] = "users";
      } else {
        kind[fd] = "";
      }
    } else if (call.name == "copy_file_range" || call.name == "sendfile" ||
               (call.name == "ioctl" &&
                call.arguments.find("FICLONE") != std::string::npos)) {
      copy.Add(call);
      // The copy's target: copy_file_range(in, off_in, out, ...),
      // sendfile(out, in, ...), ioctl(out, FICLONE, in).
      backup_fd =
          NumberField(call.arguments, call.name == "copy_file_range" ? 2 : 0);
    } else if (IsSync(call.name)) {
      // The bulletins' new files are opened by their folder (O_TMPFILE),
      // so they are told by their time: every sync after the user file's
      // is theirs.
      const int fd = NumberField(call.arguments, 0);
      if (kind[fd] == "users") {
        user_sync.Add(call);
        user_file_synced |= call.name != "sync_file_range";
      } else if (user_file_synced || kind[fd] == "bulletin") {
        bulletins.Add(call);
      } else if (fd == backup_fd) {
        backup_sync.Add(call);
      } else if (kind[fd] == "folder") {
        (bulletin_renamed ? bulletins : folder_syncs).Add(call);
      }
    } else if (IsRename(call.name)) {
      if (call.arguments.find(bulletin_stem) != std::string::npos) {
        bulletins.Add(call);
        bulletin_renamed = true;
      } else if (call.arguments.find(".BAK") != std::string::npos) {
        backup_rename.Add(call);
      }
    } else if (call.name == "unlink" || call.name == "unlinkat") {
      if (call.arguments.find(".BAK") != std::string::npos) {
        old_backup_removal.Add(call);
      }
    }
  }
  std::map<std::string, long> counts = CountRecordCalls(quevis, subject);
  auto ms = [](double seconds) { return seconds * 1e3; };
  std::printf("  where one run's time goes (one traced run):\n");
  std::printf("    kernel copy or clone (%d calls)        %8.1f ms\n",
              copy.count, ms(copy.seconds));
  std::printf("    fsync of the backup (%d calls)         %8.1f ms\n",
              backup_sync.count, ms(backup_sync.seconds));
  std::printf("    rename over the old backup            %8.1f ms\n",
              ms(backup_rename.seconds));
  if (old_backup_removal.count > 0) {
    std::printf("    removal of the old backup, later      %8.1f ms\n",
                ms(old_backup_removal.seconds));
  }
  std::printf("    folder syncs before the bulletins     %8.1f ms\n",
              ms(folder_syncs.seconds));
  std::printf("    the pass without writes (dry-run CPU) %8.1f ms\n",
              ms(pass_cpu));
  std::printf(
      "    changed-record writes: run CPU - dry-run CPU %8.1f ms;\n"
      "      calls: %ld pwrite64, %ld pread64, %ld fstat, %ld mmap, "
      "%ld write\n",
      ms(run_cpu - pass_cpu), counts["pwrite64"], counts["pread64"],
      counts["fstat"] + counts["newfstatat"], counts["mmap"], counts["write"]);
  std::printf("    sync of the user file                 %8.1f ms\n",
              ms(user_sync.seconds));
  std::printf("    the bulletins (%d calls)              %8.1f ms\n",
              bulletins.count, ms(bulletins.seconds));
  return Stages{ms(copy.seconds + backup_sync.seconds + backup_rename.seconds +
                   folder_syncs.seconds),
                ms(user_sync.seconds), ms(bulletins.seconds)};
}

bool StraceInstalled() { return access("/usr/bin/strace", X_OK) == 0; }

// The journal's figures, each a ratio of two runs measured side by side in
// the same round: the night after with the journal at its bound (`entries`
// heavy entries) against no journal, ten heavy nights in a row from the
// journal at its bound against from none (the trim paid as often as it
// comes), and a light night (1% of the users set back to move again)
// against a synced copy, with the heavy night's journal (`one_heavy`)
// beside it.
struct JournalFigures {
  int entries = 0;
  double night_after_at_bound = 0;
  double ten_nights_at_bound = 0;
  double light_night = 0;
  double light_floor = 0;
  double peak_megabytes = 0;
  double journal_megabytes = 0;
};

JournalFigures MeasureJournal(const std::string& quevis, const Subject& subject,
                              const fs::path& adjusted,
                              const fs::path& one_heavy, int entries,
                              int rounds) {
  JournalFigures figures;
  figures.entries = entries;
  const fs::path at_bound = subject.folder / "journal.at-bound";
  PutJournal(subject, {});
  for (int night = 0; night < entries; ++night) {
    Restore(subject, subject.pristine);
    RunQuevis(quevis, subject);
  }
  CopyFile(JournalOf(subject), at_bound);
  figures.journal_megabytes = fs::file_size(at_bound) / 1e6;
  // The light night's file: the night after's, with every hundredth user's
  // level set back to what it was before the heavy night.
  const fs::path light = subject.folder / "USERS.light";
  {
    const LevelChanges heavy = ChangesBetween(subject.pristine, adjusted);
    std::vector<uint8_t> before(heavy.offsets.size());
    const int pristine = open(subject.pristine.c_str(), O_RDONLY);
    for (size_t i = 0; i < heavy.offsets.size(); ++i) {
      if (pread(pristine, &before[i], 1, heavy.offsets[i]) != 1) {
        Fail("cannot read the pristine file");
      }
    }
    close(pristine);
    CopyFile(adjusted, light);
    const int file = open(light.c_str(), O_WRONLY);
    const size_t wanted = static_cast<size_t>(subject.users) / 100;
    const size_t step = std::max<size_t>(1, heavy.offsets.size() / wanted);
    for (size_t i = 0, done = 0; i < heavy.offsets.size() && done < wanted;
         i += step, ++done) {
      if (pwrite(file, &before[i], 1, heavy.offsets[i]) != 1) {
        Fail("cannot write the light night's file");
      }
    }
    close(file);
  }
  Restore(subject, light);
  PutJournal(subject, one_heavy);
  RunQuevis(quevis, subject);
  const NightWrites light_writes = WritesOfTheNight(subject, light);

  std::vector<double> night_after, ten_nights, light_ratio, light_floor;
  long peak = 0;
  for (int round = 0; round < rounds; ++round) {
    double pair[2] = {0, 0};
    for (int with = 0; with < 2; ++with) {
      PutJournal(subject, with == 1 ? at_bound : fs::path());
      Restore(subject, adjusted);
      Outcome run = RunQuevis(quevis, subject);
      pair[with] = run.seconds;
      peak = std::max(peak, run.peak_kilobytes);
    }
    night_after.push_back(pair[1] / pair[0]);
    for (int with = 0; with < 2; ++with) {
      PutJournal(subject, with == 1 ? at_bound : fs::path());
      pair[with] = 0;
      for (int night = 0; night < 10; ++night) {
        Restore(subject, subject.pristine);
        Outcome run = RunQuevis(quevis, subject);
        pair[with] += run.seconds;
        peak = std::max(peak, run.peak_kilobytes);
      }
    }
    ten_nights.push_back(pair[1] / pair[0]);
    Restore(subject, light);
    PutJournal(subject, one_heavy);
    Outcome run = RunQuevis(quevis, subject);
    Outcome copy = SyncedCopy(subject);
    Restore(subject, light);
    const double floor = GuaranteesFloor(subject, light_writes).seconds;
    light_ratio.push_back(run.seconds / copy.seconds);
    light_floor.push_back(floor / copy.seconds);
  }
  PutJournal(subject, {});
  figures.night_after_at_bound = Median(night_after);
  figures.ten_nights_at_bound = Median(ten_nights);
  figures.light_night = Median(light_ratio);
  figures.light_floor = Median(light_floor);
  figures.peak_megabytes = peak / 1024.0;
  std::printf("  the journal (%.1f MB at its bound of %d heavy entries):\n",
              figures.journal_megabytes, entries);
  std::printf("    night after, at its bound / none  %6.2f   (goal <= %.2g)\n",
              figures.night_after_at_bound, kGoalNightAfterAtBound);
  std::printf("    ten heavy nights, at bound / none %6.2f   (goal <= %.3g)\n",
              figures.ten_nights_at_bound, kGoalTenNightsAtBound);
  std::printf(
      "    light night (1%% move) / copy      %6.2f   (goal <= %.2g; floor "
      "%.2f)\n",
      figures.light_night, kGoalLightNight, figures.light_floor);
  std::printf("    peak memory, journal at bound    %6.1f MB (goal <= %.0f)\n",
              figures.peak_megabytes, kGoalPeakMegabytes);
  fs::remove(at_bound);
  return figures;
}

struct SizeFigures {
  int users = 0;
  double ratio = 0;
  double floor_ratio = 0;
  double night_after = 0;
  double night_after_floor = 0;
  double run_over_floor = 0;
  Stages stages;
  double pass_cpu = 0;
  double floor_cpu = 0;           // the heavy night's floor, its CPU
  double peak_megabytes = 0;      // the nights'
  double dry_peak_megabytes = 0;  // the dry run's
};

SizeFigures MeasureSize(const std::string& quevis, const std::string& make_demo,
                        const fs::path& work, int users, int rounds,
                        bool terminal_rounds, bool brief,
                        const std::string& file_system) {
  Subject subject;
  subject.users = users;
  subject.folder = work / std::to_string(users);
  subject.bbs = subject.folder / "bbs";
  subject.users_file = subject.bbs / "USERS";
  subject.pristine = subject.folder / "USERS.pristine";
  subject.copy = subject.folder / "copy";
  subject.bulletin = (subject.bbs / "BLT3G").string();
  subject.errors = (subject.folder / "stderr.txt").string();
  fs::create_directories(subject.bbs);

  Outcome made = Run(
      subject.folder,
      {make_demo, subject.bbs.string(), std::to_string(users), "1"}, false, "");
  if (!Completed(made)) Fail("make_demo_users failed");
  CopyFile(subject.users_file, subject.pristine);

  // A night with a backup from the night before, as every night but the
  // first; this run also leaves the file and the journal as the next night
  // finds them. Each night measured below has that journal beside it.
  RunQuevis(quevis, subject);
  const fs::path adjusted = subject.folder / "USERS.adjusted";
  CopyFile(subject.users_file, adjusted);
  const fs::path one_night = subject.folder / "journal.one-night";
  CopyFile(JournalOf(subject), one_night);

  Pairs changing =
      MeasurePairs(quevis, subject, subject.pristine, one_night, rounds);
  Pairs steady = MeasurePairs(quevis, subject, adjusted, one_night, rounds);

  Restore(subject, subject.pristine);
  PutJournal(subject, one_night);
  std::vector<double> dry_cpu;
  const long peak = std::max(changing.peak_kilobytes, steady.peak_kilobytes);
  long dry_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    Outcome dry = RunQuevis(quevis, subject, {"--dry-run"});
    dry_cpu.push_back(dry.cpu_seconds);
    dry_peak = std::max(dry_peak, dry.peak_kilobytes);
  }

  SizeFigures figures;
  figures.users = users;
  figures.ratio = Median(changing.ratio);
  figures.floor_ratio = Median(changing.floor_ratio);
  figures.floor_cpu = Median(changing.floor_cpu);
  figures.night_after = Median(steady.ratio);
  figures.night_after_floor = Median(steady.floor_ratio);
  figures.run_over_floor = Median(changing.run_over_floor);
  figures.pass_cpu = Median(dry_cpu);
  figures.peak_megabytes = peak / 1024.0;
  figures.dry_peak_megabytes = dry_peak / 1024.0;

  std::printf("\n%d users (%.1f MB), medians of %d rounds\n", users,
              fs::file_size(subject.pristine) / 1e6, rounds);
  std::printf("  run without a terminal        %8.1f ms\n",
              Median(changing.run) * 1e3);
  std::printf("  synced copy (dd conv=fsync)   %8.1f ms\n",
              Median(changing.copy) * 1e3);
  std::printf("  run / copy, pair by pair      %8.2f\n", figures.ratio);
  std::printf(
      "  the guarantees' own writes    %8.2f   (floor / copy: backup synced,"
      "\n                                         the same bytes changed and "
      "synced,\n                                         the bulletins "
      "written and synced)\n",
      figures.floor_ratio);
  std::printf("  run / floor, pair by pair     %8.2f\n",
              figures.run_over_floor);
  std::printf("  the night after, nothing left to change:\n");
  std::printf("    run / copy, pair by pair    %8.2f\n", figures.night_after);
  std::printf("    floor / copy                %8.2f\n",
              figures.night_after_floor);
  std::printf(
      "  the pass alone (--dry-run)    %8.1f ms CPU, %.0f ns a record\n",
      figures.pass_cpu * 1e3, figures.pass_cpu * 1e9 / users);
  std::printf("  peak memory, the nights        %8.1f MB (goal <= %.0f)\n",
              figures.peak_megabytes, kGoalPeakMegabytes);
  std::printf("  peak memory, the dry run      %8.1f MB\n",
              figures.dry_peak_megabytes);
  if (const char* before = std::getenv("QUEVIS_BENCH_BEFORE")) {
    CompareWith(fs::absolute(before), quevis, subject, adjusted, one_night,
                rounds, file_system);
  }
  if (StraceInstalled()) {
    figures.stages =
        PrintStages(quevis, subject, figures.pass_cpu, Median(changing.cpu));
  } else {
    std::printf("  (install strace for the stage breakdown)\n");
  }

  if (terminal_rounds) {
    std::vector<double> with_terminal, without_terminal;
    size_t terminal_bytes = 0;
    // With no journal: the night before's, beside the file it started
    // from, has every level it stored no longer held, and the lines that
    // say so (held while the screen shows, then said) would be counted as
    // the screen's bytes.
    for (int round = 0; round < rounds; ++round) {
      Restore(subject, subject.pristine);
      PutJournal(subject, {});
      Outcome run = RunQuevis(quevis, subject, {}, true);
      with_terminal.push_back(run.to_bulletin);
      terminal_bytes = std::max(terminal_bytes, run.terminal_bytes);
      Restore(subject, subject.pristine);
      PutJournal(subject, {});
      without_terminal.push_back(RunQuevis(quevis, subject).to_bulletin);
    }
    std::printf("  bytes sent to the terminal    %8.1f KB (goal <= 200)\n",
                terminal_bytes / 1024.0);
    std::printf("  pty / no pty, wipe left out   %8.2f   (goal <= 1.3)\n",
                Median(with_terminal) / Median(without_terminal));
  }
  // The journal's figures: at its bound of sixty entries where that is a
  // few tens of megabytes, with fewer entries where sixty would be
  // gigabytes.
  // Sizes above this are where sixty heavy entries would be gigabytes,
  // and where the pass has no goal of its own.
  const bool large = users > 100000;
  JournalFigures journal;
  if (!brief) {
    const int entries = large ? kJournalEntriesAtMillion : kJournalBound;
    const int journal_rounds = large ? kJournalRoundsAtMillion : rounds;
    if (const char* before = std::getenv("QUEVIS_BENCH_BEFORE")) {
      std::printf("  %s:\n", before);
      MeasureJournal(fs::absolute(before), subject, adjusted, one_night,
                     entries, journal_rounds);
      std::printf("  this build:\n");
    }
    journal = MeasureJournal(quevis, subject, adjusted, one_night, entries,
                             journal_rounds);
  }
  ScriptFigures script;
  if (!brief) {
    script = MeasureAgainstScript(quevis, subject, one_night, rounds);
    if (script.skipped.empty()) {
      std::printf(
          "  CPU against the plain script   %7.1f ms / %.1f ms = 1/%.1f\n",
          script.quevis_ms, script.script_ms, 1 / script.share);
    } else {
      std::printf("  the plain script: skipped, %s\n", script.skipped.c_str());
    }
  }
  fs::remove_all(subject.folder);

  const std::string& fs_name = file_system;
  if (!brief) {
    const std::string fewer =
        journal.entries == kJournalBound
            ? ""
            : std::to_string(journal.entries) + " entries (" +
                  Text("%.0f MB", journal.journal_megabytes) +
                  ") stand for the bound of 60; medians of " +
                  std::to_string(kJournalRoundsAtMillion) + " rounds";
    const std::string none_is_floor =
        "the floor is the same nights with no journal";
    PrintGoal(RatioFigure(1, "night after, journal at its bound / none",
                          fs_name, users, journal.night_after_at_bound,
                          kGoalNightAfterAtBound, 0,
                          fewer.empty() ? none_is_floor : fewer, "1.00x"));
    PrintGoal(RatioFigure(2, "ten heavy nights, from the bound / from none",
                          fs_name, users, journal.ten_nights_at_bound,
                          kGoalTenNightsAtBound, 0,
                          fewer.empty() ? none_is_floor : fewer, "1.00x"));
    // The most of every night measured at this size, the journal at its
    // bound or none; the dry run's, which no night pays, beside it.
    const double peak =
        std::max(journal.peak_megabytes, figures.peak_megabytes);
    const std::string dry_peak =
        Text("the dry run: %.1f MB", figures.dry_peak_megabytes);
    PrintGoal({.order = 3,
               .figure = "peak memory, any journal at its bound",
               .file_system = fs_name,
               .users = users,
               .measured = peak,
               .measured_text = Text("%.1f MB", peak),
               .goal = kGoalPeakMegabytes,
               .goal_text = Text("<= %.0f MB", kGoalPeakMegabytes),
               .note = fewer.empty() ? dry_peak : fewer + "; " + dry_peak});
  }
  PrintGoal(RatioFigure(
      4, "heavy night (28% move) / synced copy", fs_name, users, figures.ratio,
      GoalHeavyNight(fs_name), figures.floor_ratio,
      "floor: the backup, the same level bytes and the bulletins, synced"));
  if (!brief) {
    PrintGoal(RatioFigure(
        5, "light night (1% move) / synced copy", fs_name, users,
        journal.light_night, fs_name == "ext4" ? kGoalLightNight : 0,
        journal.light_floor, "the heavy night's journal beside it"));
  }
  PrintGoal(RatioFigure(
      6, "night after (nothing moves) / synced copy", fs_name, users,
      figures.night_after, SharesBlocks(fs_name) ? kGoalNightAfterShared : 0,
      figures.night_after_floor,
      "floor: the backup made and synced, the bulletins written and synced"));
  if (!brief && script.skipped.empty()) {
    const double floor_share = figures.floor_cpu * 1e3 / script.script_ms;
    PrintGoal({.order = 7,
               .figure = "CPU / a plain Python script's",
               .file_system = fs_name,
               .users = users,
               .measured = script.share,
               .measured_text = Text("1/%.1f", 1 / script.share),
               .goal = kGoalScriptShare,
               .goal_text = Text("<= 1/%.0f", 1 / kGoalScriptShare),
               .floor = floor_share,
               .floor_text = Text("1/%.1f", 1 / floor_share),
               .note = "the heavy night; the script locks, journals and syncs "
                       "nothing; floor: the CPU of the guarantees' own "
                       "writes"});
  } else if (!brief) {
    std::printf(
        "goal 7\tCPU / a plain Python script's\t%s\t%d\tskipped\t"
        "-\t-\t-\t%s\n",
        fs_name.c_str(), users, script.skipped.c_str());
  }
  PrintGoal(
      {.order = 8,
       .figure = "the pass alone (dry-run CPU)",
       .file_system = fs_name,
       .users = users,
       .measured = figures.pass_cpu * 1e3,
       .measured_text = Text("%.1f ms", figures.pass_cpu * 1e3),
       .goal = large ? 0 : kGoalPassMilliseconds,
       .goal_text = large ? "-" : Text("<= %.0f ms", kGoalPassMilliseconds),
       .note = Text("%.0f ns a record", figures.pass_cpu * 1e9 / users)});
  std::printf("row %s %d %.2f %.2f %.2f %.2f %.1f %.1f %.1f %.1f\n",
              file_system.c_str(), users, figures.ratio, figures.floor_ratio,
              figures.run_over_floor, figures.night_after,
              figures.peak_megabytes, figures.stages.backup,
              figures.stages.user_sync, figures.stages.bulletins);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Fail("usage: whole_run_bench QUEVIS MAKE_DEMO_USERS WORK [USERS...]");
  }
  const std::string quevis = fs::absolute(argv[1]);
  const std::string make_demo = fs::absolute(argv[2]);
  const fs::path work = fs::absolute(argv[3]);
  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {32767, 1000000};
  int rounds = kLeastRounds;
  if (const char* wanted = std::getenv("QUEVIS_BENCH_ROUNDS")) {
    rounds = std::max(kLeastRounds, std::atoi(wanted));
  }

  std::printf(
      "quevis whole-run figures: each run is paired with a synced "
      "copy of the same file\n(dd bs=1M conv=fsync to a new file); "
      "each run replaces the backup of the night before.\n");
  const std::string file_system = FileSystemName(work);
  const bool brief = std::getenv("QUEVIS_BENCH_BRIEF") != nullptr;
  std::printf("file system: %s\n", file_system.c_str());
  std::vector<SizeFigures> all;
  for (size_t i = 0; i < sizes.size(); ++i) {
    all.push_back(MeasureSize(quevis, make_demo, work, sizes[i], rounds,
                              i == 0 && !brief, brief, file_system));
    std::fflush(stdout);
  }
  if (all.size() >= 2) {
    const SizeFigures& small = all.front();
    const SizeFigures& large = all.back();
    std::printf(
        "\nlinearity of the pass: CPU a record at %d users / at %d "
        "users  %.2f (1.0 is linear)\n",
        large.users, small.users,
        (large.pass_cpu / large.users) / (small.pass_cpu / small.users));
  }
  std::printf("\nsummary");
  for (const SizeFigures& figures : all) {
    std::printf("  | %d users: run/copy %.2f, pass %.1f ms CPU, peak %.1f MB",
                figures.users, figures.ratio, figures.pass_cpu * 1e3,
                figures.peak_megabytes);
  }
  std::printf("\n");
  return 0;
}
