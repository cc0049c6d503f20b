// Stopping a real run at random moments with SIGINT, SIGTERM and SIGHUP,
// and checking that the user file, its backup and the bulletins are each
// in a state a complete run would pass through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"

namespace quevis::test {
namespace {

constexpr size_t kRecord = 400;
constexpr size_t kUsers = 20000;

FolderImage LargeFolder() { return DemoBbsFolder(kUsers, 11); }

// The numbers of the records a complete run changes, in file order.
std::vector<size_t> ChangedRecords(const std::string& before,
                                   const std::string& after) {
  std::vector<size_t> changed;
  for (size_t at = 0; at + kRecord <= before.size(); at += kRecord) {
    if (before.compare(at, kRecord, after, at, kRecord) != 0)
      changed.push_back(at / kRecord);
  }
  return changed;
}

// Empty when the folder after an interrupted run is one a complete run
// passes through: every record old or new, the new ones exactly the first
// k of those the complete run changes, a whole backup before any of them,
// each bulletin old or whole and only after the pass.
std::string StateProblems(const FolderImage& before,
                          const FolderImage& complete,
                          const FolderImage& after) {
  if (std::string problem = PassStateProblems(before, complete, after);
      !problem.empty()) {
    return problem;
  }
  const std::vector<size_t> changed =
      ChangedRecords(before.at("USERS"), complete.at("USERS"));
  const std::vector<size_t> changed_here =
      ChangedRecords(before.at("USERS"), after.at("USERS"));
  if (!std::equal(changed_here.begin(), changed_here.end(), changed.begin()))
    return "the changed records are not the first ones the run changes";
  return {};
}

// SIGINT ends the run with status 255 and no run-time error line; SIGTERM
// and SIGHUP end it as the signal does. A run that had finished exits 0. A
// signal that lands before the program has set up its handlers kills it
// before it has touched anything.
std::string StatusProblems(int signal_number, const RunResult& result,
                           bool untouched, bool complete) {
  if (result.exited && result.exit_code == 0)
    return complete ? "" : "exit 0 without the complete results";
  if (!result.exited && result.signal == signal_number && untouched) return {};
  if (result.out.find("Runtime error") != std::string::npos)
    return "a run-time error line";
  if (signal_number == SIGINT) {
    if (result.exited && result.exit_code == 255) return {};
    return "SIGINT did not end the run with status 255";
  }
  if (!result.exited && result.signal == signal_number) return {};
  return std::string("not ended by ") + strsignal(signal_number);
}

// The files and the status of a run stopped by a signal, as the test saw
// them.
struct StoppedRun {
  RunResult result;
  FolderImage after;
};

void ExpectNothingLost(int signal_number, const std::string& label,
                       const FolderImage& before, const FolderImage& complete,
                       const StoppedRun& run) {
  EXPECT_EQ(StateProblems(before, complete, run.after), "")
      << label << "\n"
      << run.result.Describe();
  EXPECT_EQ(StatusProblems(signal_number, run.result, run.after == before,
                           run.after == complete),
            "")
      << label << "\n"
      << run.result.Describe();
}

#ifndef QUEVIS_ASAN_RUNTIME
TEST(InterruptTest, RandomMomentsLoseNothing) {
  const FolderImage before = LargeFolder();
  FolderImage complete;
  std::chrono::duration<double> run_time{};
  {
    TempFolder bbs("quevis-interrupt");
    PlaceFiles(bbs.path(), before);
    const auto start = std::chrono::steady_clock::now();
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    run_time = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    complete = ReadFolder(bbs.path());
  }
  ASSERT_GT(ChangedRecords(before.at("USERS"), complete.at("USERS")).size(),
            1000u);

  // Moments from the start to a little past the end of a complete run.
  std::mt19937 random(20240601);
  std::uniform_real_distribution<double> moment(0.0, 1.1);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  constexpr int kRuns = 48;
  int stopped_early = 0, partial = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int signal_number = signals[run % 3];
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        run_time * moment(random));
    TempFolder bbs("quevis-interrupt");
    PlaceFiles(bbs.path(), before);
    Child child({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    child.ReadFor(delay);
    child.Signal(signal_number);
    const StoppedRun stopped{child.Wait(), ReadFolder(bbs.path())};
    const FolderImage& after = stopped.after;
    ExpectNothingLost(signal_number,
                      std::string(strsignal(signal_number)) + " after " +
                          std::to_string(delay.count()) + " us",
                      before, complete, stopped);
    stopped_early += after != complete;
    partial += after != complete && after.at("USERS") != before.at("USERS");
  }
  std::printf("%d runs, %d stopped before the end, %d of them mid-pass\n",
              kRuns, stopped_early, partial);
  // Without a stop in the middle of the pass the test proves nothing about
  // a half-done user file.
  EXPECT_GE(partial, 1) << "no run was stopped in the middle of its pass";
}

#else
// Under the sanitizers a run is many times slower and its moments spread
// unevenly, so random moments would mostly miss the pass: the fault shim
// stops the run just before a chosen call instead (the first, middle and
// last of each kind that matters), the signal is sent, and the run goes on.
TEST(InterruptTest, StopsAtEachPointLoseNothing) {
  const FolderImage before = LargeFolder();
  FolderImage complete;
  std::map<std::string, long> counts;
  {
    TempFolder bbs("quevis-interrupt");
    TempFolder notes("quevis-interrupt-counts");
    PlaceFiles(bbs.path(), before);
    // -q: a stopped run's lines never fill the pipe that the test does not
    // read while it waits for the stop.
    RunResult result =
        RunProgram({QUEVIS_BINARY, "-q"}, bbs.path(),
                   {ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs.path(),
                    "QUEVIS_FAULT_COUNTS=" + notes / "counts", "TERM=dumb"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    complete = ReadFolder(bbs.path());
    std::istringstream lines(ReadFileBytes(notes / "counts"));
    std::string kind;
    long count;
    while (lines >> kind >> count) counts[kind] = count;
  }
  ASSERT_GT(ChangedRecords(before.at("USERS"), complete.at("USERS")).size(),
            1000u);

  // The backup's clone or copy, the reads of the pass, and each sync and
  // link of the backup and the bulletins; a kind this file system does not
  // use (a clone on tmpfs, a copy where the clone works) has no point.
  std::vector<std::pair<std::string, long> > points;
  for (const char* kind : {"clone", "copy", "pread", "fsync", "link"}) {
    const long count = counts[kind];
    for (long nth : {1L, (count + 1) / 2, count}) {
      const std::pair<std::string, long> point(kind, nth);
      if (count > 0 && (points.empty() || points.back() != point)) {
        points.push_back(point);
      }
    }
  }
  ASSERT_GE(counts["pread"], 3) << "the pass should read several blocks";
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int partial = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& [kind, nth] = points[i];
    const int signal_number = signals[i % 3];
    const std::string label = std::string(strsignal(signal_number)) +
                              " before " + kind + " " + std::to_string(nth);
    TempFolder bbs("quevis-interrupt");
    PlaceFiles(bbs.path(), before);
    Child child(
        {QUEVIS_BINARY, "-q"}, bbs.path(),
        {ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs.path(),
         "QUEVIS_FAULT_CALL=" + kind, "QUEVIS_FAULT_NTH=" + std::to_string(nth),
         "QUEVIS_FAULT_ERRNO=stop", "TERM=dumb"});
    EXPECT_TRUE(WaitUntilStopped(child.pid(), std::chrono::seconds(30)))
        << label << ": the run never reached the point";
    child.Signal(signal_number);
    child.Signal(SIGCONT);
    const StoppedRun stopped{child.Wait(), ReadFolder(bbs.path())};
    ExpectNothingLost(signal_number, label, before, complete, stopped);
    partial += stopped.after != complete &&
               stopped.after.at("USERS") != before.at("USERS");
  }
  EXPECT_GE(partial, 1) << "no run was stopped in the middle of its pass";
}
#endif

// A few stops of a run that shows its screen, at random moments of the
// pass: the files as above, and the terminal given back each time.
TEST(InterruptTest, TerminalIsRestoredAfterEachStop) {
  const FolderImage before = LargeFolder();
  test::PtyOptions options;
  options.argv = {QUEVIS_BINARY};
  FolderImage complete;
  std::chrono::duration<double> run_time{};
  {
    TempFolder bbs("quevis-interrupt");
    PlaceFiles(bbs.path(), before);
    options.working_directory = bbs.path();
    test::PtySession session(options);
    const auto start = std::chrono::steady_clock::now();
    session.Start();
    ASSERT_TRUE(session.WaitForExit(std::chrono::seconds(60)));
    run_time = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(session.Exited() && session.ExitCode() == 0)
        << session.ScreenText();
    EXPECT_EQ(session.TerminalProblems(), "");
    complete = ReadFolder(bbs.path());
  }

  std::mt19937 random(77);
  std::uniform_real_distribution<double> moment(0.0, 1.0);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  constexpr int kRuns = 6;
  for (int run = 0; run < kRuns; ++run) {
    const int signal_number = signals[run % 3];
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        run_time * moment(random));
    TempFolder bbs("quevis-interrupt");
    PlaceFiles(bbs.path(), before);
    options.working_directory = bbs.path();
    test::PtySession session(options);
    session.Start();
    // Reads what the run draws until the moment comes.
    session.WaitFor([](const test::PtySession&) { return false; }, delay);
    session.SendSignal(signal_number);
    ASSERT_TRUE(session.WaitForExit(std::chrono::seconds(60)));
    const std::string label = std::string(strsignal(signal_number)) +
                              " after " + std::to_string(delay.count()) + " ms";
    RunResult result;
    result.exited = session.Exited();
    result.exit_code = result.exited ? session.ExitCode() : -1;
    result.signal = session.Signaled() ? session.TerminatingSignal() : 0;
    const FolderImage after = ReadFolder(bbs.path());
    EXPECT_EQ(StateProblems(before, complete, after), "") << label;
    EXPECT_EQ(StatusProblems(signal_number, result, after == before,
                             after == complete),
              "")
        << label << "\n"
        << result.Describe();
    EXPECT_EQ(session.TerminalProblems(), "") << label;
  }
}

// Standard output a pipe nobody reads, full: SIGTERM still ends the run
// (the blocked write is given up), and its lock goes with it, so the next
// run is not refused.
TEST(InterruptTest, AStopEndsARunWhoseOutputNobodyReads) {
  TempFolder bbs("quevis-unread");
  PlaceFiles(bbs.path(), DemoBbsFolder(3000, 5));
  const std::string fifo = bbs / "out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open and never read.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Child run({"/bin/sh", "-c", std::string("exec ") + QUEVIS_BINARY + " > out"},
            bbs.path(), {"TERM=dumb"});
  // Long enough for its change lines to fill the pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  const RunResult result = run.Wait(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGTERM) << result.Describe();
  close(reader);
  const RunResult next =
      RunProgram({QUEVIS_BINARY, "-q"}, bbs.path(), {"TERM=dumb"});
  EXPECT_EQ(next.exit_code, 0) << next.Describe();
}

}  // namespace
}  // namespace quevis::test
