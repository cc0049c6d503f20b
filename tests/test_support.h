// What every test shares: a scoped temporary folder, file bytes in and out,
// running a program as a child with its output captured, and running part of
// a test as an unprivileged user. The one in-memory user file is
// MemoryUserFile in tools/user_file_builder.h, beside the record builder.
//
// Every helper here fails the test, with the reason, when it cannot do its
// job: a child that could not be started never reads as a clean exit.
#ifndef QUEVIS_TESTS_TEST_SUPPORT_H_
#define QUEVIS_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "userfile/user_file.h"

namespace quevis::test {

// The user and group a test runs as when it must not be root (nobody and
// nogroup on Debian).
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// A fresh folder under $TMPDIR (or the system's temporary folder), removed
// with its contents when the object goes, whatever permissions a test left
// on it; kept, and its path printed, when the test has failed.
class TempFolder {
 public:
  explicit TempFolder(std::string_view stem = "quevis");
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

// Whole files; a failure throws RunTimeError with the path.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes,
                    mode_t mode = 0644);
bool Exists(const std::string& path);  // lstat: a dangling link exists

// A folder's regular files by name.
using FolderImage = std::map<std::string, std::string>;
void PlaceFiles(const std::string& folder, const FolderImage& files);
// A journal's times read as "TIME", so that the folders of two runs that
// did the same compare equal.
FolderImage ReadFolder(const std::string& folder);
std::string JournalWithoutTimes(const std::string& journal);
std::string NamesOf(const FolderImage& files);  // "A B C"

// A bulletin-board folder as a run finds it: the demo configuration, users
// made-up users after record 0, an older backup with other bytes, and older
// bulletins, so a test can tell every old file from a new one.
FolderImage DemoBbsFolder(size_t users, uint64_t seed);

// A built user file's bytes as a string.
std::string AsText(const std::vector<uint8_t>& bytes);

// A QUEVIS.CFG's bytes: the five lines, each ended by CR LF.
std::string ConfigurationText(const std::string& users_path,
                              const std::string& bulletin_path,
                              const std::string& threshold,
                              const std::string& ratio,
                              const std::string& levels);

// Empty when every 400-byte record of actual is the one in before or the
// one in after (both the same size); else what differs.
std::string RecordsOldOrNew(const std::string& before, const std::string& after,
                            const std::string& actual);

// Empty when a BBS folder (DemoBbsFolder's files) is in a state a run from
// before to complete passes through: the same files, every record old or
// new, the backup old or whole, no record changed before a whole backup
// existed, each bulletin old or whole and written only after the pass.
std::string PassStateProblems(const FolderImage& before,
                              const FolderImage& complete,
                              const FolderImage& after);

// How a child ended, and what it wrote.
struct RunResult {
  bool exited = false;  // ended by exit, with exit_code
  int exit_code = -1;
  int signal = 0;             // the signal that ended it, when not exited
  std::string out;            // standard output
  std::string err;            // standard error
  long peak_resident_kb = 0;  // the child's peak resident memory (ru_maxrss)

  // The exit status, or -1 when a signal ended the child.
  int exit_status() const { return exited ? exit_code : -1; }
  std::string Describe() const;
};

enum class Privileges { kKeep, kUnprivileged };

// A child process with standard input from /dev/null and its standard
// output and error read through pipes. extra_env entries ("NAME=value") are
// added to, or replace, this process's environment; a bare "NAME" removes
// NAME. kUnprivileged runs it as kUnprivilegedUser when the test is root.
// When the child cannot be started (pipe2, fork, chdir or exec fails) the
// test fails with the reason and Wait returns a result that is no exit.
// A child still running after Wait's guard is killed, so a hang fails the
// test rather than the whole suite.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& folder,
        const std::vector<std::string>& extra_env = {},
        Privileges privileges = Privileges::kKeep);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal_number);

  // Reads the pipes for the given time, so the child never waits on a
  // full pipe while the test waits on it.
  void ReadFor(std::chrono::microseconds duration);

  // Reads both pipes to their end and reaps the child.
  RunResult Wait(std::chrono::seconds guard = std::chrono::seconds(60));

 private:
  void Pump(std::chrono::steady_clock::time_point deadline,
            bool kill_at_deadline);

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool start_failed_ = false;  // forked, but chdir or exec failed
  std::string out_;
  std::string err_;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::string& folder,
                     const std::vector<std::string>& extra_env = {},
                     Privileges privileges = Privileges::kKeep,
                     std::chrono::seconds guard = std::chrono::seconds(60));

