// Runs started as root over a BBS folder the board's account owns, with
// that account as the attacker: the run works as the files' owner, a
// configuration is trusted only where no other account could have written
// it, and links are followed only where no other account can rename them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quevis::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kBoard = kUnprivilegedUser;
constexpr auto kGuard = std::chrono::seconds(60);

uid_t OwnerOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_uid;
}

// top/ (root's, 0755) holds etc/ (root's, 0755) for root's configurations,
// private/ (root's alone) with a secret and a folder, and board/ with the
// BBS's files, all of the board's account.
class RootRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the run tested is started as root";
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Etc().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Private().c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Private() + "/display").c_str(), 0700), 0);
    WriteFileBytes(Secret(), secret_, 0600);
    ASSERT_EQ(mkdir(Board().c_str(), 0755), 0);
    PlaceFiles(Board(), DemoBbsFolder(40, 7));
    GiveToBoard(Board());
  }

  std::string Etc() const { return top_ / "etc"; }
  std::string Private() const { return top_ / "private"; }
  std::string Secret() const { return top_ / "private/secret"; }
  std::string Board() const { return top_ / "board"; }

  static void GiveToBoard(const std::string& path) {
    ASSERT_EQ(lchown(path.c_str(), kBoard, kBoard), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
      for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(lchown(entry.path().c_str(), kBoard, kBoard), 0);
      }
    }
  }

  // The board's configuration, naming the board's files by full path.
  std::string BoardConfiguration() const {
    return ConfigurationText(Board() + "/USERS", Board() + "/BLT3", "500", "10",
                             "20 30");
  }

  // A run as root in the board's folder.
  RunResult Run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> full_env = {"TERM=dumb"};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return RunProgram(argv, Board(), full_env, Privileges::kKeep, kGuard);
  }

  // Root's files and the board's files exactly as they were.
  void ExpectNothingChanged(const FolderImage& board_before) const {
    EXPECT_EQ(ReadFileBytes(Secret()), secret_);
    EXPECT_EQ(NamesOf(ReadFolder(Private())), "display secret");
    EXPECT_TRUE(fs::is_empty(Private() + "/display"));
    EXPECT_EQ(ReadFolder(Board()), board_before);
  }

  TempFolder top_{"quevis-root"};
  const std::string secret_ = "root's own bytes\r\n";
};

// The attack the README's setup invited: the board's account writes its own
// QUEVIS.CFG naming root's files. The run works as that account, so both
// fail with permission denied and nothing of root's is read or written.
TEST_F(RootRunTest, TheAccountsConfigurationReachesNothingOfRoots) {
  const struct {
    const char* what;
    std::string users;
    std::string bulletin;
    int status;  // the box, or run-time error 5 for a bulletin
  } cases[] = {
      {"a root-only file as the user file", Secret(), "NONE", 1},
      {"a root-only folder for the bulletins", "USERS",
       Private() + "/display/BLT", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Board() + "/QUEVIS.CFG",
                   ConfigurationText(c.users, c.bulletin, "0", "0", "20"));
    GiveToBoard(Board() + "/QUEVIS.CFG");
    const FolderImage before = ReadFolder(Board());

    RunResult check = Run({"--check"});
    EXPECT_NE(check.out.find("account: nobody (uid 65534), the owner of "
                             "QUEVIS.CFG\n"),
              std::string::npos)
        << check.Describe();
    RunResult run = Run({});
    EXPECT_EQ(run.exit_status(), c.status) << run.Describe();
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos)
        << run.Describe();
    ExpectNothingChanged(before);
  }
}

