// The edges of a run that a nightly job meets: closed or full standard
// descriptors, links and files planted by the board's account, a bulletin
// path that names a file the run keeps, a QUEVIS.CFG that never ends, and
// the dry run's and --check's lists of what would fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/posix_io.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"
#include "userfile/user_file.h"

namespace quevis::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kGuard(30);

// A PATH that leads nowhere: a folder under the test's own that does not
// exist, so that only the current folder holds a QUEVIS.CFG.
std::string PathToNowhere(const std::string& folder) {
  return "PATH=" + folder + "/nowhere";
}

// The board's account: the user the folders in these tests belong to.
constexpr uid_t kBoardUser = kUnprivilegedUser;

RunResult RunQuevisUnder(const std::string& shell_redirections,
                         const std::string& folder,
                         const std::vector<std::string>& arguments = {}) {
  std::string command = "exec \"$0\"";
  for (size_t i = 0; i < arguments.size(); ++i) {
    command += " \"$" + std::to_string(i + 1) + "\"";
  }
  command += " " + shell_redirections;
  std::vector<std::string> argv = {"/bin/sh", "-c", command, QUEVIS_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Child child(argv, folder, {"TERM=dumb", PathToNowhere(folder)});
  return child.Wait(kGuard);
}

// A demo board whose QUEVIS.CFG names bulletin_path for the bulletins.
FolderImage BoardWithBulletinPath(const std::string& bulletin_path,
                                  size_t users, uint64_t seed) {
  FolderImage board = DemoBbsFolder(users, seed);
  board["QUEVIS.CFG"] =
      ConfigurationText("USERS", bulletin_path, "500", "10", "20 30");
  return board;
}

// The user file a run without any fault leaves, for comparison.
std::string FaultFreeUsers(const FolderImage& start) {
  TempFolder folder("quevis-edges");
  PlaceFiles(folder.path(), start);
  RunResult result = RunQuevisUnder("", folder.path());
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
  return ReadFileBytes(folder / "USERS");
}

// A closed descriptor is opened on /dev/null first, so the user file never
// takes number 1 and no output line lands in it.
TEST(RunEdgesTest, ClosedStandardDescriptorsTakeNoFile) {
  const FolderImage start = DemoBbsFolder(200, 3);
  const std::string expected_users = FaultFreeUsers(start);
  ASSERT_NE(expected_users, start.at("USERS"));
  for (const char* closed : {">&-", "<&- >&- 2>&-", "2>&-", "<&-"}) {
    SCOPED_TRACE(closed);
    TempFolder folder("quevis-edges");
    PlaceFiles(folder.path(), start);
    RunResult result = RunQuevisUnder(closed, folder.path());
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    EXPECT_EQ(ReadFileBytes(folder / "USERS"), expected_users);
    EXPECT_EQ(ReadFileBytes(folder / "USERS.BAK"), start.at("USERS"));
    // The run's levels, journalled beside the user file.
    EXPECT_EQ(NamesOf(ReadFolder(folder.path())),
              NamesOf(start) + " USERS.quevis-journal");
  }
}

// Output that never reached standard output fails the run, with a line on
// standard error; the plain bulletin sent there is a bulletin that failed,
// and the colour one is then not put in place.
TEST(RunEdgesTest, AFullStandardOutputFailsTheRun) {
  const struct {
    const char* what;
    std::string bulletin_path;
    std::vector<std::string> arguments;
    int exit_code;
    const char* said;
  } cases[] = {
      {"the log lines",
       "BLT3",
       {},
       101,
       "the bulletins are tonight's; ended by error 101 at WriteOutput "
       "(standard output: No space left"},
      {"the plain bulletin",
       "",
       {},
       101,
       "the bulletins are last night's; ended by error 101 at "
       "WriteBulletins (standard output) (standard output: No space left"},
      {"--help", "BLT3", {"--help"}, 1, "cannot write to standard output"},
      {"--version",
       "BLT3",
       {"--version"},
       1,
       "cannot write to standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    FolderImage start = BoardWithBulletinPath(c.bulletin_path, 200, 4);
    PlaceFiles(folder.path(), start);
    RunResult result = RunQuevisUnder(">/dev/full", folder.path(), c.arguments);
    EXPECT_TRUE(result.exited && result.exit_code == c.exit_code)
        << result.Describe();
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.Describe();
    if (c.bulletin_path.empty()) {
      EXPECT_FALSE(Exists(folder / "G")) << "the colour bulletin was written";
    }
  }
}

// The threshold's error writes its reason where cron mail sees it.
TEST(RunEdgesTest, RunTimeError207IsOnStandardError) {
  TempFolder folder("quevis-edges");
  FolderImage start = DemoBbsFolder(20, 5);
  start["QUEVIS.CFG"] = ConfigurationText("USERS", "BLT3", "3e9", "10", "20");
  PlaceFiles(folder.path(), start);
  RunResult result = RunQuevisUnder(">/dev/null", folder.path());
  EXPECT_TRUE(result.exited && result.exit_code == 207) << result.Describe();
  EXPECT_EQ(result.err,
            "quevis: Runtime error 207 at ReadConfiguration line 3. (the "
            "download threshold on line 3 is outside -2147483647 to "
            "2147483647); the same error as the line on standard output\n");
  EXPECT_EQ(ReadFolder(folder.path()), start);
}

// Only a regular file is read as QUEVIS.CFG. A long one without line ends
// is read to its end (its first line, longer than a line keeps, is
// refused); a stop signal is acted on while it is read.
TEST(RunEdgesTest, QuevisCfgThatNeverEnds) {
  TempFolder folder("quevis-edges");
  const FolderImage start = DemoBbsFolder(20, 6);
  PlaceFiles(folder.path(), start);
  fs::remove(folder / "QUEVIS.CFG");

  fs::create_symlink("/dev/zero", folder / "QUEVIS.CFG");
  RunResult zero = RunQuevisUnder("", folder.path());
  EXPECT_TRUE(zero.exited && zero.exit_code == 1) << zero.Describe();
  EXPECT_NE(zero.err.find("QUEVIS.CFG: a device, not a regular file"),
            std::string::npos)
      << zero.Describe();
  fs::remove(folder / "QUEVIS.CFG");

  WriteFileBytes(folder / "QUEVIS.CFG", std::string(4 << 20, 'x'));
  RunResult long_line = RunQuevisUnder("", folder.path());
  EXPECT_TRUE(long_line.exited && long_line.exit_code == 1)
      << long_line.Describe();
  EXPECT_NE(long_line.err.find("QUEVIS.CFG path too long! (line 1 holds "
                               "4194304 characters"),
            std::string::npos)
      << long_line.Describe();

  // -c naming a device is refused too.
  RunResult named_zero = RunQuevisUnder("", folder.path(), {"-c", "/dev/zero"});
  EXPECT_TRUE(named_zero.exited && named_zero.exit_code == 1)
      << named_zero.Describe();
  EXPECT_NE(named_zero.err.find("/dev/zero: not a regular file or a pipe"),
            std::string::npos)
      << named_zero.Describe();

  // A terabyte of nothing, which no run reads to its end before the signal;
  // and a pipe named with -c whose writer never writes.
  ASSERT_EQ(truncate((folder / "QUEVIS.CFG").c_str(), off_t{1} << 40), 0);
  ASSERT_EQ(mkfifo((folder / "silent.cfg").c_str(), 0600), 0);
  const int silent_writer =
      open((folder / "silent.cfg").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(silent_writer, 0);
  for (const std::string read : {"QUEVIS.CFG", "silent.cfg"}) {
    SCOPED_TRACE(read);
    std::vector<std::string> argv = {QUEVIS_BINARY};
    if (read != "QUEVIS.CFG") argv.insert(argv.end(), {"-c", read});
    Child child(argv, folder.path(),
                {"TERM=dumb", PathToNowhere(folder.path())});
    // Signalled once quevis (not the child before its exec, which holds the
    // test's descriptors) has the file open.
    const std::string proc = "/proc/" + std::to_string(child.pid());
    bool reading = false;
    for (int wait = 0; wait < 2000 && !reading; ++wait) {
      std::error_code ignored;
      const bool exec_done = fs::equivalent(
          fs::read_symlink(proc + "/exe", ignored), QUEVIS_BINARY, ignored);
      for (const auto& fd : fs::directory_iterator(proc + "/fd", ignored)) {
        reading |= exec_done &&
                   fs::read_symlink(fd.path(), ignored).filename() == read;
      }
      if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reading) << "the run never opened " << read;
    child.Signal(SIGTERM);
    RunResult stopped = child.Wait(kGuard);
    EXPECT_TRUE(!stopped.exited && stopped.signal == SIGTERM)
        << stopped.Describe();
    EXPECT_NE(stopped.err.find("stopped by SIGTERM; records already written "
                               "stay written, and quevis --undo sets them "
                               "back\n"),
              std::string::npos)
        << stopped.Describe();
  }
  close(silent_writer);
  fs::remove(folder / "silent.cfg");
  fs::remove(folder / "QUEVIS.CFG");
  FolderImage after = ReadFolder(folder.path());
  FolderImage expected = start;
  expected.erase("QUEVIS.CFG");
  EXPECT_EQ(after, expected);
}

// A test folder that the board's account can reach: board/ is the board's
// folder, which it owns, and private/ is root's alone.
class PlantedLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the attack is on a run as root";
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    fs::create_directory(board());
    ASSERT_EQ(chown(board().c_str(), kBoardUser, kBoardUser), 0);
    fs::create_directory(top_ / "private");
    ASSERT_EQ(chmod((top_ / "private").c_str(), 0700), 0);
    WriteFileBytes(top_ / "private/secret", "root's own bytes\n");
    ASSERT_EQ(chmod((top_ / "private/secret").c_str(), 0600), 0);
  }

  std::string board() const { return top_ / "board"; }

  // The board's account makes the link at name in its folder.
  void Plant(const std::string& name, const std::string& target) {
    RunResult made = RunProgram({"/bin/ln", "-s", target, name}, board(), {},
                                Privileges::kUnprivileged);
    ASSERT_TRUE(made.exited && made.exit_code == 0) << made.Describe();
  }

  TempFolder top_{"quevis-planted"};
};

TEST_F(PlantedLinksTest, RootFollowsNoLinkOfTheBoardsAccount) {
  const std::string secret = top_ / "private/secret";
  const struct {
    const char* what;
    const char* name;
    std::string target;
    int exit_code;
    const char* bulletin_path = "BLT3";
  } cases[] = {
      {"the plain bulletin to a root-only file", "BLT3", secret, 5},
      {"the colour bulletin to a root-only file", "BLT3G", secret, 5},
      {"a dangling bulletin into a root-only folder", "BLT3G",
       top_ / "private/new", 5},
      {"the bulletin to a device", "BLT3", "/dev/null", 5},
      {"the bulletin's folder to a root-only folder", "display",
       top_ / "private", 5, "display/secret"},
      {"QUEVIS.CFG to root's configuration", "QUEVIS.CFG",
       top_ / "private/QUEVIS.CFG", 1},
  };
  WriteFileBytes(top_ / "private/QUEVIS.CFG", DemoConfigurationText());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(board());
    fs::create_directory(board());
    ASSERT_EQ(chown(board().c_str(), kBoardUser, kBoardUser), 0);
    FolderImage start = BoardWithBulletinPath(c.bulletin_path, 50, 8);
    start.erase(c.name);
    PlaceFiles(board(), start);
    Plant(c.name, c.target);

    // Root keeps root only when told to, and only with a configuration in
    // a folder of root's; QUEVIS.CFG itself is found by the search.
    std::vector<std::string> argv = {QUEVIS_BINARY, "--user", "root"};
    if (std::string(c.name) != "QUEVIS.CFG") {
      WriteFileBytes(top_ / "root.cfg", start.at("QUEVIS.CFG"));
      argv.insert(argv.end(), {"-c", top_ / "root.cfg"});
    }
    RunResult result = RunProgram(argv, board(), {"TERM=dumb"});
    EXPECT_TRUE(result.exited && result.exit_code == c.exit_code)
        << result.Describe();
    EXPECT_NE(result.err.find("a symbolic link owned by nobody (uid 65534)"),
              std::string::npos)
        << result.Describe();
    EXPECT_EQ(ReadFileBytes(secret), "root's own bytes\n");
    EXPECT_EQ(NamesOf(ReadFolder(top_ / "private")), "QUEVIS.CFG secret");
    fs::remove(top_ / "root.cfg");
    FolderImage after = ReadFolder(board());
    after.erase(c.name);
    EXPECT_EQ(after, start) << "a file of the board changed";
    EXPECT_EQ(fs::read_symlink(board() + "/" + c.name), c.target);
    EXPECT_TRUE(fs::is_symlink(board() + "/" + c.name));
  }
}

