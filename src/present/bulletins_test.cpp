#include "present/bulletins.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "present/banner_texts.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;

std::string Spaces(size_t count) { return std::string(count, ' '); }

const std::string kEsc = "\x1b";

// The banner lines, each built from the layout: a space, the frame and 75
// interior characters.
std::vector<std::string> PlainBanner() {
  const std::string bar(75, '\xCD');
  return {
      " \xD5" + bar + "\xB8",
      " \xB3" + Spaces(17) + "Z U D O Z A Z U   V E D O V U Z E" + Spaces(3) +
          "v1.0" + Spaces(18) + "\xB3",
      " \xB3" + Spaces(18) + std::string(kBulletinCopyrightNotice) +
          Spaces(19) + "\xB3",
      " \xB3" + Spaces(30) + std::string(kContactTelephone) + Spaces(31) +
          "\xB3",
      " \xB3" + Spaces(75) + "\xB3",
      " \xB3    Name                       Upload   /   Download    Ratio   "
      "Old    New \xB3",
      " \xD4" + bar + "\xBE",
  };
}

std::vector<std::string> ColourBanner() {
  const std::string bar(75, '\xCD');
  const std::string white = kEsc + "[37;1m";
  const std::string yellow = kEsc + "[33;1m";
  return {
      " " + white + "\xD5" + bar + "\xB8",
      " \xB3" + Spaces(18) + kEsc + "[36;1m" +
          "Z U D O Z A Z U   V E D O V U Z E" + Spaces(2) + "v1.0" +
          Spaces(18) + white + "\xB3",
      " \xB3" + yellow + Spaces(18) + std::string(kBulletinCopyrightNotice) +
          Spaces(19) + white + "\xB3",
      " \xB3" + yellow + Spaces(30) + std::string(kContactTelephone) +
          Spaces(31) + white + "\xB3",
      " \xB3" + Spaces(75) + "\xB3",
      " \xB3" + kEsc + "[34;1m" +
          "    Name                       Upload   /   Download    Ratio   "
          "Old    New " +
          white + "\xB3",
      " \xD4" + bar + "\xBE",
  };
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The lines of text, which must end with a line end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text after the last line end";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string WithoutEscapes(const std::string& line) {
  std::string visible;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    visible += line[i];
  }
  return visible;
}

ReportEntry Entry(std::string name, std::string upload, std::string download,
                  std::string ratio, std::string old_level,
                  std::string new_level) {
  return ReportEntry{std::move(name),      std::move(upload),
                     std::move(download),  std::move(ratio),
                     std::move(old_level), std::move(new_level)};
}

const ReportList kTwoEntries = {
    Entry("JOHN DOE" + Spaces(17), "     123", "456     ", "2.3", "20 ", "19 "),
    Entry("A\x07Z\x08\x0A\x0D\xDB" + Spaces(18), "12345678", "87654321", " 12",
          "256", "255"),
};

TEST(PlainBulletinTest, EmptyListIsTheSevenBannerLines) {
  const std::string bulletin = PlainBulletin({});
  EXPECT_EQ(bulletin, Joined(PlainBanner()));
  const auto lines = SplitLines(bulletin);
  ASSERT_EQ(lines.size(), 7u);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 78u) << line;
}

