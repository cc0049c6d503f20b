/*
 * Helpers for tests that run programs and judge the files those leave behind. A Child forks and
 * executes a program with its output on pipes, Pump gathers that output, and Wait turns it with
 * the exit status into a RunResult; RunProgram and BbsFolder build on that. RunInChildProcess
 * instead runs test code in a fork, carrying its failures back as printed text and an exit code.
 * For root, the unprivileged variants drop to a fixed user, and files of the build are first
 * copied to where that user can reach them. The folder helpers create, read and compare whole
 * folders as FolderImage values, and most trouble is reported as a test failure or an exception.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "text/errors.h"
#include "tools/user_file_builder.h"

extern "C" char** environ;

namespace quevis::test {
namespace {

namespace fs = std::filesystem;

bool CurrentTestFailed() { return ::testing::Test::HasFailure(); }

// Owner permissions added on folder and every folder below it, so that
// nothing a test locked stops the clean-up.
void OpenUp(const fs::path& folder) {
  std::error_code ignored;
  // The rights come before the listing, because a folder without owner read and search permission
  // can't be walked or emptied. Errors are dropped: a folder that still can't be opened gives an
  // end iterator and is passed over.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator entry(folder, ignored), end; entry != end;
       entry.increment(ignored)) {
    // is_directory follows symbolic links, so the second test keeps the walk from changing
    // permissions outside the folder or going round a loop.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      OpenUp(entry->path());
    }
  }
}

// An extra entry replaces the inherited variable of the same name. One without '=' only removes
// it: with extra {"TERM", "PATH=/x"}, the inherited TERM and PATH are both left out and just
// PATH=/x is added.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::string>& extra) {
  auto name_of = [](const std::string& entry) {
    return entry.substr(0, entry.find('='));
  };
  std::set<std::string> replaced;
  for (const auto& entry : extra) replaced.insert(name_of(entry));
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    if (!replaced.count(name_of(text))) merged.push_back(text);
  }
  for (const auto& entry : extra) {
    if (entry.find('=') != std::string::npos) merged.push_back(entry);
  }
  return merged;
}

// What a test makes goes under TMPDIR; when the runner set none, on the
// tmpfs at /dev/shm where there is one, since most of a run's time on a disk
// is its syncs. Set before any test, so the programs the tests start (and
// their scratch files) use it too.
bool ChooseTemporaryFolder() {
  const char* chosen = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. False means that the environment was left as it was.
  if (chosen != nullptr && *chosen != '\0') return false;
  struct statfs shm;
  // The file system type is checked because /dev/shm may exist as an ordinary folder on a disk,
  // which would save no time.
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
      access("/dev/shm", W_OK | X_OK) != 0) {
    return false;
  }
  return setenv("TMPDIR", "/dev/shm", 1) == 0;
}

[[maybe_unused]] const bool kOnTmpfs = ChooseTemporaryFolder();

// The copies ReachableByUnprivilegedUser made, by the path copied, in one
// folder a process that is open to every user and removed when the process
// that made it ends (not a forked child of it).
struct ReachableCopies {
  // Taken when the object is first built, so a forked child that inherits the object sees a
  // different process number in the destructor and leaves the parent's files alone.
  const pid_t maker = getpid();
  std::string folder;
  std::map<std::string, std::string> copies;

  ~ReachableCopies() {
    if (folder.empty() || getpid() != maker) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

ReachableCopies& TheReachableCopies() {
  static ReachableCopies copies;
  return copies;
}

// An argument or LD_PRELOAD list with each file of this build replaced by
// its reachable copy; system paths stay as they are.
std::string WithReachableFiles(const std::string& list) {
  std::string mapped;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(':', start);
    // For the last part end is npos, and the oversized length is cut by substr to what remains.
    const std::string part = list.substr(start, end - start);
    // The start test keeps an empty first part: for ":/lib/x.so" nothing has been mapped when the
    // second part begins, yet its colon must still be written.
    if (!mapped.empty() || start > 0) mapped += ':';
    mapped += part.starts_with(QUEVIS_BUILD_DIR) ||
                      part.starts_with(QUEVIS_SOURCE_DIR)
                  ? ReachableByUnprivilegedUser(part)
                  : part;
    if (end == std::string::npos) return mapped;
    start = end + 1;
  }
}

void CloseBoth(int pipe_ends[2]) {
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// Makes one read for each poll, so neither pipe can starve the other. A hang-up doesn't mean the
// pipe is empty: reading goes on in later rounds until read returns 0. Then fd becomes -1, which
// Pump takes as ended and poll ignores. An interrupted read leaves fd open for the next round.
void Drain(const pollfd& polled, int& fd, std::string& into) {
  if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

// The steps of starting a child, as the child reports a failed one.
enum StartStep { kOpenNull, kRedirect, kEnterFolder, kDropPrivileges, kExec };
const char* StepName(int step) {
  switch (step) {
    case kOpenNull:
      return "open /dev/null";
    case kRedirect:
      return "dup2";
    case kEnterFolder:
      return "chdir";
    case kDropPrivileges:
      return "dropping privileges";
    default:
      return "exec";
  }
}

}  // namespace

TempFolder::TempFolder(std::string_view stem) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X characters in pattern itself, so pattern is the real
  // path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "mkdtemp " + pattern);
  }
  // Links in the temporary path are resolved, so that path_ compares equal to a path a program has
  // resolved itself.
  path_ = fs::canonical(pattern).string();
}

TempFolder::~TempFolder() {
  if (CurrentTestFailed()) {
    std::fprintf(stderr, "kept for inspection: %s\n", path_.c_str());
    return;
  }
  OpenUp(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The builder's whole-file routines, with the failure's path and errno text
// in what a test reports.
std::string ReadFileBytes(const std::string& path) {
  try {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    // RunTimeError is turned into a standard exception, whose what() a test runner can print.
    return std::string(bytes.begin(), bytes.end());
  } catch (const RunTimeError& error) {
    throw std::runtime_error("reading: " + error.detail());
  }
}

void WriteFileBytes(const std::string& path, std::string_view bytes,
                    mode_t mode) {
  try {
    WriteWholeFile(
        path,
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        mode);
  } catch (const RunTimeError& error) {
    throw std::runtime_error("writing: " + error.detail());
  }
}

// lstat looks at the name itself, so a dangling symbolic link exists. Every failure of the call
// gives false, not just a missing name.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void PlaceFiles(const std::string& folder, const FolderImage& files) {
  for (const auto& [name, bytes] : files) {
    WriteFileBytes(folder + "/" + name, bytes);
  }
}

std::string JournalWithoutTimes(const std::string& journal) {
  // The zone must be Z or a sign with four digits: a time ending in +0200 is replaced, while one
  // ending in +02:00 or carrying fractions of a second stays as it is.
  static const std::regex time(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[-+][0-9]{4})");
  return std::regex_replace(journal, time, "TIME");
}

FolderImage ReadFolder(const std::string& folder) {
  FolderImage files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // An entry that isn't a regular file is kept with empty contents, so a stray subfolder still
    // shows up when names are compared.
    files[name] =
        entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : "";
    // Journals lose their times here, so that images of two runs can be compared byte for byte.
    if (name.ends_with(".quevis-journal")) {
      files[name] = JournalWithoutTimes(files[name]);
    }
  }
  return files;
}

std::string NamesOf(const FolderImage& files) {
  std::string text;
  for (const auto& entry : files) {
    text += (text.empty() ? "" : " ") + entry.first;
  }
  return text;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string ConfigurationText(const std::string& users_path,
                              const std::string& bulletin_path,
                              const std::string& threshold,
                              const std::string& ratio,
                              const std::string& levels) {
  return users_path + "\r\n" + bulletin_path + "\r\n" + threshold + "\r\n" +
         ratio + "\r\n" + levels + "\r\n";
}

FolderImage DemoBbsFolder(size_t users, uint64_t seed) {
  auto as_text = [](const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  return {
      {"QUEVIS.CFG", DemoConfigurationText()},
      {"USERS", as_text(BuildUserFileImage(GenerateDemoUsers(users, seed)))},
      {"USERS.BAK",
       as_text(BuildUserFileImage(GenerateDemoUsers(3, seed + 1)))},
      {"BLT3", "an older plain bulletin\r\n"},
      {"BLT3G", "an older colour bulletin\r\n"},
  };
}

// Returns an empty string when each record matches either before or after in full, in whatever
// mixture: record 0 new and record 1 old is accepted, as a stopped pass may leave it. A record
// that is half old and half new is reported by its number, counted from 0. The after image should
// be no shorter than before, since compare throws when a position lies past its end.
std::string RecordsOldOrNew(const std::string& before, const std::string& after,
                            const std::string& actual) {
  if (actual.size() != before.size()) {
    return "size " + std::to_string(actual.size()) + " instead of " +
           std::to_string(before.size());
  }
  for (size_t at = 0; at < actual.size(); at += kRecordSize) {
    // A trailing piece shorter than a record is compared at its own length.
    const size_t length = std::min(kRecordSize, actual.size() - at);
    if (actual.compare(at, length, before, at, length) != 0 &&
        actual.compare(at, length, after, at, length) != 0) {
      return "record " + std::to_string(at / kRecordSize) +
             " is neither the old nor the new one";
    }
  }
  return {};
}

// Checks that a folder is in a state a pass could leave if stopped at some moment. The order it
// enforces is backup first, then user records, then bulletins. The result is empty when all is
// well, otherwise the first problem found. The images must hold the files looked up here, as at()
// throws for a missing name.
std::string PassStateProblems(const FolderImage& before,
                              const FolderImage& complete,
                              const FolderImage& after) {
  // The run's journal is the one file it may add.
  FolderImage after_files = after;
  if (!before.contains("USERS.quevis-journal")) {
    after_files.erase("USERS.quevis-journal");
  }
  if (NamesOf(after_files) != NamesOf(before)) {
    return "the folder holds " + NamesOf(after);
  }
  const std::string& users = after.at("USERS");
  if (std::string problem =
          RecordsOldOrNew(before.at("USERS"), complete.at("USERS"), users);
      !problem.empty()) {
    return "USERS: " + problem;
  }
  const std::string& backup = after.at("USERS.BAK");
  // A finished new backup is a copy of USERS as it stood before the pass, not of the updated
  // records.
  const bool new_backup = backup == before.at("USERS");
  if (!new_backup && backup != before.at("USERS.BAK")) {
    return "USERS.BAK is neither the old backup nor a whole new one";
  }
  // With one record changed, USERS.BAK must already equal the old USERS; with none changed, the
  // old backup is still acceptable.
  if (users != before.at("USERS") && !new_backup) {
    return "a record was written before the backup was complete";
  }
  for (const char* bulletin : {"BLT3", "BLT3G"}) {
    const std::string& bytes = after.at(bulletin);
    if (bytes == before.at(bulletin)) continue;
    if (bytes != complete.at(bulletin)) {
      return std::string(bulletin) +
             " is neither the old nor the whole new one";
    }
    // One new bulletin is enough to require that all records are new. With 9 of 10 changed records
    // written, both bulletins must still be the old ones.
    if (users != complete.at("USERS")) {
      return std::string(bulletin) + " was written before the pass ended";
    }
  }
  return {};
}

std::string RunResult::Describe() const {
  std::ostringstream text;
  if (exited) {
    text << "exit " << exit_code;
  } else if (signal != 0) {
    text << "signal " << signal;
  } else {
    text << "not run";
  }
  text << "\n--- stdout:\n" << out << "\n--- stderr:\n" << err;
  return text.str();
}

// Failure to start is recorded as a test failure and in err_, not thrown. The constructor returns
// only when the program has been executed or a step has failed, so a signal sent afterwards meets
// the program and not the forked copy of the test.
Child::Child(const std::vector<std::string>& argv, const std::string& folder,
             const std::vector<std::string>& extra_env, Privileges privileges) {
  const std::string program = argv.empty() ? "" : argv[0];
  auto cannot_start = [&](const char* step, int error) {
    ADD_FAILURE() << "cannot start " << program << ": " << step << ": "
                  << std::strerror(error);
    err_ = std::string("cannot start: ") + step + ": " + std::strerror(error);
  };
  if (argv.empty()) {
    cannot_start("exec", EINVAL);
    return;
  }
  // Close-on-exec keeps the pipe ends out of the started program and of other children; a stray
  // write end held elsewhere would keep a reader from seeing the end. The copies dup2 makes on 1
  // and 2 don't carry the flag, so they survive.
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    cannot_start("pipe2", errno);
    return;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    cannot_start("pipe2", errno);
    CloseBoth(out_pipe);
    return;
  }
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    cannot_start("pipe2", errno);
    CloseBoth(out_pipe);
    CloseBoth(err_pipe);
    return;
  }
  // Everything the child needs is built before the fork.
  const bool drop = privileges == Privileges::kUnprivileged;
  std::vector<std::string> environment = MergedEnvironment(extra_env);
  std::vector<std::string> arguments = argv;
  // Only a root process maps the paths, and it must do so before the fork, since copying files
  // isn't possible under the child's restrictions. Just the program and LD_PRELOAD are mapped; the
  // other arguments pass unchanged.
  if (drop && geteuid() == 0) {
    // The build folder may be closed to the unprivileged user.
    arguments[0] = WithReachableFiles(arguments[0]);
    for (std::string& entry : environment) {
      if (entry.starts_with("LD_PRELOAD=")) {
        // 11 is the length of "LD_PRELOAD=", so just the list after it is mapped.
        entry = "LD_PRELOAD=" + WithReachableFiles(entry.substr(11));
      }
    }
  }
  // The pointers refer to the strings' own buffers, so environment and arguments mustn't change
  // between here and execve. Both arrays need the closing null pointer.
  std::vector<char*> env_pointers, arg_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  for (auto& argument : arguments) arg_pointers.push_back(argument.data());
  arg_pointers.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    cannot_start("fork", errno);
    CloseBoth(out_pipe);
    CloseBoth(err_pipe);
    CloseBoth(report_pipe);
    return;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here; a failed step is reported
    // through report_pipe, which exec closes when it succeeds.
    auto fail = [&](int step, int error) {
      // The report is two ints, small enough for a pipe to take in one piece. _exit then ends the
      // child without flushing stdio buffers or running destructors inherited from the test.
      const int report[2] = {step, error};
      ssize_t ignored = write(report_pipe[1], report, sizeof report);
      (void)ignored;
      _exit(127);
    };
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0) fail(kOpenNull, errno);
    if (dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0) {
      fail(kRedirect, errno);
    }
    // The folder is entered before privileges are dropped, so the unprivileged user needn't be
    // able to reach it by path.
    if (chdir(folder.c_str()) != 0) fail(kEnterFolder, errno);
    if (drop) {
      if (const int error = DropPrivileges(); error != 0) {
        fail(kDropPrivileges, error);
      }
    }
    // execve doesn't search PATH, and a relative program path is resolved from the folder just
    // entered. It returns only on failure.
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    fail(kExec, errno);
  }
  pid_ = pid;
  // The parent's write ends must go, or the pipes would never end after the child exits and Pump
  // would run to its deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  int report[2] = {0, 0};
  ssize_t got;
  // Blocks until the child reports or its exec closes the last write end. A result of 0 means the
  // program started; a full report holds the step and the errno value.
  while ((got = read(report_pipe[0], report, sizeof report)) < 0 &&
         errno == EINTR) {
  }
  close(report_pipe[0]);
  if (got > 0) {
    cannot_start(StepName(report[0]), report[1]);
    // The forked child still exists and has to be reaped, so pid_ stays set; this flag makes Wait
    // disregard its exit code of 127.
    start_failed_ = true;
  }
}

Child::~Child() {
  // A child nobody waited for is killed and reaped here, so that it neither outlives the test nor
  // stays a zombie.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Child::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

// Returns early if both pipes end. What was read stays in out_ and err_ for a later Wait, and the
// child isn't killed.
void Child::ReadFor(std::chrono::microseconds duration) {
  if (pid_ > 0) Pump(std::chrono::steady_clock::now() + duration, false);
}

RunResult Child::Wait(std::chrono::seconds guard) {
  RunResult result;
  if (pid_ <= 0 || reaped_) {
    result.err = err_;
    return result;
  }
  // Output is read before reaping, because a child blocked on a full pipe can't exit.
  Pump(std::chrono::steady_clock::now() + guard, true);
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // Linux gives ru_maxrss in kilobytes.
  result.peak_resident_kb = usage.ru_maxrss;
  result.out = std::move(out_);
  result.err = std::move(err_);
  if (start_failed_) return result;  // neither an exit nor a signal
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Until both pipes end, or until the deadline: then the child is killed
// when kill_at_deadline is set, else reading stops.
void Child::Pump(std::chrono::steady_clock::time_point deadline,
                 bool kill_at_deadline) {
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (!kill_at_deadline) return;
      ADD_FAILURE() << "child " << pid_
                    << " still running at its guard; killed";
      kill(pid_, SIGKILL);
      // After the kill, the pipes get five more seconds to deliver what is left and end.
      deadline = now + std::chrono::seconds(5);
    }
    // The cap lets the deadline be checked at least about every 200 ms and keeps the value valid
    // as nanoseconds, which must stay below one second: with 3 s left the wait is 200,000,000 ns.
    const auto left = std::min<std::chrono::nanoseconds>(
        deadline - now, std::chrono::milliseconds(200));
    const timespec timeout = {0, static_cast<long>(left.count())};
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // A timeout or an interrupted call goes back to the deadline check without touching the pipes.
    if (ppoll(fds, 2, &timeout, nullptr) <= 0) continue;
    Drain(fds[0], out_fd_, out_);
    Drain(fds[1], err_fd_, err_);
  }
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& folder,
                     const std::vector<std::string>& extra_env,
                     Privileges privileges, std::chrono::seconds guard) {
  Child child(argv, folder, extra_env, privileges);
  return child.Wait(guard);
}

// Returns 0 or an errno value. A process that isn't root keeps its user and still counts as a
// success. Groups go first and the user last, because the right to change groups is lost with the
// root user. Setting the real, effective and saved ids leaves no way back, so this belongs in a
// forked child.
int DropPrivileges() {
  if (geteuid() != 0) return 0;
  if (setgroups(0, nullptr) != 0 ||
      setresgid(kUnprivilegedGroup, kUnprivilegedGroup, kUnprivilegedGroup) !=
          0 ||
      setresuid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) != 0) {
    return errno;
  }
  return 0;
}

void GiveToUnprivilegedUser(const std::string& path) {
  if (geteuid() != 0) return;
  // lchown changes a symbolic link itself, not its target. A failed assertion leaves the function
  // at once, with the remaining entries still unchanged.
  ASSERT_EQ(lchown(path.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0)
      << path << ": " << std::strerror(errno);
  // symlink_status keeps a link to a folder from being entered, which would give away files
  // outside path.
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(
        lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0)
        << entry.path() << ": " << std::strerror(errno);
  }
}

void RunAsUnprivilegedUser(const std::function<void()>& body) {
  RunInChildProcess(body, Privileges::kUnprivileged);
}

// The body works on a copy of the test's memory, so values it sets are lost to the caller; only
// files, printed text and the exit code come back. The child exits with 0 for success, 1 for
// failures in the body and 2 when privileges couldn't be dropped.
void RunInChildProcess(const std::function<void()>& body, Privileges privileges,
                       std::chrono::seconds guard) {
  // Text still buffered at the fork would be in both processes and be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (child == 0) {
    const int error =
        privileges == Privileges::kUnprivileged ? DropPrivileges() : 0;
    if (error != 0) {
      std::fprintf(stderr, "cannot drop privileges: %s\n",
                   std::strerror(error));
      std::fflush(stderr);
      _exit(2);
    }
    // The child's failures are caught here and printed, since the runner
    // that counts them is the parent's.
    ::testing::TestPartResultArray parts;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::
              INTERCEPT_ONLY_CURRENT_THREAD,
          &parts);
      // An exception must not leave this block, or it would unwind into the child's copy of the
      // test runner. As a failure added here, it is collected in parts with the others.
      try {
        body();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "exception in the child: " << error.what();
      } catch (...) {
        ADD_FAILURE() << "exception in the child";
      }
    }
    bool failed = false;
    for (int i = 0; i < parts.size(); ++i) {
      const ::testing::TestPartResult& part = parts.GetTestPartResult(i);
      if (!part.failed()) continue;
      failed = true;
      std::fprintf(stdout, "%s:%d: Failure in a child\n%s\n",
                   part.file_name() ? part.file_name() : "unknown file",
                   part.line_number(), part.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit keeps the child from running exit handlers and static destructors that belong to the
    // parent.
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  bool killed = false;
  for (;;) {
    // Polls while the guard is running; once the child is killed, the call may block, since the
    // end is certain to come.
    const pid_t done = waitpid(child, &status, killed ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return;
    }
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the part run in a child was still running after "
                    << guard.count() << " s; killed";
      kill(child, SIGKILL);
      killed = true;
      continue;
    }
    const timespec pause = {0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  // The guard's failure is already recorded, so the signal that followed from it isn't reported as
  // a second one.
  if (killed) return;
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the part run in a child ended by signal "
                  << WTERMSIG(status);
  } else if (WEXITSTATUS(status) == 2) {
    ADD_FAILURE() << "could not drop privileges (see above)";
  } else if (WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the part run in a child failed (above)";
  }
}

// Copies each path once and returns the same copy for later calls, so a change to the source after
// the first call isn't seen. Root is needed for a copy: after DropPrivileges the path comes back
// as given, so callers ask before dropping.
std::string ReachableByUnprivilegedUser(const std::string& path) {
  if (geteuid() != 0) return path;
  ReachableCopies& reachable = TheReachableCopies();
  if (reachable.folder.empty()) {
    std::string pattern =
        (fs::temp_directory_path() / "quevis-reachable-XXXXXX").string();
    // mkdtemp makes the folder for its owner alone; 0755 lets other users enter and read it.
    if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755)) {
      throw std::system_error(errno, std::generic_category(),
                              "mkdtemp " + pattern);
    }
    reachable.folder = pattern;
  }
  auto [copy, added] = reachable.copies.try_emplace(path);
  if (added) {
    // The new entry is already counted in size(), so the first copy of a file "tool" is "1-tool".
    // The number keeps files of the same name from different folders apart.
    copy->second = reachable.folder + "/" +
                   std::to_string(reachable.copies.size()) + "-" +
                   fs::path(path).filename().string();
    fs::copy_file(path, copy->second);
    fs::permissions(copy->second, fs::perms(0755));
  }
  return copy->second;
}

BbsFolder::BbsFolder(std::string_view stem)
    : stem_(stem), folder_(std::make_unique<TempFolder>(stem)) {}

RunResult BbsFolder::Quevis(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& extra_env) const {
  std::vector<std::string> argv = {QUEVIS_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // "TERM" without '=' takes the variable out, and PATH replaces the inherited one, so a run
  // doesn't depend on the tester's terminal or search path. The caller's settings follow these.
  std::vector<std::string> env = {"TERM", "PATH=" + Path("nowhere")};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return RunProgram(argv, path(), env);
}

// The new folder is made before the old one is destroyed, so the two never share a path. In a test
// that has already failed, the old folder is kept.
void BbsFolder::StartAfresh() { folder_ = std::make_unique<TempFolder>(stem_); }

// Gives the file system type as a decimal number, 61267 for ext4. The choice goes with
// StoreCallKind: ext4 with "mmap", FUSE with "pwrite", and the two must be changed together.
std::string StoreRoadSetting(StoreRoad road) {
  const long type =
      road == StoreRoad::kSharedMapping ? EXT4_SUPER_MAGIC : FUSE_SUPER_MAGIC;
  return "QUEVIS_FAULT_FS_TYPE=" + std::to_string(type);
}

std::vector<std::string> CallLogSettings(const std::string& folder,
                                         const std::string& log,
                                         StoreRoad road) {
  return {ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder,
          "QUEVIS_FAULT_LOG=" + log, "QUEVIS_FAULT_LOG_WRITES=1",
          StoreRoadSetting(road)};
}

const char* StoreCallKind(StoreRoad road) {
  return road == StoreRoad::kSharedMapping ? "mmap" : "pwrite";
}

std::string ShimPreload() {
  std::string preload;
#ifdef QUEVIS_ASAN_RUNTIME
  // The AddressSanitizer runtime has to be loaded ahead of other libraries, so it stands before
  // the shim in the list.
  preload = std::string(QUEVIS_ASAN_RUNTIME) + ":";
#endif
  return "LD_PRELOAD=" + preload + QUEVIS_FAULT_SHIM;
}

// Polls about once a millisecond and returns false when the guard runs out. The process must not
// have been reaped yet: ReadFileBytes throws if its entry in /proc is gone.
bool WaitUntilStopped(pid_t pid, std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat =
        ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and ')', so the last ')' is the one that ends
    // it. In "812 (a) b) T 1" the state letter T stands two characters after that.
    const size_t after_name = stat.rfind(')');
    if (after_name != std::string::npos && after_name + 2 < stat.size() &&
        stat[after_name + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace quevis::test