// A bulletin path that names a file the run reads or keeps (the journal
// too) is refused
// before anything changes: by name in the same folder, or by being the same
// file (a hard link).
TEST(RunEdgesTest, ABulletinNeverReplacesTheUserFileItsBackupOrQuevisCfg) {
  const struct {
    const char* what;
    const char* bulletin_path;
    const char* hard_link;  // made to USERS first, when set
    bool without_backup;
    const char* refused;
  } cases[] = {
      {"the user file", "USERS", nullptr, false,
       "USERS: the same file as USERS"},
      {"the user file by another way", "./USERS", nullptr, false,
       "./USERS: the same file as USERS"},
      {"a hard link to the user file", "BLT3", "BLT3", false,
       "BLT3: the same file as USERS"},
      {"the backup", "USERS.BAK", nullptr, false,
       "USERS.BAK: the same file as USERS.BAK"},
      {"the backup before there is one", "USERS.BAK", nullptr, true,
       "USERS.BAK: the same file as USERS.BAK"},
      {"QUEVIS.CFG as the colour bulletin", "QUEVIS.CF", nullptr, false,
       "QUEVIS.CFG: the same file as QUEVIS.CFG"},
      {"the journal", "USERS.quevis-journal", nullptr, false,
       "USERS.quevis-journal: the same file as USERS.quevis-journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    FolderImage start = BoardWithBulletinPath(c.bulletin_path, 50, 9);
    if (c.without_backup) start.erase("USERS.BAK");
    PlaceFiles(folder.path(), start);
    if (c.hard_link != nullptr) {
      fs::remove(folder / c.hard_link);
      fs::create_hard_link(folder / "USERS", folder / c.hard_link);
    }
    const FolderImage before = ReadFolder(folder.path());
    RunResult result = RunQuevisUnder("", folder.path());
    EXPECT_TRUE(result.exited && result.exit_code == 5) << result.Describe();
    EXPECT_NE(result.err.find(c.refused), std::string::npos)
        << result.Describe();
    EXPECT_EQ(ReadFolder(folder.path()), before);
  }
}

// The run's own files, each a file of its own: a link (symbolic or hard)
// at the journal's name to the user file, its backup, QUEVIS.CFG or a
// bulletin is refused by the run, with a trim due, before anything is
// written, and --check and the dry run say the journal is not usable.
TEST(RunEdgesTest, ALinkAtTheJournalsNameToAnotherOfTheRunsFilesIsRefused) {
  const char* const targets[] = {"USERS", "USERS.BAK", "QUEVIS.CFG", "BLT3"};
  for (const bool symbolic : {true, false}) {
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(symbolic ? "a symbolic" : "a hard") +
                   " link to " + target);
      TempFolder folder("quevis-edges");
      PlaceFiles(folder.path(), DemoBbsFolder(50, 9));
      const std::string journal = folder / "USERS.quevis-journal";
      if (symbolic) {
        fs::create_symlink(target, journal);
      } else {
        fs::create_hard_link(folder / target, journal);
      }
      const FolderImage before = ReadFolder(folder.path());
      const std::string refused = std::string(": the same file as ");

      RunResult check = RunQuevisUnder("", folder.path(), {"--check"});
      EXPECT_EQ(check.exit_status(), 1) << check.Describe();
      EXPECT_NE(check.out.find("journal USERS.quevis-journal: not usable\n"
                               "    USERS.quevis-journal: the same file as " +
                               std::string(target)),
                std::string::npos)
          << check.Describe();
      RunResult dry = RunQuevisUnder("", folder.path(), {"-n"});
      EXPECT_EQ(dry.exit_status(), 1) << dry.Describe();
      EXPECT_NE(dry.err.find("a run would fail: USERS.quevis-journal: the "
                             "same file as " +
                             std::string(target)),
                std::string::npos)
          << dry.Describe();
      RunResult run =
          RunQuevisUnder("", folder.path(), {"--journal-runs", "1"});
      EXPECT_TRUE(run.exited && run.exit_code != 0) << run.Describe();
      EXPECT_NE(run.err.find(refused), std::string::npos) << run.Describe();
      // The reason is the whole story: no advice about access.
      EXPECT_EQ(run.err.find("give the account"), std::string::npos)
          << run.Describe();
      EXPECT_EQ(ReadFolder(folder.path()), before);
      EXPECT_EQ(fs::is_symlink(journal), symbolic);
    }
  }
}

