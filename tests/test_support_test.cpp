// The test support must fail loudly: a child that never ran is no clean
// exit, and a failure inside a forked part reaches the test.
#include "tests/test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace quevis::test {
namespace {

// Each case breaks one step of the start: making the pipes, the exec, or entering the folder. The
// reason must turn up twice, in the test failure that gtest intercepts and in the result's err,
// and the result must read neither as an exit nor as a signal.
TEST(ChildTest, AChildThatCannotStartFailsTheTestWithTheReason) {
  TempFolder empty("quevis-child");
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string folder;
    rlim_t file_limit;  // 0: as it is
    const char* reason;
  } cases[] = {
      // Only descriptors 0 to 2: no pipe can be made.
      {"no descriptor left", {"/bin/false"}, "/", 3, "pipe2"},
      {"no such program", {empty / "program"}, "/", 0, "exec"},
      {"no such folder", {"/bin/true"}, empty / "folder", 0, "chdir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result;
    // The result lives outside the lambda so that it can be checked after the expected failure is
    // caught. EXPECT_NONFATAL_FAILURE wants exactly one non-fatal failure, so an ASSERT failing in
    // here fails the test too.
    auto start = [&] {
      rlimit saved{};
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      if (c.file_limit != 0) {
        // Only the soft limit drops; the hard limit stays, because a process without privileges
        // could not raise it again. A limit of 3 allows descriptors 0, 1 and 2 only.
        rlimit low = {c.file_limit, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      }
      Child child(c.argv, c.folder);
      // The limit belongs to the test process itself, so it is put back as soon as the constructor
      // has tried its pipes.
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      result = child.Wait();
    };
    EXPECT_NONFATAL_FAILURE(start(), c.reason);
    EXPECT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status(), -1);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

// A child ended by a signal keeps exit_code at -1: the shell that sends itself TERM gives signal
// 15 and no exit.
TEST(ChildTest, ReportsHowTheChildEndedAndWhatItWrote) {
  TempFolder folder;
  const struct {
    std::vector<std::string> argv;
    bool exited;
    int exit_code;
    int signal;
    std::string out;
    std::string err;
  } cases[] = {
      {{"/bin/false"}, true, 1, 0, "", ""},
      {{"/bin/sh", "-c", "printf 'o'; printf 'e' >&2; exit 7"},
       true,
       7,
       0,
       "o",
       "e"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, false, -1, 15, "", ""},
      // In the folder, standard input empty.
      {{"/bin/sh", "-c", "pwd; cat"}, true, 0, 0, folder.path() + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const RunResult result = RunProgram(c.argv, folder.path());
    EXPECT_EQ(result.exited, c.exited);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(ChildTest, AChildPastItsGuardIsKilledAndFailsTheTest) {
  RunResult result;
  // The sleep of 30 seconds far outlasts the guard of 1, so only the kill can end it in time.
  EXPECT_NONFATAL_FAILURE(
      result = RunProgram({"/bin/sleep", "30"}, "/", {}, Privileges::kKeep,
                          std::chrono::seconds(1)),
      "still running at its guard");
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGKILL);
}

TEST(ChildTest, TheEnvironmentIsTheTestsWithChanges) {
  setenv("QUEVIS_SUPPORT_KEPT", "kept", 1);
  setenv("QUEVIS_SUPPORT_GONE", "gone", 1);
  // The shell's ${NAME-unset} gives "unset" only for a variable that does not exist; one merely
  // emptied would print nothing between the bars.
  const RunResult result =
      RunProgram({"/bin/sh", "-c",
                  "printf '%s|%s|%s' \"$QUEVIS_SUPPORT_KEPT\" "
                  "\"${QUEVIS_SUPPORT_GONE-unset}\" \"$QUEVIS_SUPPORT_NEW\""},
                 "/", {"QUEVIS_SUPPORT_GONE", "QUEVIS_SUPPORT_NEW=new"});
  // Removed before the check, so later tests in this process do not inherit them.
  unsetenv("QUEVIS_SUPPORT_KEPT");
  unsetenv("QUEVIS_SUPPORT_GONE");
  EXPECT_EQ(result.out, "kept|unset|new") << result.Describe();
}

TEST(RunAsUnprivilegedUserTest, PermissionBitsStopTheBodyEvenForRoot) {
  TempFolder folder;
  const std::string locked = folder / "locked";
  WriteFileBytes(locked, "secret", 0600);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // The body's user then owns the file, so the refusal comes from mode 0 and not from another
  // user's ownership.
  GiveToUnprivilegedUser(folder.path());
  RunAsUnprivilegedUser([&] {
    EXPECT_NE(geteuid(), 0u);
    EXPECT_EQ(getgroups(0, nullptr), 0) << "no supplementary groups";
    errno = 0;
    EXPECT_LT(open(locked.c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, EACCES);
  });
}

// Three ways for a body to go wrong: a recorded failure, an exception that escapes, and an abort,
// which is reported as a signal instead.
TEST(RunInChildProcessTest, AFailureInTheChildFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(RunInChildProcess([] { ADD_FAILURE() << "inside"; }),
                          "the part run in a child failed");
  EXPECT_NONFATAL_FAILURE(
      RunInChildProcess([] { throw std::runtime_error("thrown"); }),
      "the part run in a child failed");
  EXPECT_NONFATAL_FAILURE(RunInChildProcess([] { std::abort(); }),
                          "ended by signal");
}

TEST(TempFolderTest, IsMadeUnderTmpdirAndRemovedWhateverItsPermissions) {
  TempFolder base("quevis-base");
  const char* saved = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; after this, saved only tells
  // whether TMPDIR was set.
  const std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", base.path().c_str(), 1);
  std::string made;
  {
    TempFolder folder("quevis-inner");
    made = folder.path();
    // Put back before any ASSERT can leave the test. The folder's removal must then go by its own
    // path, as TMPDIR has changed since.
    if (saved) {
      setenv("TMPDIR", saved_value.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(made.rfind(base.path() + "/quevis-inner-", 0), 0u) << made;
    ASSERT_EQ(mkdir((folder / "locked").c_str(), 0700), 0);
    WriteFileBytes(folder / "locked/file", "bytes");
    // With mode 0 on a folder that is not empty, an ordinary user can neither list nor empty it
    // until its permissions are restored.
    ASSERT_EQ(chmod((folder / "locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(Exists(made));
}

}  // namespace
}  // namespace quevis::test
