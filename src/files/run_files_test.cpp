#include "files/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::WriteFileBytes;

// A run's files in one folder, as a run of "USERS" with bulletins "BLT3"
// names them.
class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"USERS", "USERS.BAK", "QUEVIS.CFG", "BLT3"}) {
      WriteFileBytes(folder_ / name, name);
    }
    names_.path(RunFile::kUserFile) = folder_ / "USERS";
    names_.path(RunFile::kBackup) = folder_ / "USERS.BAK";
    names_.path(RunFile::kJournal) = folder_ / "USERS.quevis-journal";
    names_.path(RunFile::kPlainBulletin) = folder_ / "BLT3";
    names_.path(RunFile::kColourBulletin) = folder_ / "BLT3G";
    names_.configuration = folder_ / "QUEVIS.CFG";
  }

  TempFolder folder_{"quevis-run-files"};
  RunFileNames names_;
};

// Each file is judged against every other and QUEVIS.CFG, by name (a link
// the rule follows, to a file or to a name not made yet) and by inode (a
// hard link); both files of a pair are refused.
TEST_F(RunFilesTest, NoFileIsAnotherOfTheRunsFiles) {
  EXPECT_FALSE(RunFileRefusal(names_, RunFile::kJournal));
  const struct {
    const char* what;
    const char* link_name;
    const char* target;
    bool hard;
    RunFile refused;
    const char* other;  // what the refusal names
  } cases[] = {
      {"journal to backup", "USERS.quevis-journal", "USERS.BAK", false,
       RunFile::kJournal, "USERS.BAK (the backup)"},
      {"backup to journal", "USERS.quevis-journal", "USERS.BAK", false,
       RunFile::kBackup, "USERS.quevis-journal (the journal)"},
      {"journal to QUEVIS.CFG, hard", "USERS.quevis-journal", "QUEVIS.CFG",
       true, RunFile::kJournal, "QUEVIS.CFG (the configuration)"},
      {"journal to a bulletin not made yet", "USERS.quevis-journal", "BLT3G",
       false, RunFile::kJournal, "BLT3G (the colour bulletin)"},
      {"bulletin to the user file, hard", "BLT3G", "USERS", true,
       RunFile::kColourBulletin, "USERS (the user file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = folder_ / c.link_name;
    if (c.hard) {
      fs::create_hard_link(folder_ / c.target, link);
    } else {
      fs::create_symlink(c.target, link);
    }
    const PathRefusal refusal = RunFileRefusal(names_, c.refused);
    EXPECT_TRUE(refusal.reason_says_all);
    EXPECT_NE(refusal.reason.find(": the same file as " + folder_.path() + "/" +
                                  c.other),
              std::string::npos)
        << refusal.reason;
    fs::remove(link);
  }
}

// What is not a regular file is refused before anything is opened; a file
// the run does not write (no path) is never refused.
TEST_F(RunFilesTest, ANameThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkfifo((folder_ / "USERS.quevis-journal").c_str(), 0644), 0);
  EXPECT_NE(RunFileRefusal(names_, RunFile::kJournal)
                .reason.find("a FIFO, not a regular file"),
            std::string::npos);
  names_.path(RunFile::kJournal).clear();
  EXPECT_FALSE(RunFileRefusal(names_, RunFile::kJournal));
}

// A hard link made after the names were looked at is found once the file
// is open.
TEST_F(RunFilesTest, WhatWasOpenedIsAskedAgain) {
  struct stat opened;
  ASSERT_EQ(stat((folder_ / "BLT3").c_str(), &opened), 0);
  EXPECT_FALSE(OpenedRunFileRefusal(names_, RunFile::kPlainBulletin, opened));
  fs::remove(folder_ / "USERS.BAK");
  fs::create_hard_link(folder_ / "BLT3", folder_ / "USERS.BAK");
  EXPECT_NE(OpenedRunFileRefusal(names_, RunFile::kPlainBulletin, opened)
                .reason.find("the same file as " + folder_.path() +
                             "/USERS.BAK (the backup)"),
            std::string::npos);
}

}  // namespace
}  // namespace quevis
