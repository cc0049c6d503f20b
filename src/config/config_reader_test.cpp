#include "config/config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/posix_io.h"
#include "console/errors.h"

namespace quevis {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(ConfigurationLinesTest, LineEndsDataEndAndLength) {
  const std::string x255(255, 'x');
  const struct {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"nothing", "", {"", "", "", "", ""}},
      {"CR, LF and CR LF each end a line; LF CR is two",
       "a\rb\nc\r\nd\n\re",
       {"a", "b", "c", "d", ""}},
      {"CR LF then LF", "a\r\n\nb", {"a", "", "b", "", ""}},
      {"a CR at the very end", "a\r", {"a", "", "", "", ""}},
      {"no line end at the end", "a\rb", {"a", "b", "", "", ""}},
      {"fewer than five lines", "one\ntwo\n", {"one", "two", "", "", ""}},
      {"only the first five lines",
       "1\r2\r3\r4\r5\r6\r7",
       {"1", "2", "3", "4", "5"}},
      {"Ctrl-Z ends the data mid-line",
       "a\rb\x1a"
       "c\rd\re",
       {"a", "b", "", "", ""}},
      {"Ctrl-Z at a line start", "a\r\x1a\rb", {"a", "", "", "", ""}},
      {"Ctrl-Z right after a CR, before its LF",
       "a\r\x1a\nb",
       {"a", "", "", "", ""}},
      {"exactly 255 characters", x255 + "\rb", {x255, "b", "", "", ""}},
      {"a longer line keeps 255 and skips the rest",
       x255 + "yyyy\r\nb",
       {x255, "b", "", "", ""}},
      {"Ctrl-Z in the skipped rest still ends the data",
       x255 + "yy\x1ayy\rb",
       {x255, "", "", "", ""}},
      {"NUL bytes are ordinary characters",
       "a\0b\r\0\r\r\r\0"s,
       {"a\0b"s, "\0"s, "", "", "\0"s}},
      {"other control bytes too",
       "\t \x1b\x7f\xff\r",
       {"\t \x1b\x7f\xff", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigurationLines(c.bytes), c.lines) << c.name;
  }
}

TEST(ParseConfigurationTest, ATypicalFile) {
  Settings settings = ParseConfiguration(
      "/bbs/data/USERS\r\n  none \t\r\n100\r\n10\r\n20 30\r\nextra\r\n");
  EXPECT_EQ(settings.UsersPath, "/bbs/data/USERS");
  EXPECT_EQ(settings.BulletinPath, "  none \t");  // exactly as read
  EXPECT_EQ(settings.DownloadThreshold, 100);
  EXPECT_EQ(settings.MinimumRatio, 10);
  EXPECT_EQ(settings.LevelList, (LevelList{20, 30}));
}

TEST(ParseConfigurationTest, MissingLinesReadAsEmpty) {
  Settings settings = ParseConfiguration("USERS");
  EXPECT_EQ(settings.UsersPath, "USERS");
  EXPECT_EQ(settings.BulletinPath, "");
  EXPECT_EQ(settings.DownloadThreshold, 0);
  EXPECT_EQ(settings.MinimumRatio, 0);
  EXPECT_TRUE(settings.LevelList.empty());

  EXPECT_EQ(ParseConfiguration("").UsersPath, "");
}

std::string WithLine(int number, const std::string& line) {
  return std::string(number - 1, '\r') + line + "\r";
}

TEST(ParseConfigurationTest, MinimumRatioLine) {
  const struct {
    std::string line;
    uint8_t ratio;
  } cases[] = {
      {"10", 10},  {"3.5", 0},          {"300", 44},       {"-1", 255},
      {" 12", 12}, {"$14", 20},         {"12 ", 0},        {"", 0},
      {"-$FF", 1}, {"2147483647", 255}, {"2147483648", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConfiguration(WithLine(4, c.line)).MinimumRatio, c.ratio)
        << '"' << c.line << '"';
  }
}

TEST(ParseConfigurationTest, DownloadThresholdLine) {
  const struct {
    std::string line;
    int32_t threshold;
  } cases[] = {
      {"1e2", 100},
      {"2.9", 2},
      {"-2.9", -2},
      {"-.5", 0},
      {".5", 0},
      {"12.", 12},
      {"abc", 0},
      {"100 ", 0},
      {"", 0},
      {"1e-400", 0},
      {"2147483647", 2147483647},
      {"2147483647.9", 2147483647},
      {"-2147483647.9", -2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConfiguration(WithLine(3, c.line)).DownloadThreshold,
              c.threshold)
        << '"' << c.line << '"';
  }
}

TEST(ParseConfigurationTest, ThresholdOutsideThirtyTwoBitsIsError207) {
  for (const std::string line :
       {"3e9", "2147483648", "-2147483648", "-2147483648.5", "1e400", "-1e400",
        "1e99999999999999999999"}) {
    try {
      ParseConfiguration(WithLine(3, line));
      ADD_FAILURE() << '"' << line << "\" gave no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 207) << line;
      EXPECT_EQ(error.location(), "ReadConfiguration line 3") << line;
    }
  }
}

TEST(ParseConfigurationTest, LevelListLine) {
  const struct {
    std::string line;
    LevelList levels;
  } cases[] = {
      {"  20 30   40", {20, 30, 40}},
      {"1000 25x 7", {100, 0, 7}},  // each word cut to three characters
      {"20,30,40", {0}},
      {"40 ", {40}},  // trailing spaces are dropped first
      {"40   ", {40}},
      {"40\t", {0}},  // only spaces are dropped
      {"", {}},
      {"     ", {}},
      {"$14 -1 300 $FF0", {20, 255, 44, 255}},
      {"-12345", {244}},  // the cut "-12" is -12, 244 in 8 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConfiguration(WithLine(5, c.line)).LevelList, c.levels)
        << '"' << c.line << '"';
  }
}

// Any bytes at all give settings or error 207, and nothing ever exceeds what
// a 255-character line can hold.
TEST(ParseConfigurationTest, ArbitraryBytesGiveSettingsOr207) {
  const std::string alphabet = "0123456789.eE+-$ aF\r\n\x1a\0\t"s;
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 700, '\0');
    for (char& byte : bytes) {
      byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                               : alphabet[random() % alphabet.size()];
    }
    try {
      Settings settings = ParseConfiguration(bytes);
      EXPECT_LE(settings.UsersPath.size(), 255u);
      EXPECT_LE(settings.BulletinPath.size(), 255u);
      EXPECT_LE(settings.LevelList.size(), 128u);
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 207);
    }
  }
}

