/*
 * Checks how QUEVIS.CFG is found, judged and read, mostly against real files. The search is first
 * tested alone with callbacks that record its candidates, then through whole reads in a temporary
 * current folder with PATH changed. Those reads cover settings and warnings, pipes, links, and the
 * box or run-time error each failure gives. The last tests call the trust check and the descriptor
 * names directly. The current folder and PATH belong to the whole process, so the fixture puts
 * both back after each test, and the trust cases need root to hand files to other owners.
 */
#include "config/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/io_errors.h"
#include "files/posix_io.h"
#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

TEST(FindConfigurationTest, CandidatesInOrder) {
  const std::string long_entry(300, 'd');
  // An empty entry means the current folder, wherever it stands: ":/a::" splits into "", "/a", ""
  // and "", so "./QUEVIS.CFG" is tried three times, besides the plain name that comes before PATH.
  // Spaces and semicolons are part of a folder's name, and a long entry is not cut.
  const struct {
    std::string path_value;
    std::vector<std::string> candidates;
  } cases[] = {
      {"", {"QUEVIS.CFG"}},
      {"/usr/bin:/opt/bbs",
       {"QUEVIS.CFG", "/usr/bin/QUEVIS.CFG", "/opt/bbs/QUEVIS.CFG"}},
      {"/usr/bin/:bbs",
       {"QUEVIS.CFG", "/usr/bin/QUEVIS.CFG", "bbs/QUEVIS.CFG"}},
      {"/", {"QUEVIS.CFG", "/QUEVIS.CFG"}},
      {":/a::",
       {"QUEVIS.CFG", "./QUEVIS.CFG", "/a/QUEVIS.CFG", "./QUEVIS.CFG",
        "./QUEVIS.CFG"}},
      {" /a ", {"QUEVIS.CFG", " /a /QUEVIS.CFG"}},
      {"/usr/bin;/opt/bbs", {"QUEVIS.CFG", "/usr/bin;/opt/bbs/QUEVIS.CFG"}},
      {long_entry, {"QUEVIS.CFG", long_entry + "/QUEVIS.CFG"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    // Refusing each candidate drives the search to its end, so tried holds the complete order.
    auto found = FindConfiguration(c.path_value, [&](const std::string& path) {
      tried.push_back(path);
      return false;
    });
    EXPECT_EQ(found, std::nullopt) << c.path_value;
    EXPECT_EQ(tried, c.candidates) << c.path_value;
  }
}

TEST(FindConfigurationTest, StopsAtTheFirstAccepted) {
  std::vector<std::string> tried;
  auto found = FindConfiguration("/a:/b:/c", [&](const std::string& path) {
    tried.push_back(path);
    // Refuses the first two candidates, so /b is the find and /c must never be tried.
    return path != "QUEVIS.CFG" && path != "/a/QUEVIS.CFG";
  });
  EXPECT_EQ(found, "/b/QUEVIS.CFG");
  EXPECT_EQ(tried, (std::vector<std::string>{"QUEVIS.CFG", "/a/QUEVIS.CFG",
                                             "/b/QUEVIS.CFG"}));

  // With everything accepted, the bare name wins before PATH is looked at.
  EXPECT_EQ(FindConfiguration("/a", [](const std::string&) { return true; }),
            "QUEVIS.CFG");
}

// Each test runs in a fresh temporary folder made the current one, with PATH
// saved and put back afterwards.
class ReadConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change of folder, as afterwards the old one could no longer be asked for.
    old_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    if (const char* path = getenv("PATH")) old_path_ = path;
  }

  void TearDown() override {
    // Runs while temporary_ still exists: members are destroyed after TearDown, so the process has
    // left the folder by then.
    std::filesystem::current_path(old_folder_);
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      // A PATH that was unset is unset again rather than left as an empty string, which getenv
      // would report as present.
      unsetenv("PATH");
    }
  }

  // Makes folder (relative to the temporary one) and returns its full path.
  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(folder_ / name);
    return (folder_ / name).string();
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    test::WriteFileBytes(path, bytes);
  }

  static void SetPath(const std::string& value) {
    setenv("PATH", value.c_str(), 1);
  }

  // Declared before folder_, which is initialised from it: members are initialised in the order
  // they are declared.
  test::TempFolder temporary_{"quevis-config"};
  const std::filesystem::path folder_ = temporary_.path();
  std::filesystem::path old_folder_;
  std::optional<std::string> old_path_;
};