// Something that is not a journal at the journal's name is never written
// to nor replaced by the trim: a FIFO (refused before it is opened, so the
// run never waits on it) and a regular file whose first line is not a
// journal's. --check says why.
TEST(RunEdgesTest, WhatIsNotAJournalAtItsNameIsNeverWritten) {
  const struct {
    const char* what;
    bool fifo;
    const char* said;
  } cases[] = {
      {"a FIFO", true, "USERS.quevis-journal: a FIFO, not a regular file"},
      {"another file", false,
       "USERS.quevis-journal: its first line is not a journal line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    PlaceFiles(folder.path(), DemoBbsFolder(50, 9));
    const std::string journal = folder / "USERS.quevis-journal";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(journal.c_str(), 0644), 0);
    } else {
      WriteFileBytes(journal, "the sysop's notes\nbegin 1 run 0 x y\n");
    }
    const FolderImage before = ReadFolder(folder.path());
    RunResult check = RunQuevisUnder("", folder.path(), {"--check"});
    EXPECT_EQ(check.exit_status(), 1) << check.Describe();
    EXPECT_NE(check.out.find(c.said), std::string::npos) << check.Describe();
    RunResult run = RunQuevisUnder("", folder.path(), {"--journal-runs", "1"});
    EXPECT_TRUE(run.exited && run.exit_code != 0) << run.Describe();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.Describe();
    EXPECT_EQ(run.err.find("Permission denied"), std::string::npos)
        << run.Describe();
    EXPECT_EQ(ReadFolder(folder.path()), before);
  }
}