TEST(FindConfigurationTest, CandidatesInOrder) {
  const std::string long_entry(300, 'd');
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
    return path != "QUEVIS.CFG" && path != "/a/QUEVIS.CFG";
  });
  EXPECT_EQ(found, "/b/QUEVIS.CFG");
  EXPECT_EQ(tried, (std::vector<std::string>{"QUEVIS.CFG", "/a/QUEVIS.CFG",
                                             "/b/QUEVIS.CFG"}));

  EXPECT_EQ(FindConfiguration("/a", [](const std::string&) { return true; }),
            "QUEVIS.CFG");
}

// Each test runs in a fresh temporary folder made the current one, with PATH
// saved and put back afterwards.
class ReadConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quevis-config-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    old_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    if (const char* path = getenv("PATH")) old_path_ = path;
  }

  void TearDown() override {
    std::filesystem::current_path(old_folder_);
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Makes folder (relative to the temporary one) and returns its full path.
  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(folder_ / name);
    return (folder_ / name).string();
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    FileDescriptor file(posix::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(file.valid()) << path;
    ASSERT_TRUE(posix::WriteFully(file.get(), bytes.data(), bytes.size()));
    ASSERT_EQ(file.Close(), 0);
  }

  static void SetPath(const std::string& value) {
    setenv("PATH", value.c_str(), 1);
  }

  std::filesystem::path folder_;
  std::filesystem::path old_folder_;
  std::optional<std::string> old_path_;
};

TEST_F(ReadConfigurationTest, TheCurrentFolderComesFirst) {
  std::string one = Folder("one");
  WriteFile("QUEVIS.CFG", "HERE\r\n");
  WriteFile(one + "/QUEVIS.CFG", "ONE\r\n");
  SetPath(one);
  EXPECT_EQ(ReadConfiguration().UsersPath, "HERE");
}

TEST_F(ReadConfigurationTest, PathEntriesLeftToRightPassingOverFolders) {
  std::string empty = Folder("empty");
  std::string holds_folder = Folder("holds_folder");
  Folder("holds_folder/QUEVIS.CFG");
  std::string two = Folder("two");
  std::string three = Folder("three");
  WriteFile(two + "/QUEVIS.CFG", "TWO\r\n");
  WriteFile(three + "/QUEVIS.CFG", "THREE\r\n");
  SetPath(empty + ":" + holds_folder + "::" + two + "/:" + three);
  EXPECT_EQ(ReadConfiguration().UsersPath, "TWO");
}