TEST_F(ReadConfigurationTest, TheCurrentFolderComesFirst) {
  std::string one = Folder("one");
  WriteFile("QUEVIS.CFG", "HERE\r\n");
  WriteFile(one + "/QUEVIS.CFG", "ONE\r\n");
  SetPath(one);
  EXPECT_EQ(ReadConfiguration().settings.UsersPath, "HERE");
}

TEST_F(ReadConfigurationTest, PathEntriesLeftToRightPassingOverFolders) {
  std::string empty = Folder("empty");
  std::string holds_folder = Folder("holds_folder");
  Folder("holds_folder/QUEVIS.CFG");
  std::string two = Folder("two");
  std::string three = Folder("three");
  WriteFile(two + "/QUEVIS.CFG", "TWO\r\n");
  WriteFile(three + "/QUEVIS.CFG", "THREE\r\n");
  // The search passes a folder without the file, one where QUEVIS.CFG is itself a folder, and the
  // empty entry's current folder, then stops at two. The slash that already ends that entry is not
  // doubled, and three is never reached.
  SetPath(empty + ":" + holds_folder + "::" + two + "/:" + three);
  EXPECT_EQ(ReadConfiguration().settings.UsersPath, "TWO");
}

TEST_F(ReadConfigurationTest, LinksCountWhenTheyLeadToAFile) {
  std::string dangling = Folder("dangling");
  std::string linked = Folder("linked");
  // The search looks through links with stat, so a link to nothing counts as absent and the next
  // entry is tried.
  std::filesystem::create_symlink(folder_ / "nowhere",
                                  dangling + "/QUEVIS.CFG");
  WriteFile((folder_ / "real.cfg").string(), "LINKED\r\n");
  std::filesystem::create_symlink(folder_ / "real.cfg", linked + "/QUEVIS.CFG");
  SetPath(dangling + ":" + linked);
  EXPECT_EQ(ReadConfiguration().settings.UsersPath, "LINKED");
}

// Catches BoxedError alone: any other exception leaves the function and fails the test. The box's
// place on the screen is checked along with its text.
void ExpectConfigurationMissing() {
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const BoxedError& error) {
    EXPECT_EQ(error.box().text, ConfigurationMissingBox().text);
    EXPECT_EQ(error.box().x, 28);
    EXPECT_EQ(error.box().y, 12);
  }
}

TEST_F(ReadConfigurationTest, MissingEverywhereShowsTheMissingBox) {
  std::string lower = Folder("lower");
  WriteFile(lower + "/quevis.cfg", "USERS\r\n");  // names match exactly
  Folder("QUEVIS.CFG");                           // a folder in the current one
  SetPath(lower);
  ExpectConfigurationMissing();

  // A missing PATH is searched as an empty one, which leaves only the current folder, where the
  // name belongs to a folder.
  unsetenv("PATH");
  ExpectConfigurationMissing();
}

TEST_F(ReadConfigurationTest, WithoutPathOnlyTheCurrentFolderIsSearched) {
  unsetenv("PATH");
  WriteFile("QUEVIS.CFG", "HERE");
  EXPECT_EQ(ReadConfiguration().settings.UsersPath, "HERE");
}

TEST_F(ReadConfigurationTest, ReadsTheWholeFileIntoSettings) {
  // The numbers come in different spellings: 1e2 is 100, and $14 is hexadecimal, 1 * 16 + 4 = 20.
  // Runs of spaces around and between the levels add no entries.
  WriteFile("QUEVIS.CFG", "USERS\r\nNONE\r\n1e2\r\n$14\r\n  20 30   40 \r\n");
  Settings settings = ReadConfiguration().settings;
  EXPECT_EQ(settings.UsersPath, "USERS");
  EXPECT_EQ(settings.BulletinPath, "NONE");
  EXPECT_EQ(settings.DownloadThreshold, 100);
  EXPECT_EQ(settings.MinimumRatio, 20);
  EXPECT_EQ(settings.LevelList, (LevelList{20, 30, 40}));
}