// A bulletin-board folder for whole runs of the program, as the
// integration suites share it: a scoped folder, the paths in it, and quevis
// run there as a nightly job runs it (no TERM, and PATH naming a folder
// that does not exist, so that only the folder itself is searched for
// QUEVIS.CFG). extra_env is added as RunProgram adds it.
class BbsFolder {
 public:
  explicit BbsFolder(std::string_view stem = "quevis-bbs");

  const std::string& path() const { return folder_->path(); }
  std::string Path(std::string_view name) const { return *folder_ / name; }
  std::string operator/(std::string_view name) const { return Path(name); }
  RunResult Quevis(const std::vector<std::string>& arguments = {},
                   const std::vector<std::string>& extra_env = {}) const;
  // A new, empty folder in place of this one, for the next case of a table.
  void StartAfresh();

 private:
  std::string stem_;
  std::unique_ptr<TempFolder> folder_;
};

// The LD_PRELOAD entry that loads the fault shim (tests/fault_shim.c) into
// a program of this build: under the sanitizer build the shim goes after
// the sanitizer's runtime, which must come first among the preloaded
// libraries.
std::string ShimPreload();

// The shim's setting (QUEVIS_FAULT_FS_TYPE) that makes a run take the store
// road given, whatever file system the test's folder is on: the shim
// answers fstatfs with ext4's type for the shared mapping and FUSE's for
// the write. With the shim preloaded only.
std::string StoreRoadSetting(StoreRoad road);
// The settings of a run whose file-system calls under folder the shim logs,
// writes and maps included, to log, its stores by road.
std::vector<std::string> CallLogSettings(const std::string& folder,
                                         const std::string& log,
                                         StoreRoad road);
// The shim's kind of call each level store of that road goes through: one
// pwrite a store, or one mmap for a block's stores (made just before them).
const char* StoreCallKind(StoreRoad road);

// A copy of the program or library at path that kUnprivilegedUser may run
// or load, for a root test: the build folder may sit in a folder only its
// owner may enter (root's home, a folder made by mktemp -d). Made once a
// process, in a folder of its own under TMPDIR; path itself for any other
// user. Child does this for the program and LD_PRELOAD of a kUnprivileged
// child.
std::string ReachableByUnprivilegedUser(const std::string& path);

// Whether the process has stopped (SIGSTOP, as the shim's "stop" fault
// does), waiting for it until the guard.
bool WaitUntilStopped(pid_t pid, std::chrono::seconds guard);

// Drops to kUnprivilegedUser and kUnprivilegedGroup with no supplementary
// groups when the process is root; nothing otherwise. 0 or errno. Safe
// between fork and exec.
int DropPrivileges();

// Gives path, and everything below it, to kUnprivilegedUser when the test is
// root, so that body (below) may work there.
void GiveToUnprivilegedUser(const std::string& path);

// Runs body in a forked child, as kUnprivilegedUser with kUnprivileged (as
// the test's own user when that is not root), so that a test may change
// what the process is (its limits, its user) without changing the test
// runner. Failures inside body fail the test (they are reported from the
// child); so does a child that cannot be made or cannot drop privileges,
// and one still running after guard, which is killed: a body that would
// block for ever fails the test instead.
void RunInChildProcess(const std::function<void()>& body,
                       Privileges privileges = Privileges::kKeep,
                       std::chrono::seconds guard = std::chrono::seconds(60));

// RunInChildProcess with kUnprivileged: permission bits count even when the
// suite runs as root.
void RunAsUnprivilegedUser(const std::function<void()>& body);

}  // namespace quevis::test

#endif  // QUEVIS_TESTS_TEST_SUPPORT_H_