// Names as long as the file system allows their journal to be (240 bytes
// and ".quevis-journal" make 255): two nights in a row work, the second
// trimming the journal and replacing both bulletins, and no new file is
// left behind.
TEST(RunEdgesTest, LongNamesWorkNightAfterNight) {
  TempFolder folder("quevis-edges");
  FolderImage board = DemoBbsFolder(200, 3);
  const std::string users(240, 'U');
  const std::string bulletin(240, 'B');
  board[users] = board.at("USERS");
  board.erase("USERS");
  board.erase("USERS.BAK");
  board.erase("BLT3");
  board.erase("BLT3G");
  board["QUEVIS.CFG"] =
      ConfigurationText(users, bulletin, "500", "10", "20 30");
  PlaceFiles(folder.path(), board);
  RunResult check = RunQuevisUnder("", folder.path(), {"--check"});
  EXPECT_NE(check.out.find("a run could proceed"), std::string::npos)
      << check.Describe();
  const std::string journal = folder / (users + ".quevis-journal");
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    RunResult run = RunQuevisUnder("", folder.path(), {"--journal-runs", "1"});
    EXPECT_EQ(run.exit_status(), 0) << run.Describe();
    EXPECT_EQ(NamesOf(ReadFolder(folder.path())),
              NamesOf({{bulletin, ""},
                       {bulletin + "G", ""},
                       {"QUEVIS.CFG", ""},
                       {users, ""},
                       {users + ".BAK", ""},
                       {users + ".quevis-journal", ""}}));
    // The first night's moves are journaled; the second night's trim
    // takes them out.
    EXPECT_EQ(ReadFileBytes(journal).find("begin 1 ") != std::string::npos,
              night == 1);
  }
}