TEST(PlainBulletinTest, EntriesFollowInOrderUnderTheHeaderColumns) {
  std::vector<std::string> expected = PlainBanner();
  expected.push_back("   JOHN DOE" + Spaces(17) + "    " + "     123" +
                     "      " + "456     " + "     " + "2.3" + "    " + "20 " +
                     "    " + "19 ");
  expected.push_back("   A\x07Z\x08\x0A\x0D\xDB" + Spaces(18) + "    " +
                     "12345678" + "      " + "87654321" + "     " + " 12" +
                     "    " + "256" + "    " + "255");
  const std::string bulletin = PlainBulletin(kTwoEntries);
  EXPECT_EQ(bulletin, Joined(expected));

  const auto lines = SplitLines(bulletin);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[5].substr(66, 3), "Old");
  EXPECT_EQ(lines[5].substr(73, 3), "New");
  for (size_t i = 0; i < kTwoEntries.size(); ++i) {
    const std::string& line = lines[7 + i];
    const ReportEntry& entry = kTwoEntries[i];
    ASSERT_EQ(line.size(), 76u);
    // Columns are 1-based: Name 4-28, Upload 33-40, Download 47-54,
    // Ratio 60-62, Old 67-69, New 74-76.
    EXPECT_EQ(line.substr(3, 25), entry.Name);
    EXPECT_EQ(line.substr(32, 8), entry.Upload);
    EXPECT_EQ(line.substr(46, 8), entry.Download);
    EXPECT_EQ(line.substr(59, 3), entry.Ratio);
    EXPECT_EQ(line.substr(66, 3), entry.Old);
    EXPECT_EQ(line.substr(73, 3), entry.New);
  }
}

TEST(ColourBulletinTest, EmptyListIsTheBannerAndTheReset) {
  std::vector<std::string> expected = ColourBanner();
  expected.push_back(kEsc + "[0m");
  const std::string bulletin = ColourBulletin({});
  EXPECT_EQ(bulletin, Joined(expected));
  EXPECT_EQ(SplitLines(bulletin).size(), 8u);
}

TEST(ColourBulletinTest, EntriesAreColouredFieldByField) {
  std::vector<std::string> expected = ColourBanner();
  const std::string white = kEsc + "[37;1m";
  for (const ReportEntry& e : kTwoEntries) {
    expected.push_back("   " + kEsc + "[33;1m" + e.Name + "    " + white +
                       e.Upload + "      " + e.Download + "     " + kEsc +
                       "[35;1m" + e.Ratio + "    " + kEsc + "[32;1m" + e.Old +
                       "    " + kEsc + "[31;1m" + e.New);
  }
  expected.push_back(kEsc + "[0m");
  EXPECT_EQ(ColourBulletin(kTwoEntries), Joined(expected));
}

// Without its colour changes the colour bulletin shows the plain one, but for
// the title, which sits one column further right.
TEST(ColourBulletinTest, ShowsThePlainLayoutUnderItsColours) {
  const auto plain = SplitLines(PlainBulletin(kTwoEntries));
  const auto colour = SplitLines(ColourBulletin(kTwoEntries));
  ASSERT_EQ(colour.size(), plain.size() + 1);
  for (size_t i = 0; i < plain.size(); ++i) {
    const std::string visible = WithoutEscapes(colour[i]);
    if (i == 1) {
      EXPECT_EQ(visible.size(), 78u);
      EXPECT_EQ(visible.find("Z U D O"), plain[i].find("Z U D O") + 1);
    } else {
      EXPECT_EQ(visible, plain[i]) << "line " << i + 1;
    }
  }
}

TEST(BulletinsSuppressedTest, NoneInAnyCaseOfLettersOnly) {
  const struct {
    const char* path;
    bool suppressed;
  } cases[] = {
      {"NONE", true},
      {"none", true},
      {"NoNe", true},
      {"nONE", true},
      {"", false},
      {"NON", false},
      {"NONE ", false},
      {" NONE", false},
      {"N0NE", false},
      {"/bbs/NONE", false},
      {"NONEG", false},
      {"\xCE"
       "ONE",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BulletinsSuppressed(c.path), c.suppressed)
        << '"' << c.path << '"';
  }
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class WriteBulletinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quevis-bulletins-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    plain_ = folder_ / "BLT3";
    colour_ = folder_ / "BLT3G";
  }
  void TearDown() override {
    if (!previous_folder_.empty()) fs::current_path(previous_folder_);
    fs::remove_all(folder_);
  }

  void EnterFolder() {
    previous_folder_ = fs::current_path();
    fs::current_path(folder_);
  }

  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder_)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

  fs::path folder_;
  fs::path plain_;
  fs::path colour_;
  fs::path previous_folder_;
};