// The account makes its QUEVIS.CFG a FIFO and feeds it lines naming a user
// file of root's in a folder of root's alone. A FIFO is its owner's like any
// file: the nightly command line reads the lines with the account's rights,
// so root's user file is neither read nor written and nothing appears
// beside it.
TEST_F(RootRunTest, AFifoOfTheAccountsIsReadWithItsRights) {
  const std::string vault = top_ / "vault";
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  const std::string users = DemoBbsFolder(40, 7).at("USERS");
  WriteFileBytes(vault + "/USERS", users, 0600);
  const std::string fifo = Board() + "/QUEVIS.CFG";
  fs::remove(fifo);
  RunResult made = RunProgram({"/usr/bin/mkfifo", "QUEVIS.CFG"}, Board(), {},
                              Privileges::kUnprivileged);
  ASSERT_EQ(made.exit_status(), 0) << made.Describe();
  ASSERT_EQ(OwnerOf(fifo), kBoard);
  const std::string lines = ConfigurationText(vault + "/USERS", vault + "/BLT3",
                                              "500", "10", "20 30");

  const struct {
    std::vector<std::string> arguments;
    const char* expected;  // in the output
  } cases[] = {
      {{"--moves", "--strict", "--max-moves", "10%", "-c", fifo},
       "Permission denied"},
      {{"--check", "-c", fifo}, "account: nobody (uid 65534), the owner of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    // The lines wait in the FIFO, held open so that they stay there.
    const int feeder = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    ASSERT_EQ(write(feeder, lines.data(), lines.size()),
              static_cast<ssize_t>(lines.size()));
    RunResult run = Run(c.arguments);
    close(feeder);
    EXPECT_NE(run.exit_status(), 0) << run.Describe();
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos)
        << run.Describe();
    EXPECT_EQ(NamesOf(ReadFolder(vault)), "USERS");
    EXPECT_TRUE(ReadFileBytes(vault + "/USERS") == users)
        << "root's user file was changed";
  }
}