// The board's account runs quevis with option in folder: it must exit with
// exit_code, and the output (standard error, or standard output for
// --check) must hold each of texts.
RunResult ExpectBoardRunSays(const std::string& option,
                             const std::string& folder, int exit_code,
                             const std::vector<std::string>& texts) {
  RunResult result = RunProgram({QUEVIS_BINARY, option}, folder,
                                {"TERM=dumb", PathToNowhere(folder)},
                                Privileges::kUnprivileged);
  EXPECT_TRUE(result.exited && result.exit_code == exit_code)
      << result.Describe();
  const std::string& said = option == "--check" ? result.out : result.err;
  for (const std::string& text : texts) {
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n"
                                                  << result.Describe();
  }
  return result;
}

// The dry run says what the real run would fail on, changes nothing, and
// exits 1; a setup without problems exits 0.
TEST(RunEdgesTest, TheDryRunListsWhatARunWouldFailOn) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the cases run as the board's account, made by root";
  }
  const struct {
    const char* what;
    const char* bulletin_path;
    int exit_code;
    std::vector<std::string> said;
  } cases[] = {
      {"a good setup", "BLT3", 0, {}},
      {"a missing bulletin folder",
       "absent/BLT3",
       1,
       {"quevis: a run would fail: absent/BLT3: No such file or directory "
        "(the folder absent does not exist)",
        "quevis: a run would fail: absent/BLT3G: No such file or directory "
        "(the folder absent does not exist)"}},
      {"a bulletin folder the run may not write",
       "locked/BLT3",
       1,
       {"quevis: a run would fail: locked/BLT3: no new file can be made in "
        "locked (Permission denied); the folder locked belongs to root (uid "
        "0), mode 0755, and quevis runs as nobody (uid 65534): give the "
        "account quevis runs as access to it, or name a path that account "
        "may write"}},
      {"a link of someone else's",
       "links/BLT3",
       1,
       {"quevis: a run would fail: links/BLT3: a symbolic link owned by "
        "uid 12345, not by this run's account nobody (uid 65534) or root, so "
        "it is not followed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    FolderImage start = BoardWithBulletinPath(c.bulletin_path, 50, 10);
    PlaceFiles(folder.path(), start);
    fs::create_directory(folder / "locked");
    fs::create_directory(folder / "links");
    // A link in the board's folder that belongs to a third user.
    fs::create_symlink(folder / "BLT3", folder / "links/BLT3");
    ASSERT_EQ(lchown((folder / "links/BLT3").c_str(), 12345, 12345), 0);
    for (const std::string& path : {folder.path(), folder / "links"}) {
      ASSERT_EQ(chown(path.c_str(), kBoardUser, kBoardUser), 0);
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kBoardUser, kBoardUser), 0);
    }
    ASSERT_EQ(chown((folder / "locked").c_str(), 0, 0), 0);
    const FolderImage before = ReadFolder(folder.path());

    std::vector<std::string> lines;
    for (const std::string& line : c.said) lines.push_back(line + "\n");
    RunResult result =
        ExpectBoardRunSays("--dry-run", folder.path(), c.exit_code, lines);
    if (c.said.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(ReadFolder(folder.path()), before);
  }
}