// The file is read in blocks: a CR LF pair split across two of them is still
// one line end, and a line far longer than a block is cut and skipped, its
// whole length counted; a path line that long is refused.
TEST_F(ReadConfigurationTest, LineEndsAcrossReadBlocks) {
  const std::string start = "USERS\r\nBULLETIN\r\n";
  for (size_t cr_at : {4095u, 4096u, 8191u, 65536u, 100000u}) {
    SCOPED_TRACE(cr_at);
    // Makes cr_at the exact offset of the third line's CR. The two lines before it take 7 + 10 =
    // 17 bytes, so for 4095 the third line is 4078 characters long and its CR follows at byte
    // 4095.
    const size_t length = cr_at - start.size();
    WriteFile("QUEVIS.CFG",
              start + std::string(length - 1, '0') + "7\r\n3\r\n20\r\n");
    const Configuration configuration = ReadConfiguration();
    EXPECT_EQ(configuration.settings.BulletinPath, "BULLETIN");
    // The 7 that ends the line lies beyond the cut; were it kept, the threshold would be 7.
    EXPECT_EQ(configuration.settings.DownloadThreshold, 0);  // 255 zeros
    // The ratio and the level after the long line show that the rest of it was skipped up to its
    // line end and not taken for further lines.
    EXPECT_EQ(configuration.settings.MinimumRatio, 3);
    EXPECT_EQ(configuration.settings.LevelList, LevelList{20});
    ASSERT_FALSE(configuration.warnings.empty());
    EXPECT_TRUE(configuration.warnings[0].text.starts_with(
        "holds " + std::to_string(length) + " characters"))
        << configuration.warnings[0].text;
  }
  WriteFile("QUEVIS.CFG", std::string(100000, 'x') + "\r\nBULLETIN\r\n7\r\n");
  EXPECT_THROW(ReadConfiguration(), BoxedError);
}

TEST_F(ReadConfigurationTest, ThresholdError207FromTheFile) {
  // 3e9 is 3,000,000,000, above the largest signed 32-bit value, 2,147,483,647.
  WriteFile("QUEVIS.CFG", "USERS\r\nNONE\r\n3e9\r\n");
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 207);
  }
}

TEST_F(ReadConfigurationTest, TellsWhichFileWasReadWithItsWarnings) {
  std::string one = Folder("one");
  // The first three bytes are the UTF-8 byte order mark. UsersPath must come out as plain USERS,
  // without them.
  WriteFile(one + "/QUEVIS.CFG", "\xEF\xBB\xBFUSERS\r\nNONE\r\n500 \r\n");
  SetPath(one);
  Configuration configuration = ReadConfiguration();
  // The path is reported as the search joined it from the PATH entry.
  EXPECT_EQ(configuration.path, one + "/QUEVIS.CFG");
  EXPECT_EQ(configuration.settings.UsersPath, "USERS");
  std::vector<int> lines;
  for (const ConfigurationWarning& warning : configuration.warnings) {
    lines.push_back(warning.line);
  }
  // The mark, the short file, "500 ", no level watched.
  EXPECT_EQ(lines, (std::vector<int>{0, 0, 3, 5}));
}

// A named file is read instead of any search, wherever it lies; the paths
// inside it are kept as written.
TEST_F(ReadConfigurationTest, ANamedFileInsteadOfTheSearch) {
  std::string elsewhere = Folder("elsewhere");
  WriteFile("QUEVIS.CFG", "HERE\r\n");
  WriteFile(elsewhere + "/bbs.cfg", "USERS\r\n");
  // The named file's folder is on PATH and the current folder holds a QUEVIS.CFG, so a search
  // would have returned HERE.
  SetPath(elsewhere);
  Configuration configuration = ReadConfiguration(elsewhere + "/bbs.cfg");
  EXPECT_EQ(configuration.path, elsewhere + "/bbs.cfg");
  EXPECT_EQ(configuration.settings.UsersPath, "USERS");
  EXPECT_EQ(ReadConfiguration("elsewhere/bbs.cfg").settings.UsersPath, "USERS");
}