TEST_F(WriteBulletinsTest, WritesThePlainAndTheColourFile) {
  WriteBulletins(plain_.string(), kTwoEntries);
  EXPECT_EQ(ReadWhole(plain_), PlainBulletin(kTwoEntries));
  EXPECT_EQ(ReadWhole(colour_), ColourBulletin(kTwoEntries));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
}

TEST_F(WriteBulletinsTest, ReplacesLongerOldBulletinsWhole) {
  WriteWhole(plain_, std::string(5000, 'p'));
  WriteWhole(colour_, std::string(5000, 'c'));
  WriteBulletins(plain_.string(), {});
  EXPECT_EQ(ReadWhole(plain_), PlainBulletin({}));
  EXPECT_EQ(ReadWhole(colour_), ColourBulletin({}));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
}

TEST_F(WriteBulletinsTest, ReplacedBulletinKeepsItsPermissionsAndOwner) {
  WriteWhole(plain_, "old");
  ASSERT_EQ(chmod(plain_.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(plain_.c_str(), 65534, 65534), 0);
  }
  WriteBulletins(plain_.string(), kTwoEntries);
  struct stat status;
  ASSERT_EQ(stat(plain_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
  EXPECT_EQ(ReadWhole(plain_), PlainBulletin(kTwoEntries));
}

// Root may write any file, so read-only means no write permission bits.
TEST_F(WriteBulletinsTest, ReadOnlyBulletinEndsTheRunWithError5) {
  const struct {
    const char* read_only;
    bool plain_replaced;
  } cases[] = {{"BLT3", false}, {"BLT3G", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_only);
    WriteWhole(plain_, "old plain\r\n");
    WriteWhole(colour_, "old colour\r\n");
    const fs::path locked = folder_ / c.read_only;
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    try {
      WriteBulletins(plain_.string(), kTwoEntries);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 5);
      EXPECT_EQ(error.location(), std::string("WriteBulletins ") + c.read_only);
    }
    EXPECT_EQ(ReadWhole(plain_),
              c.plain_replaced ? PlainBulletin(kTwoEntries) : "old plain\r\n");
    EXPECT_EQ(ReadWhole(colour_), "old colour\r\n");
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
    ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
  }
}

// A file size limit makes the write of the new bulletin fail part way; the
// run then ends with the write error, and the old bulletin is still whole.
TEST_F(WriteBulletinsTest, FailedWriteKeepsTheOldBulletinAndNoTemporary) {
  WriteWhole(plain_, "old plain\r\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteBulletins(plain_.string(), kTwoEntries);
    } catch (const RunTimeError& error) {
      _exit(error.location() == "WriteBulletins BLT3" ? error.number() : 1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(ReadWhole(plain_), "old plain\r\n");
  EXPECT_EQ(FolderNames(), std::set<std::string>{"BLT3"});
}

TEST_F(WriteBulletinsTest, MissingFolderIsError2) {
  try {
    WriteBulletins((folder_ / "absent" / "BLT3").string(), {});
    FAIL() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 2);
    EXPECT_EQ(error.location(), "WriteBulletins BLT3");
  }
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(WriteBulletinsTest, SuppressedPathWritesNothing) {
  EnterFolder();
  for (const char* path : {"NONE", "none", "NoNe"}) {
    WriteBulletins(path, kTwoEntries);
  }
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(WriteBulletinsTest, EmptyPathWritesStandardOutputAndG) {
  EnterFolder();
  const fs::path captured = folder_ / "stdout";
  int capture = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(capture, STDOUT_FILENO);
  close(capture);
  EXPECT_NO_THROW(WriteBulletins("", kTwoEntries));
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(ReadWhole(captured), PlainBulletin(kTwoEntries));
  EXPECT_EQ(ReadWhole(folder_ / "G"), ColourBulletin(kTwoEntries));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"G", "stdout"}));
}

}  // namespace
}  // namespace quevis