// --check says which file a run would fail on and exits 1, or that a run
// could proceed and exits 0; it writes, creates and keeps nothing. It runs
// as the board's account, so that a read-only user file is one it may not
// write; the held lock is another process's, taken by the test. Nothing
// in the folder changes, so no backup or bulletin was begun.
TEST(RunEdgesTest, CheckNamesWhatARunWouldFailOnAndChangesNothing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the cases run as the board's account, made by root";
  }
  enum class Setup { kAsPlaced, kReadOnlyUsers, kHeldLock };
  const struct {
    const char* what;
    const char* bulletin_path;
    Setup setup;
    int exit_code;
    std::vector<std::string> said;
  } cases[] = {
      {"a good setup",
       "BLT3",
       Setup::kAsPlaced,
       0,
       {"configuration: QUEVIS.CFG\n", "  line 1, user file: USERS\n",
        "  line 2, bulletins: BLT3 and BLT3G\n",
        "  line 3, download threshold: 500\n", "  line 4, minimum ratio: 10\n",
        "  line 5, watched levels: 20 30\n", "  user file USERS: usable (",
        "  backup USERS.BAK: usable (", "  plain bulletin BLT3: usable (",
        "  colour bulletin BLT3G: usable (", "\na run could proceed\n"}},
      {"a missing bulletin folder",
       "absent/BLT3",
       Setup::kAsPlaced,
       1,
       {"  user file USERS: usable (",
        "  plain bulletin absent/BLT3: not usable\n"
        "    absent/BLT3: No such file or directory (the folder absent does "
        "not exist)\n",
        "  colour bulletin absent/BLT3G: not usable\n"
        "    absent/BLT3G: No such file or directory (the folder absent does "
        "not exist)\n",
        "\na run could not proceed: 2 problems\n"}},
      {"a read-only user file",
       "BLT3",
       Setup::kReadOnlyUsers,
       1,
       {"  user file USERS: not usable\n"
        "    USERS: Permission denied (opened for writing)\n",
        "  plain bulletin BLT3: usable (",
        "\na run could not proceed: 1 problem\n"}},
      {"a user file another run holds",
       "BLT3",
       Setup::kHeldLock,
       1,
       {"  user file USERS: not usable\n"
        "    USERS: another quevis run holds the user file",
        "\na run could not proceed: 1 problem\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    PlaceFiles(folder.path(), BoardWithBulletinPath(c.bulletin_path, 50, 10));
    GiveToUnprivilegedUser(folder.path());
    if (c.setup == Setup::kReadOnlyUsers) {
      ASSERT_EQ(chmod((folder / "USERS").c_str(), 0444), 0);
    }
    const int held = open((folder / "USERS").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.setup == Setup::kHeldLock) {
      // A dry undo's read lock keeps a run out as a run's own lock does.
      ASSERT_EQ(posix::SetOfdLock(held, F_RDLCK, kRunLockOffset, 1), 0);
    }
    const FolderImage before = ReadFolder(folder.path());

    RunResult result =
        ExpectBoardRunSays("--check", folder.path(), c.exit_code, c.said);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFolder(folder.path()), before);
    close(held);
  }
}