// A configuration read with root's rights is used only where no other
// account could have written it or replaced a folder above it; a link the
// account planted at QUEVIS.CFG makes the run the account's. Each is
// refused before anything is written.
TEST_F(RootRunTest, AConfigurationRootCannotTrustIsRefused) {
  ASSERT_EQ(mkdir((top_ / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((top_ / "open").c_str(), 0777), 0);
  const struct {
    const char* what;
    std::string path;  // written by root, then given the mode
    mode_t mode;
    std::vector<std::string> arguments;
    const char* refusal;
  } cases[] = {
      {"writable by its group",
       Etc() + "/group.cfg",
       0664,
       {"-c", Etc() + "/group.cfg"},
       "can be written by its group or others"},
      {"writable by others",
       Etc() + "/others.cfg",
       0646,
       {"-c", Etc() + "/others.cfg"},
       "can be written by its group or others"},
      {"in the board's folder, found by the search",
       Board() + "/QUEVIS.CFG",
       0644,
       {},
       "which another account can write or replace"},
      {"in a folder anyone can write",
       top_ / "open/QUEVIS.CFG",
       0644,
       {"-c", top_ / "open/QUEVIS.CFG"},
       "which another account can write or replace"},
      {"the board's own, with --user root",
       Board() + "/QUEVIS.CFG",
       0644,
       {"--user", "root"},
       "belongs to another account than root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(c.path);  // made anew, so root's
    WriteFileBytes(c.path, BoardConfiguration());
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    if (std::string(c.what).find("board's own") != std::string::npos) {
      GiveToBoard(c.path);
    }
    const FolderImage before = ReadFolder(Board());
    RunResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_status(), 1) << run.Describe();
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.Describe();
    EXPECT_NE(run.err.find("mode 0"), std::string::npos) << run.Describe();
    ExpectNothingChanged(before);
    fs::remove(c.path);
  }

  // The account's link to a configuration of root's that names root's
  // files: the run is the account's, and root's files stay out of reach.
  WriteFileBytes(Etc() + "/private.cfg",
                 ConfigurationText(Secret(), "NONE", "0", "0", "20"), 0600);
  fs::remove(Board() + "/QUEVIS.CFG");
  RunResult planted =
      RunProgram({"/bin/ln", "-s", Etc() + "/private.cfg", "QUEVIS.CFG"},
                 Board(), {}, Privileges::kUnprivileged);
  ASSERT_EQ(planted.exit_status(), 0) << planted.Describe();
  const FolderImage before = ReadFolder(Board());
  RunResult run = Run({});
  EXPECT_EQ(run.exit_status(), 1) << run.Describe();
  EXPECT_NE(run.err.find("QUEVIS.CFG: Permission denied"), std::string::npos)
      << run.Describe();
  ExpectNothingChanged(before);
}

// A configuration of root's in folders only root can write is used, and the
// run works as the owner of the user file: the backup and bulletins are the
// account's, and a bulletin in a folder of root's alone is out of reach.
// With --user root the same configuration keeps root's rights.
TEST_F(RootRunTest, RootsConfigurationRunsAsTheUserFilesOwner) {
  const std::string configuration = Etc() + "/QUEVIS.CFG";
  WriteFileBytes(configuration, BoardConfiguration(), 0600);
  fs::remove(Board() + "/USERS.BAK");
  fs::remove(Board() + "/BLT3");
  fs::remove(Board() + "/BLT3G");

  RunResult preview = Run({"-n", "-c", configuration});
  EXPECT_EQ(preview.exit_status(), 0) << preview.Describe();
  EXPECT_NE(preview.err.find("quevis: account: nobody (uid 65534), the owner "
                             "of the user file " +
                             Board() + "/USERS\n"),
            std::string::npos)
      << preview.Describe();

  RunResult run = Run({"-c", configuration});
  ASSERT_EQ(run.exit_status(), 0) << run.Describe();
  for (const char* made : {"USERS.BAK", "BLT3", "BLT3G"}) {
    EXPECT_EQ(OwnerOf(Board() + "/" + made), kBoard) << made;
  }

  // A bulletin into root's folder: permission denied, nothing made there.
  WriteFileBytes(
      configuration,
      ConfigurationText(Board() + "/USERS", Private() + "/display/BLT", "500",
                        "10", "20 30"),
      0600);
  const FolderImage before = ReadFolder(Board());
  RunResult denied = Run({"-c", configuration});
  EXPECT_EQ(denied.exit_status(), 5) << denied.Describe();
  EXPECT_NE(denied.err.find("Permission denied"), std::string::npos)
      << denied.Describe();
  ExpectNothingChanged(before);

  // --user root keeps root: the same bulletin is written.
  RunResult as_root = Run({"--user", "root", "-c", configuration});
  EXPECT_EQ(as_root.exit_status(), 0) << as_root.Describe();
  EXPECT_EQ(OwnerOf(Private() + "/display/BLT"), 0u);
  RunResult check = Run({"--check", "--user", "root", "-c", configuration});
  EXPECT_NE(check.out.find("account: root (uid 0), named with --user root\n"),
            std::string::npos)
      << check.Describe();
}

// A --user root run over the board's folder makes the journal and the
// bulletins as the backup is made, the board's account's, so that the next
// run, as that account, works.
TEST_F(RootRunTest, ARootRunLeavesTheBoardsFilesToTheBoard) {
  const std::string configuration = Etc() + "/QUEVIS.CFG";
  WriteFileBytes(configuration, BoardConfiguration(), 0600);
  for (const char* name : {"BLT3", "BLT3G", "USERS.quevis-journal"}) {
    fs::remove(Board() + "/" + name);
  }
  RunResult as_root = Run({"--user", "root", "-c", configuration});
  ASSERT_EQ(as_root.exit_status(), 0) << as_root.Describe();
  for (const char* made :
       {"USERS.BAK", "BLT3", "BLT3G", "USERS.quevis-journal"}) {
    EXPECT_EQ(OwnerOf(Board() + "/" + made), kBoard) << made;
  }
  RunResult as_board =
      RunProgram({QUEVIS_BINARY, "-q", "--journal-runs", "1"}, Board(),
                 {"TERM=dumb"}, Privileges::kUnprivileged, kGuard);
  EXPECT_EQ(as_board.exit_status(), 0) << as_board.Describe();
}

// A sysop's link of root's in the board's folder, which the account renamed
// onto the backup's or a bulletin's name: a run that keeps root does not
// follow it, as the account could have put it there.
TEST_F(RootRunTest, ARootLinkTheAccountMovedIsNotFollowed) {
  const std::string configuration = Etc() + "/QUEVIS.CFG";
  WriteFileBytes(configuration, BoardConfiguration(), 0644);
  ASSERT_EQ(mkdir((Board() + "/gen").c_str(), 0755), 0);
  GiveToBoard(Board() + "/gen");
  for (const char* name : {"USERS.BAK", "BLT3", "BLT3G"}) {
    SCOPED_TRACE(name);
    const std::string link = Board() + "/gen/WELCOME";
    ASSERT_EQ(symlink(Secret().c_str(), link.c_str()), 0);
    RunResult moved = RunProgram({"/bin/mv", "-f", link, name}, Board(), {},
                                 Privileges::kUnprivileged);
    ASSERT_EQ(moved.exit_status(), 0) << moved.Describe();
    ASSERT_EQ(OwnerOf(Board() + "/" + name), 0u);
    const FolderImage before = ReadFolder(Board());

    RunResult run = Run({"--user", "root", "-c", configuration});
    EXPECT_NE(run.exit_status(), 0) << run.Describe();
    EXPECT_NE(
        run.err.find(std::string(name) +
                     ": a symbolic link in a folder of nobody (uid 65534)"),
        std::string::npos)
        << run.Describe();
    ExpectNothingChanged(before);
    EXPECT_TRUE(fs::is_symlink(Board() + "/" + name));
    fs::remove(Board() + "/" + name);
    PlaceFiles(Board(), DemoBbsFolder(40, 7));
    GiveToBoard(Board());
  }
}

// -c names a device directly or through a link: refused with the device
// never opened (the fault shim logs every open), so no modem line is
// touched.
TEST_F(RootRunTest, ADeviceNamedWithDashCIsNeverOpened) {
  ASSERT_EQ(symlink("/dev/zero", (Etc() + "/zero.cfg").c_str()), 0);
  for (const std::string& named :
       {std::string("/dev/zero"), Etc() + "/zero.cfg"}) {
    SCOPED_TRACE(named);
    const std::string log = top_ / "opens";
    fs::remove(log);
    RunResult run =
        Run({"-c", named}, {ShimPreload(), "QUEVIS_FAULT_OPEN_LOG=" + log});
    EXPECT_EQ(run.exit_status(), 1) << run.Describe();
    EXPECT_NE(run.err.find("not a regular file or a pipe"), std::string::npos)
        << run.Describe();
    const std::string opens = Exists(log) ? ReadFileBytes(log) : "";
    EXPECT_EQ(opens.find("/dev/zero"), std::string::npos) << opens;
  }
  // The log itself works: a run that reads its configuration shows it.
  const std::string log = top_ / "opens";
  fs::remove(log);
  WriteFileBytes(Etc() + "/QUEVIS.CFG", BoardConfiguration());
  Run({"--check", "-c", Etc() + "/QUEVIS.CFG"},
      {ShimPreload(), "QUEVIS_FAULT_OPEN_LOG=" + log});
  EXPECT_NE(ReadFileBytes(log).find("open " + Etc() + "/QUEVIS.CFG\n"),
            std::string::npos);
}

// A refused account or configuration is headed by what happened, with
// advice for the one who runs quevis; nothing is read past it, and the
// status is a box's.
TEST_F(RootRunTest, RefusalsAreHeadedByWhatHappened) {
  const std::string root_only = Etc() + "/QUEVIS.CFG";
  WriteFileBytes(root_only, BoardConfiguration());
  ASSERT_EQ(chmod(root_only.c_str(), 0666), 0);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    Privileges privileges;
    std::string starts;  // the headline and the start of the detail
    std::string advice;  // what to do, as the detail ends
  } cases[] = {
      {"an account that does not exist",
       {"--user", "nosuch-quevis-account"},
       Privileges::kKeep,
       "quevis: Cannot work as that account! (--user nosuch-quevis-account: "
       "no such account",
       ")\n"},
      {"another account, not started as root",
       {"--user", "root"},
       Privileges::kUnprivileged,
       "quevis: Cannot work as that account! (--user root: only a run "
       "started as root works as another account",
       "and this one runs as nobody (uid 65534): leave out --user, or start "
       "quevis as root)\n"},
      {"a configuration others can write, as root",
       {"--user", "root", "-c", root_only},
       Privileges::kKeep,
       "quevis: QUEVIS.CFG not trusted! (" + root_only,
       "; run quevis as the BBS's account (--user NAME), or keep the "
       "configuration owned by root, writable by root only, in a folder only "
       "root can write, such as /etc/quevis)\n"},
      {"a configuration others can write, as another account",
       {"-c", root_only},
       Privileges::kUnprivileged,
       "quevis: QUEVIS.CFG not trusted! (" + root_only,
       "; run quevis as its owner, or make it writable by its owner only, in "
       "a folder only its owner or root can write)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FolderImage before = ReadFolder(Board());
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    RunResult run =
        RunProgram(argv, Board(), {"TERM=dumb"}, c.privileges, kGuard);
    EXPECT_EQ(run.exit_status(), 1) << run.Describe();
    EXPECT_TRUE(run.err.starts_with(c.starts)) << run.Describe();
    EXPECT_TRUE(run.err.ends_with(c.advice)) << run.Describe();
    EXPECT_EQ(run.err.find("Unknown I/O Error"), std::string::npos);
    EXPECT_EQ(run.out, "");
    ExpectNothingChanged(before);
  }
}

// The last line of text that is not a comment and starts with prefix.
std::string LastLine(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#' && line.starts_with(prefix)) {
      found = line;
    }
  }
  return found;
}

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The cron.d example's line and the unit's ExecStart= run as the account
// they name (never root), and that account's run over its own folder
// completes with the backup and bulletins its own. The board's account
// stands in for bbs, a temporary folder for /srv/bbs.
TEST_F(RootRunTest, ThePackagedJobsRunAsTheDocumentedAccount) {
  const std::string source = QUEVIS_SOURCE_DIR;
  const std::string cron =
      LastLine(ReadFileBytes(source + "/packaging/quevis.cron"), "30 3 * * * ");
  std::istringstream fields(cron);
  std::string field, account;
  for (int skipped = 0; skipped < 5; ++skipped) fields >> field;
  fields >> account;
  std::string cron_command;
  std::getline(fields >> std::ws, cron_command);
  const std::string unit = ReadFileBytes(source + "/packaging/quevis.service");
  const std::string unit_user = LastLine(unit, "User=");
  const std::string exec_start = LastLine(unit, "ExecStart=");
  EXPECT_EQ(account, "bbs") << cron;
  EXPECT_EQ(unit_user, "User=" + account);
  EXPECT_NE(
      LastLine(ReadFileBytes(source + "/packaging/quevis.cron"), "MAILTO="),
      "");
  ASSERT_FALSE(exec_start.empty());

  // The account runs a copy it can reach: the build folder may be closed to
  // it.
  const std::string quevis = ReachableByUnprivilegedUser(QUEVIS_BINARY);
  // cron hands "\%" to the shell as "%", systemd "%%" to the program as "%".
  for (const std::string& command :
       {Replaced(Replaced(cron_command, "quevis ", quevis + " "), "\\%", "%"),
        Replaced(Replaced(exec_start.substr(sizeof "ExecStart=" - 1),
                          "/usr/bin/quevis", quevis),
                 "%%", "%")}) {
    SCOPED_TRACE(command);
    fs::remove_all(Board());
    ASSERT_EQ(mkdir(Board().c_str(), 0755), 0);
    PlaceFiles(Board(), DemoBbsFolder(40, 7));
    GiveToBoard(Board());
    auto as_board = [&](const std::string& line) {
      return RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                         "--clear-groups", "/bin/sh", "-c",
                         Replaced(line, "/srv/bbs", Board())},
                        Board(), {"TERM=dumb", "PATH=/usr/bin:/bin"});
    };
    // The first night, let through by hand as the unit's comment says, so
    // that the packaged line's --max-moves meets a night after.
    RunResult first = as_board(Replaced(command, " --max-moves 10%", ""));
    ASSERT_EQ(first.exit_status(), 0) << first.Describe();
    for (const char* made : {"USERS.BAK", "BLT3", "BLT3G"}) {
      fs::remove(Board() + "/" + made);
    }
    RunResult run = as_board(command);
    EXPECT_EQ(run.exit_status(), 0) << run.Describe();
    for (const char* made : {"USERS.BAK", "BLT3", "BLT3G"}) {
      EXPECT_EQ(OwnerOf(Board() + "/" + made), kBoard) << made;
    }
  }
}

}  // namespace
}  // namespace quevis::test