// The state letter of a thread of this process ('S' while it sleeps in a
// read), from /proc/self/task/TID/stat.
char ThreadState(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The thread's name stands in parentheses before the state and may itself hold spaces or a ")",
  // so the last ")" is the one to go by. In "12 (a) b) S 1" the state is two characters after it.
  size_t paren = text.rfind(')');
  // When the file is gone or cut short the answer is '?', which the waiting loop treats as not yet
  // asleep.
  return paren == std::string::npos || paren + 2 >= text.size()
             ? '?'
             : text[paren + 2];
}

// -c /dev/stdin in a pipeline: the named pipe is read as it fills, not
// given up on because nothing had been written yet when it was opened.
TEST_F(ReadConfigurationTest, ANamedPipeIsWaitedFor) {
  ASSERT_EQ(mkfifo("pipe.cfg", 0600), 0);
  // Held open for writing, so the reader meets an empty pipe, not its end.
  int writer = open("pipe.cfg", O_RDWR);
  ASSERT_GE(writer, 0);
  // The two atomics are shared while both threads run. The strings are plain, so the test reads
  // them only after join.
  std::atomic<pid_t> reader_thread{0};
  std::atomic<bool> done{false};
  std::string users;
  std::string failure;
  std::thread reader([&] {
    reader_thread = static_cast<pid_t>(syscall(SYS_gettid));
    // An exception that leaves a thread's function ends the whole process, so a failure is kept as
    // text for the test to compare.
    try {
      users = ReadConfiguration("pipe.cfg").settings.UsersPath;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // Set after success and failure alike, so the waiting loop below ends even when the read gives
    // up early.
    done = true;
  });
  // Until the reader sleeps in its read of the empty pipe, or has given up.
  while (!done && (reader_thread == 0 || ThreadState(reader_thread) != 'S')) {
    std::this_thread::yield();
  }
  const std::string text = "PIPED\r\nNONE\r\n100\r\n10\r\n20\r\n";
  EXPECT_EQ(write(writer, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // This was the only writer. Closing it gives the pipe an end, so a reader still waiting for more
  // bytes finishes and join can return.
  close(writer);
  reader.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(users, "PIPED");
}

TEST_F(ReadConfigurationTest, ANamedFileThatIsMissingOrAFolder) {
  WriteFile("QUEVIS.CFG", "HERE\r\n");  // never a fallback
  try {
    // A named file that stat cannot find gets the same box as a failed search, but its detail
    // carries the errno of that one name, not the folders searched.
    ReadConfiguration("missing.cfg");
    ADD_FAILURE() << "no error";
  } catch (const BoxedError& error) {
    EXPECT_EQ(error.box().text, ConfigurationMissingBox().text);
    EXPECT_EQ(error.detail(), ErrnoDetail("missing.cfg", ENOENT));
  }
  Folder("a folder");
  // The folder is recognised by stat before any open and reported as EISDIR, in an I/O box and not
  // the missing one.
  try {
    ReadConfiguration("a folder");
    ADD_FAILURE() << "no error";
  } catch (const BoxedError& error) {
    EXPECT_EQ(error.box().text,
              IoErrorBox(IoErrorNumber(EISDIR, IoDirection::kRead)).text);
    EXPECT_EQ(error.detail(), IoBoxDetail("a folder", EISDIR));
  }
}

TEST_F(ReadConfigurationTest, MissingEverywhereSaysWhereItLooked) {
  // Holds a folder that does not exist, an empty entry and one with spaces, so the detail must be
  // built from PATH exactly as it stands in the environment.
  const std::string path = (folder_ / "no/such").string() + ":: /odd ";
  SetPath(path);
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const BoxedError& error) {
    EXPECT_EQ(error.detail(), ConfigurationSearchDetail(path));
  }
}

TEST(ConfigurationSearchDetailTest, NamesEveryFolderSearched) {
  // Each folder is recovered from its candidate by cutting off the file name and then the joining
  // slash. "./QUEVIS.CFG" becomes ".", while "/" is a single character and keeps its slash. The
  // entry with spaces at its ends is shown in quotes so that they can be seen.
  const struct {
    std::string path_value;
    std::string detail;
  } cases[] = {
      {"",
       "looked in the current folder only, PATH being empty; put "
       "QUEVIS.CFG in the current folder, or name the file with -c FILE"},
      {"/usr/bin:/opt/bbs/",
       "looked in the current folder and in PATH's folders /usr/bin, "
       "/opt/bbs; put QUEVIS.CFG in the current folder, or name the file "
       "with -c FILE"},
      {"/:: /odd ",
       "looked in the current folder and in PATH's folders /, ., \" /odd \"; "
       "put QUEVIS.CFG in the current folder, or name the file with -c FILE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigurationSearchDetail(c.path_value), c.detail)
        << c.path_value;
  }
}

// An empty detail stands for the usual text made from path and errno_value; a caller passes its
// own when the refusal gives a reason instead.
void ExpectOpenFailureBox(int errno_value, const std::string& path,
                          const std::string& detail = {}) {
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const BoxedError& error) {
    ErrorBox expected =
        IoErrorBox(IoErrorNumber(errno_value, IoDirection::kRead));
    EXPECT_EQ(error.box().text, expected.text);
    EXPECT_EQ(error.box().x, 1);
    EXPECT_EQ(error.box().y, 1);
    EXPECT_EQ(error.detail(),
              detail.empty() ? IoBoxDetail(path, errno_value) : detail);
  }
}

// A socket exists and is not a folder, so the search accepts it; only a
// regular file is read, so it is refused before any open.
TEST_F(ReadConfigurationTest, AFoundFileThatCannotBeOpenedShowsTheIoBox) {
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Owns the socket from here on, so a failed assertion below does not leave it open.
  FileDescriptor socket_file(listener);
  // Zeroed first, because copy writes no terminating null after the name.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "QUEVIS.CFG";
  name.copy(address.sun_path, name.size());
  // Binding is what creates the socket's file, under the name the search looks for in the current
  // folder.
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  unsetenv("PATH");
  ExpectOpenFailureBox(EACCES, "QUEVIS.CFG",
                       "QUEVIS.CFG: a socket, not a regular file");
}

// Permission bits stop only an unprivileged user, so this runs as one.
TEST_F(ReadConfigurationTest, AnUnreadableFileShowsTheIoBox) {
  std::string locked = Folder("locked");
  WriteFile(locked + "/QUEVIS.CFG", "USERS\r\n");
  // Mode 0 blocks opening but not stat, which needs only search permission on the folders. The
  // file is therefore found and then fails to open with EACCES.
  ASSERT_EQ(chmod((locked + "/QUEVIS.CFG").c_str(), 0), 0);
  // Comes after the files are made and the mode is set, so the whole tree is ready before it
  // changes hands.
  test::GiveToUnprivilegedUser(folder_.string());
  SetPath(locked);
  test::RunAsUnprivilegedUser(
      [&] { ExpectOpenFailureBox(EACCES, locked + "/QUEVIS.CFG"); });
}

// Reading /proc/self/mem at offset 0 fails with EIO, which gives a file that
// opens but cannot be read.
TEST_F(ReadConfigurationTest, AReadFailureIsARunTimeError) {
  struct stat status;
  if (stat("/proc/self/mem", &status) != 0) {
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  // stat reports /proc/self/mem as a regular file, so it passes the search and the checks before
  // the read, and the failure comes from the read loop itself.
  std::filesystem::create_symlink("/proc/self/mem", "QUEVIS.CFG");
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), IoErrorNumber(EIO, IoDirection::kRead));
    // This location marks a failed read; a failed close would carry CloseConfiguration.
    EXPECT_EQ(error.location(), "ReadConfiguration");
    EXPECT_EQ(error.detail(), ErrnoDetail("QUEVIS.CFG", EIO));
  }
}