// The dry run, --check and the run itself agree on a board folder the
// run may not write (no backup can be made) and on one it may write and
// search but not read (the backup could be made but its folder not
// synced): the checks name the backup's folder and exit 1, and the run
// refuses before the backup, so USERS.BAK is the one it found.
TEST(RunEdgesTest, ABackupFolderTheRunCannotCompleteIsRefusedBeforeTheBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the cases run as the board's account, made by root";
  }
  const struct {
    const char* what;
    mode_t folder_mode;
    std::string problem;
  } cases[] = {
      {"not writable", 0555,
       ".: Permission denied (the backup's folder, "
       "written to)"},
      {"writable but not readable", 0300,
       ".: Permission denied (the backup's folder, read to sync it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    const FolderImage before = BoardWithBulletinPath("BLT3", 50, 10);
    PlaceFiles(folder.path(), before);
    GiveToUnprivilegedUser(folder.path());
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder_mode), 0);

    ExpectBoardRunSays("--dry-run", folder.path(), 1,
                       {"quevis: a run would fail: " + c.problem + "\n"});
    ExpectBoardRunSays(
        "--check", folder.path(), 1,
        {"  backup USERS.BAK: not usable\n    " + c.problem + "\n"});
    RunResult run = ExpectBoardRunSays("-q", folder.path(), 1,
                                       {"File Access Denied", c.problem});
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    EXPECT_EQ(ReadFolder(folder.path()), before);
  }
}

// A journal the run could not keep (one it may not write, a folder at its
// name) is named by the dry run and --check, and the run refuses it before
// the backup, so nothing in the folder changes.
TEST(RunEdgesTest, AJournalTheRunCannotKeepIsRefusedBeforeTheBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the cases run as the board's account, made by root";
  }
  const struct {
    const char* what;
    bool folder;
    std::string problem;
  } cases[] = {
      {"read-only", false, "USERS.quevis-journal: Permission denied"},
      {"a folder", true, "USERS.quevis-journal: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quevis-edges");
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    PlaceFiles(folder.path(), BoardWithBulletinPath("BLT3", 50, 10));
    const std::string journal = folder / "USERS.quevis-journal";
    if (c.folder) {
      ASSERT_EQ(mkdir(journal.c_str(), 0755), 0);
    } else {
      WriteFileBytes(journal, "");
      ASSERT_EQ(chmod(journal.c_str(), 0444), 0);
    }
    GiveToUnprivilegedUser(folder.path());
    const FolderImage before = ReadFolder(folder.path());

    ExpectBoardRunSays("--dry-run", folder.path(), 1,
                       {"quevis: a run would fail: " + c.problem + "\n"});
    ExpectBoardRunSays("--check", folder.path(), 1,
                       {"  journal USERS.quevis-journal: not usable\n    " +
                        c.problem + "\n"});
    RunResult run = ExpectBoardRunSays("-q", folder.path(), 1,
                                       {"File Access Denied", c.problem});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFolder(folder.path()), before) << "no backup, no bulletin";
  }
}

