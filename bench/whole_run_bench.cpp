// Whole runs of quevis on a generated file of 32767 users, measured in one
// sitting against a synced copy of the same file, so that the figures are
// ratios that hold on a shared, noisy machine.
//
//   whole_run_bench QUEVIS MAKE_DEMO_USERS WORK_FOLDER
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 32767;
constexpr int kRounds = 7;

struct Outcome {
  double seconds = 0;        // start to exit
  double to_bulletin = 0;    // start to the colour bulletin's last change
  long peak_kilobytes = 0;   // the child's maximum resident set
  size_t terminal_bytes = 0; // bytes read from the pseudo-terminal
  int status = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double SecondsSinceEpoch(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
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
            bool with_terminal) {
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (!with_terminal) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    unsetenv("TERM");
  } else {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

Outcome Run(const std::string& folder, const std::vector<std::string>& argv,
            bool with_terminal, const std::string& bulletin) {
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
  if (pid == 0) ExecIn(folder, argv, with_terminal);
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
  outcome.seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: whole_run_bench QUEVIS MAKE_DEMO_USERS WORK");
  const std::string quevis = fs::absolute(argv[1]);
  const std::string make_demo = fs::absolute(argv[2]);
  const fs::path work = fs::absolute(argv[3]);
  const fs::path bbs = work / "bbs";
  fs::create_directories(bbs);

  Outcome made = Run(work, {make_demo, bbs, std::to_string(kUsers), "1"},
                     false, "");
  if (made.status != 0) Fail("make_demo_users failed");
  const fs::path users = bbs / "USERS";
  const fs::path pristine = work / "USERS.pristine";
  CopyFile(users, pristine);
  const std::string bulletin = (bbs / "BLT3G").string();

  std::vector<double> run_seconds, copy_seconds, plain_to_bulletin;
  long peak = 0;
  for (int round = 0; round < kRounds; ++round) {
    CopyFile(pristine, users);
    Outcome run = Run(bbs, {quevis}, false, bulletin);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      Fail("quevis did not complete; status " + std::to_string(run.status));
    }
    run_seconds.push_back(run.seconds);
    plain_to_bulletin.push_back(run.to_bulletin);
    peak = std::max(peak, run.peak_kilobytes);
    Outcome copy = Run(work,
                       {"/usr/bin/dd", "if=" + users.string(),
                        "of=" + (work / "copy").string(), "bs=1M",
                        "conv=fsync", "status=none"},
                       false, "");
    copy_seconds.push_back(copy.seconds);
  }

  // The night after: the same user base once adjusted, where the rules
  // find nothing left to change and only the listing remains.
  const fs::path adjusted = work / "USERS.adjusted";
  CopyFile(pristine, users);
  if (Run(bbs, {quevis}, false, bulletin).status != 0) Fail("quevis failed");
  CopyFile(users, adjusted);
  std::vector<double> steady_seconds, steady_copy_seconds;
  for (int round = 0; round < kRounds; ++round) {
    CopyFile(adjusted, users);
    steady_seconds.push_back(Run(bbs, {quevis}, false, bulletin).seconds);
    steady_copy_seconds.push_back(
        Run(work,
            {"/usr/bin/dd", "if=" + users.string(),
             "of=" + (work / "copy").string(), "bs=1M", "conv=fsync",
             "status=none"},
            false, "")
            .seconds);
  }

  std::vector<double> terminal_to_bulletin;
  size_t terminal_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    CopyFile(pristine, users);
    Outcome run = Run(bbs, {quevis}, true, bulletin);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      Fail("quevis under a terminal did not complete");
    }
    terminal_to_bulletin.push_back(run.to_bulletin);
    terminal_bytes = std::max(terminal_bytes, run.terminal_bytes);
    CopyFile(pristine, users);
    Outcome plain = Run(bbs, {quevis}, false, bulletin);
    plain_to_bulletin.push_back(plain.to_bulletin);
  }

  double run = Median(run_seconds);
  double copy = Median(copy_seconds);
  double with_terminal = Median(terminal_to_bulletin);
  double without_terminal = Median(plain_to_bulletin);
  std::printf("quevis whole-run figures, %d users, medians of %d rounds\n",
              kUsers, kRounds);
  std::printf("  run without a terminal        %8.1f ms\n", run * 1e3);
  std::printf("  synced copy (dd conv=fsync)   %8.1f ms\n", copy * 1e3);
  std::printf("  run / copy                    %8.2f   (goal <= 1.5)\n",
              run / copy);
  std::printf("  the night after, nothing left to change:\n");
  std::printf("    run / copy                  %8.2f\n",
              Median(steady_seconds) / Median(steady_copy_seconds));
  std::printf("  peak memory                   %8.1f MB (goal <= 8)\n",
              peak / 1024.0);
  std::printf("  bytes sent to the terminal    %8.1f KB (goal <= 200)\n",
              terminal_bytes / 1024.0);
  std::printf("  pty / no pty, wipe left out   %8.2f   (goal <= 1.3)\n",
              with_terminal / without_terminal);
  return 0;
}