TEST_F(ReadConfigurationTest, LinksCountWhenTheyLeadToAFile) {
  std::string dangling = Folder("dangling");
  std::string linked = Folder("linked");
  std::filesystem::create_symlink(folder_ / "nowhere",
                                  dangling + "/QUEVIS.CFG");
  WriteFile((folder_ / "real.cfg").string(), "LINKED\r\n");
  std::filesystem::create_symlink(folder_ / "real.cfg", linked + "/QUEVIS.CFG");
  SetPath(dangling + ":" + linked);
  EXPECT_EQ(ReadConfiguration().UsersPath, "LINKED");
}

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

  unsetenv("PATH");
  ExpectConfigurationMissing();
}

TEST_F(ReadConfigurationTest, WithoutPathOnlyTheCurrentFolderIsSearched) {
  unsetenv("PATH");
  WriteFile("QUEVIS.CFG", "HERE");
  EXPECT_EQ(ReadConfiguration().UsersPath, "HERE");
}

TEST_F(ReadConfigurationTest, ReadsTheWholeFileIntoSettings) {
  WriteFile("QUEVIS.CFG", "USERS\r\nNONE\r\n1e2\r\n$14\r\n  20 30   40 \r\n");
  Settings settings = ReadConfiguration();
  EXPECT_EQ(settings.UsersPath, "USERS");
  EXPECT_EQ(settings.BulletinPath, "NONE");
  EXPECT_EQ(settings.DownloadThreshold, 100);
  EXPECT_EQ(settings.MinimumRatio, 20);
  EXPECT_EQ(settings.LevelList, (LevelList{20, 30, 40}));
}

// The file is read in blocks: a CR LF pair split across two of them is still
// one line end, and a first line far longer than a block is cut and skipped.
TEST_F(ReadConfigurationTest, LineEndsAcrossReadBlocks) {
  for (size_t cr_at : {4095u, 4096u, 8191u, 100000u}) {
    WriteFile("QUEVIS.CFG", std::string(cr_at, 'x') + "\r\nBULLETIN\r\n7\r\n");
    Settings settings = ReadConfiguration();
    EXPECT_EQ(settings.UsersPath, std::string(255, 'x')) << cr_at;
    EXPECT_EQ(settings.BulletinPath, "BULLETIN") << cr_at;
    EXPECT_EQ(settings.DownloadThreshold, 7) << cr_at;
  }
}

TEST_F(ReadConfigurationTest, ThresholdError207FromTheFile) {
  WriteFile("QUEVIS.CFG", "USERS\r\nNONE\r\n3e9\r\n");
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 207);
  }
}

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
              detail.empty() ? ErrnoDetail(path, errno_value) : detail);
  }
}

// A socket exists and is not a folder, so the search accepts it; only a
// regular file is read, so it is refused before any open.
TEST_F(ReadConfigurationTest, AFoundFileThatCannotBeOpenedShowsTheIoBox) {
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  FileDescriptor socket_file(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "QUEVIS.CFG";
  name.copy(address.sun_path, name.size());
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  unsetenv("PATH");
  ExpectOpenFailureBox(EACCES, "QUEVIS.CFG",
                       "QUEVIS.CFG: a socket, not a regular file");
}

TEST_F(ReadConfigurationTest, AnUnreadableFileShowsTheIoBox) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop root from reading";
  }
  std::string locked = Folder("locked");
  WriteFile(locked + "/QUEVIS.CFG", "USERS\r\n");
  ASSERT_EQ(chmod((locked + "/QUEVIS.CFG").c_str(), 0), 0);
  SetPath(locked);
  ExpectOpenFailureBox(EACCES, locked + "/QUEVIS.CFG");
}

// Reading /proc/self/mem at offset 0 fails with EIO, which gives a file that
// opens but cannot be read.
TEST_F(ReadConfigurationTest, AReadFailureIsARunTimeError) {
  struct stat status;
  if (stat("/proc/self/mem", &status) != 0) {
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  std::filesystem::create_symlink("/proc/self/mem", "QUEVIS.CFG");
  try {
    ReadConfiguration();
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), IoErrorNumber(EIO, IoDirection::kRead));
    EXPECT_EQ(error.location(), "ReadConfiguration");
    EXPECT_EQ(error.detail(), ErrnoDetail("QUEVIS.CFG", EIO));
  }
}

}  // namespace
}  // namespace quevis