// A user file with a partial record after the last whole one: the run
// handles the whole records and then ends with I/O error 100, so --check
// says that no run could complete.
TEST(RunEdgesTest, CheckSaysAPartialRecordEndsTheRun) {
  TempFolder folder("quevis-edges");
  FolderImage board = BoardWithBulletinPath("BLT3", 50, 10);
  board["USERS"] += std::string(100, 'x');
  PlaceFiles(folder.path(), board);
  const std::string size = std::to_string(board["USERS"].size());
  RunResult check = RunProgram({QUEVIS_BINARY, "--check"}, folder.path(),
                               {"TERM=dumb", PathToNowhere(folder.path())});
  EXPECT_TRUE(check.exited && check.exit_code == 1) << check.Describe();
  EXPECT_NE(check.out.find("  user file USERS: not usable\n    USERS: " + size +
                           " bytes, not a whole number of 400-byte records; "
                           "a run would end with I/O error 100 at the "
                           "partial record\n"),
            std::string::npos)
      << check.Describe();
  RunResult run = RunQuevisUnder("", folder.path(), {"-q"});
  EXPECT_TRUE(run.exited && run.exit_code == 100) << run.Describe();
}

// A configuration a run ends on with a run-time error: --check names the
// error as the run's end and the journal do, with its cause.
TEST(RunEdgesTest, CheckNamesARunTimeErrorAsTheRunDoes) {
  TempFolder folder("quevis-edges");
  PlaceFiles(folder.path(), DemoBbsFolder(20, 4));
  WriteFileBytes(folder / "QUEVIS.CFG",
                 ConfigurationText("USERS", "BLT3", "1e10", "10", "20,30"));
  const std::string error = "Runtime error 207 at ReadConfiguration line 3";
  const std::string cause =
      " (the download threshold on line 3 is outside -2147483647 to "
      "2147483647)";
  RunResult check = RunProgram({QUEVIS_BINARY, "--check"}, folder.path(),
                               {"TERM=dumb", PathToNowhere(folder.path())});
  EXPECT_TRUE(check.exited && check.exit_code == 1) << check.Describe();
  EXPECT_NE(check.out.find("configuration: " + error + cause + "\n"),
            std::string::npos)
      << check.Describe();
  RunResult run = RunProgram({QUEVIS_BINARY, "-q"}, folder.path(),
                             {"TERM=dumb", PathToNowhere(folder.path())});
  EXPECT_TRUE(run.exited && run.exit_code == 207) << run.Describe();
  EXPECT_NE(run.out.find(error + "."), std::string::npos) << run.Describe();
  EXPECT_NE(run.err.find(error + "." + cause), std::string::npos)
      << run.Describe();
}

// Without a QUEVIS.CFG, --check names every folder searched; with warnings
// and -q it prints only the warned lines and the verdict.
TEST(RunEdgesTest, CheckNamesTheFoldersSearchedAndQuietKeepsTheWarnings) {
  TempFolder folder("quevis-edges");
  RunResult missing = RunProgram(
      {QUEVIS_BINARY, "--check"}, folder.path(),
      {"TERM=dumb", PathToNowhere(folder.path()) + ":" + folder / "elsewhere"});
  EXPECT_TRUE(missing.exited && missing.exit_code == 1) << missing.Describe();
  EXPECT_NE(missing.out.find("configuration: QUEVIS.CFG file missing! "
                             "(looked in the current folder and in PATH's "
                             "folders " +
                             folder / "nowhere, " + folder / "elsewhere;"),
            std::string::npos)
      << missing.Describe();
  EXPECT_NE(missing.out.find("\na run could not proceed: 1 problem\n"),
            std::string::npos);
  EXPECT_EQ(ReadFolder(folder.path()), FolderImage{});

  PlaceFiles(folder.path(), DemoBbsFolder(20, 4));
  WriteFileBytes(folder / "QUEVIS.CFG",
                 ConfigurationText("USERS", "BLT3", "1,000", "10", "20,30"));
  RunResult quiet = RunProgram({QUEVIS_BINARY, "-q", "--check"}, folder.path(),
                               {"TERM=dumb", PathToNowhere(folder.path())});
  EXPECT_TRUE(quiet.exited && quiet.exit_code == 1) << quiet.Describe();
  EXPECT_EQ(quiet.out,
            "  line 3, download threshold: 0\n"
            "    warning: \"1,000\" is not a number (it holds a comma); read "
            "as threshold 0\n"
            "  line 5, watched levels: 0\n"
            "    warning: word \"20,30\" runs levels together; only spaces "
            "separate them, and it reads as the one level 0\n"
            "a run could proceed, but QUEVIS.CFG reads other than it looks on "
            "lines 3 and 5 (the warnings above); --strict would refuse the "
            "run\n");
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace quevis::test