// Who may have written the file or replaced a folder above it decides
// whether it is used. The folder is made in the test's own (root's, under
// /tmp, which is root's and sticky), the file in it.
TEST(ConfigurationTrustProblemTest, TheFileAndEveryFolderAboveIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the files need owners root gives";
  const uid_t other = test::kUnprivilegedUser;
  // The runner's own file passes at once, even with mode 0666 in a folder of mode 0777. Otherwise
  // the owner, then the file's mode, then each folder above is judged. A sticky folder others can
  // write passes for root's file, since in it others cannot replace what is not theirs.
  const struct {
    const char* what;
    uid_t reader;  // the runner
    uid_t file_owner;
    mode_t file_mode;
    uid_t folder_owner;
    mode_t folder_mode;
    const char* refusal;  // nullptr: used
  } cases[] = {
      {"root's file in root's folder", 0, 0, 0644, 0, 0755, nullptr},
      {"root's, writable by its group", 0, 0, 0664, 0, 0755,
       "QUEVIS.CFG (owned by root (uid 0), mode 0664) can be written by its "
       "group or others"},
      {"root's, in a folder anyone can write", 0, 0, 0644, 0, 0777,
       "folder (owned by root (uid 0), mode 0777), which another account can "
       "write or replace"},
      {"root's, in a sticky folder of root's", 0, 0, 0644, 0, 01777, nullptr},
      {"root's, in the account's folder", 0, 0, 0644, other, 0755,
       "folder (owned by nobody (uid 65534), mode 0755), which another "
       "account can write or replace"},
      {"the account's, read with root's rights", 0, other, 0644, other, 0755,
       "QUEVIS.CFG (owned by nobody (uid 65534), mode 0644) belongs to "
       "another account than root"},
      {"the account's, read by the account", other, other, 0666, other, 0777,
       nullptr},
      {"root's, read by the account", other, 0, 0644, 0, 0755, nullptr},
      {"root's, read by the account, in its folder", other, 0, 0644, other,
       0755, "which another account can write or replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder top("quevis-trust");
    // Lets the unprivileged reader pass through to the folder below, with write permission for the
    // owner alone, so that this level causes no refusal of its own.
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string folder = top / "folder";
    const std::string file = folder + "/QUEVIS.CFG";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    test::WriteFileBytes(file, "USERS\r\n");
    ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
    // Set by chmod, which the umask does not affect, so the mode is exactly the one in the table.
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    // The folder is handed over last, once the file in it is finished.
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    // A lambda that returns nothing, as ASSERT_EQ requires, so one body serves both runners.
    auto check = [&] {
      struct stat status;
      ASSERT_EQ(stat(file.c_str(), &status), 0);
      const PathRefusal refusal = ConfigurationTrustProblem(file, status);
      if (c.refusal == nullptr) {
        EXPECT_FALSE(refusal) << refusal.reason;
      } else {
        EXPECT_EQ(refusal.errno_value, EACCES);
        // Only a part of the reason is compared, because the full text holds the temporary
        // folder's changing name and the advice for the runner.
        EXPECT_NE(refusal.reason.find(c.refusal), std::string::npos)
            << refusal.reason;
      }
    };
    if (c.reader == 0) {
      check();
    } else {
      test::RunAsUnprivilegedUser(check);
    }
  }
}

// Only these spellings stand for a descriptor the run was given; anything
// else is a name to look up, however close.
TEST(RunnersDescriptorTest, NamesTheRunnersDescriptorsOnly) {
  // The part after the folder must be one to nine digits, which keeps the value within an int:
  // 99999999999 has eleven and is refused. "../fd/0" fails on its first character, although it
  // would lead to the same entry, and /proc/1 names another process's descriptors.
  const struct {
    const char* name;
    std::optional<int> descriptor;
  } cases[] = {
      {"-", 0},
      {"/dev/stdin", 0},
      {"/dev/fd/0", 0},
      {"/dev/fd/63", 63},
      {"/proc/self/fd/7", 7},
      {"./-", std::nullopt},
      {"--", std::nullopt},
      {"/dev/stdout", std::nullopt},
      {"/dev/fd/", std::nullopt},
      {"/dev/fd/3x", std::nullopt},
      {"/dev/fd/../fd/0", std::nullopt},
      {"/dev/fd/99999999999", std::nullopt},
      {"/proc/1/fd/0", std::nullopt},
      {"dev/stdin", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunnersDescriptor(c.name), c.descriptor) << c.name;
  }
}

}  // namespace
}  // namespace quevis
