// Whole runs of the real binary without a terminal, as a nightly job runs
// it: what it changes in the user file, what it leaves beside it, what it
// prints and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "files/posix_io.h"
#include "journal/journal.h"
#include "tests/literal_user_file.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::RunProgram;
using test::RunResult;
using test::WriteFileBytes;

class RunTest : public ::testing::Test {
 protected:
  test::BbsFolder bbs_{"quevis-run"};
  const std::string folder_ = bbs_.path();

  std::string Path(const std::string& name) const { return bbs_.Path(name); }
  void WriteConfiguration(const std::string& text) {
    WriteFileBytes(Path("QUEVIS.CFG"), text);
  }
  void WriteUsers(const std::vector<UserSpec>& users, size_t extra_bytes = 0) {
    std::vector<uint8_t> image = BuildUserFileImage(users);
    image.resize(image.size() + extra_bytes, 0x5A);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    // A new user file: no journal of runs on another.
    unlink(Path("USERS.quevis-journal").c_str());
  }
  RunResult Run(const std::vector<std::string>& arguments = {}) {
    return bbs_.Quevis(arguments);
  }
};

// Threshold 100, minimum ratio 10, levels 20 and 30; each user with the
// level the rules must leave.
struct Case {
  UserSpec user;
  uint8_t expected_level;
};
const std::vector<Case> kCases = {
    {{"ALICE", 20, 250, 20}, 19},   // ratio 12.5 from 20: drops
    {{"BOB", 20, 50, 1}, 20},       // below the threshold: stays
    {{"CAROL", 19, 500, 100}, 20},  // ratio 5 below the minimum: returns
    {{"DAVE", 19, 50, 0}, 20},      // below the threshold: returns
    {{"ERIN", 19, 1000, 50}, 19},   // ratio 20 at 19: stays below
    {{"FRANK", 30, 100, 10}, 29},   // threshold and ratio exactly met
    {{"GRACE", 25, 1e6, 1}, 25},    // not a watched level
    {{"HEIDI", 20, 0, 0}, 20},      // zero totals count as 1
    {{"IVAN", 29, 0, 5}, 30},       // below the threshold: returns
};
const char kConfiguration[] = "USERS\r\nBLT3\r\n100\r\n10\r\n20 30\r\n";

std::vector<UserSpec> CaseUsers() {
  std::vector<UserSpec> users;
  for (const Case& c : kCases) users.push_back(c.user);
  return users;
}

TEST_F(RunTest, ChangesExactlyTheLevelBytesTheRulesChange) {
  WriteConfiguration(kConfiguration);
  WriteUsers(CaseUsers());
  const std::string before = ReadFileBytes(Path("USERS"));

  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;

  const std::string after = ReadFileBytes(Path("USERS"));
  ASSERT_EQ(after.size(), before.size());
  for (size_t offset = 0; offset < after.size(); ++offset) {
    size_t record = offset / kRecordSize;
    if (record > 0 && offset % kRecordSize == kSecurityLevelOffset) {
      EXPECT_EQ(static_cast<uint8_t>(after[offset]),
                kCases[record - 1].expected_level)
          << kCases[record - 1].user.name;
    } else {
      ASSERT_EQ(after[offset], before[offset]) << "byte " << offset;
    }
  }
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), before);
}

// A user file with a hole of 16 MB between the users at its start and one
// near its end (a DOS program that seeks far and writes once makes one):
// the run changes the users at both ends, and the backup reads as the file
// did and takes about its blocks, whether the kernel copies or a buffer
// does (the first kernel copy refused, as a file system that cannot).
TEST_F(RunTest, ASparseUserFileHasASparseBackup) {
  constexpr size_t kRecords = 40000;
  const struct {
    const char* how;
    std::vector<std::string> environment;
  } copies[] = {
      {"in the kernel", {}},
      {"through a buffer",
       {test::ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder_,
        "QUEVIS_FAULT_CALL=copy", "QUEVIS_FAULT_NTH=1",
        "QUEVIS_FAULT_ERRNO=EINVAL"}},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.how);
    WriteConfiguration(kConfiguration);
    WriteUsers(CaseUsers());
    unlink(Path("USERS.BAK").c_str());
    const std::vector<uint8_t> last =
        BuildUserFileImage({{"LAST", 30, 1000, 10}});
    FileDescriptor users(posix::Open(Path("USERS"), O_RDWR));
    ASSERT_TRUE(users.valid());
    ASSERT_TRUE(posix::PwriteFully(users.get(), last.data() + kRecordSize,
                                   kRecordSize,
                                   (kRecords - 1) * off_t{kRecordSize}));
    ASSERT_EQ(users.Close(), 0);
    struct stat before_status;
    ASSERT_EQ(stat(Path("USERS").c_str(), &before_status), 0);
    ASSERT_EQ(before_status.st_size, off_t{kRecords * kRecordSize});
    if (before_status.st_blocks * 512 > 1024 * 1024) {
      GTEST_SKIP() << "this file system makes no holes";
    }
    const std::string before = ReadFileBytes(Path("USERS"));

    std::vector<std::string> environment = {"TERM",
                                            "PATH=" + folder_ + "/nowhere"};
    environment.insert(environment.end(), copy.environment.begin(),
                       copy.environment.end());
    const RunResult result = RunProgram({QUEVIS_BINARY}, folder_, environment);
    ASSERT_EQ(result.exit_status(), 0) << result.Describe();

    struct stat backup_status;
    ASSERT_EQ(stat(Path("USERS.BAK").c_str(), &backup_status), 0);
    EXPECT_LE(backup_status.st_blocks, before_status.st_blocks + 16);
    EXPECT_TRUE(ReadFileBytes(Path("USERS.BAK")) == before);
    const std::string after = ReadFileBytes(Path("USERS"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(static_cast<uint8_t>(after[kRecordSize + kSecurityLevelOffset]),
              19);
    EXPECT_EQ(static_cast<uint8_t>(
                  after[(kRecords - 1) * kRecordSize + kSecurityLevelOffset]),
              29);
  }
}

TEST_F(RunTest, PlainOutputListsUsersChangesAndCounters) {
  WriteConfiguration(kConfiguration);
  WriteUsers(CaseUsers());
  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;

  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  for (const char* line : {
           "record 1 ALICE: 20 -> 19\n",
           "record 3 CAROL: 19 -> 20\n",
           "record 4 DAVE: 19 -> 20\n",
           "record 6 FRANK: 30 -> 29\n",
           "record 9 IVAN: 29 -> 30\n",
           "Number of Records: 9\n",
           "Stable Users: 3\n",
           "Unstable Users: 2\n",
           "Total Stable Users: 8\n",
           "Total Unstable Users: 5\n",
       }) {
    EXPECT_NE(result.out.find(line), std::string::npos)
        << "missing: " << line << "in:\n"
        << result.out;
  }
  // ALICE's log line: the name's 25 bytes, upload right-justified in 8,
  // download left-justified in 8, the ratio 12.5 cut to " 12", old and new
  // level; trailing blanks dropped.
  const std::string alice =
      "ALICE" + std::string(20 + 4 + 6, ' ') + "20" + std::string(6, ' ') +
      "250" + std::string(5 + 5 + 1, ' ') + "12" + std::string(4, ' ') + "20" +
      std::string(1 + 4, ' ') + "19\n";
  EXPECT_NE(result.out.find(alice), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("record 5 "), std::string::npos)
      << "ERIN did not change";
}

TEST_F(RunTest, WritesBothBulletinsWithTheListedUsers) {
  WriteConfiguration(kConfiguration);
  WriteUsers(CaseUsers());
  ASSERT_EQ(Run().exit_status(), 0);
  const std::string plain = ReadFileBytes(Path("BLT3"));
  const std::string colour = ReadFileBytes(Path("BLT3G"));
  // Seven banner lines and ALICE, ERIN and FRANK, each ended by CR LF.
  size_t lines = 0;
  for (size_t at = plain.find("\r\n"); at != std::string::npos;
       at = plain.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 10u);
  EXPECT_NE(plain.find("   ERIN "), std::string::npos);
  EXPECT_NE(colour.find("\x1b[33;1mFRANK"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n");
}

TEST_F(RunTest, NoneInAnyCaseWritesNoBulletin) {
  WriteConfiguration("USERS\r\nnOnE\r\n100\r\n10\r\n20 30\r\n");
  WriteUsers(CaseUsers());
  ASSERT_EQ(Run().exit_status(), 0);
  EXPECT_FALSE(fs::exists(Path("nOnE")));
  EXPECT_FALSE(fs::exists(Path("nOnEG")));
}

TEST_F(RunTest, MissingConfigurationIsTheBoxTextOnStandardError) {
  RunResult result = Run();
  EXPECT_EQ(result.exit_status(), 1);
  EXPECT_NE(result.err.find("QUEVIS.CFG file missing!"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

TEST_F(RunTest, ConfigurationFoundAlongPath) {
  fs::create_directory(Path("etc"));
  WriteFileBytes(Path("etc/QUEVIS.CFG"),
                 "USERS\nNONE\n100\n10\n20 30\n");  // a Linux editor's file
  WriteUsers(CaseUsers());
  RunResult result =
      RunProgram({QUEVIS_BINARY}, folder_,
                 {"TERM", "PATH=" + Path("absent") + ":" + Path("etc")});
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;
  EXPECT_EQ(static_cast<uint8_t>(ReadFileBytes(
                Path("USERS"))[kRecordSize + kSecurityLevelOffset]),
            19);
}

// Nothing at the path line 1 names, however it is missing, is the user
// file's own box, not the bare "File Not Found" of a failed open.
TEST_F(RunTest, MissingUserFileIsItsBoxAndNoBackup) {
  for (const char* users_path : {"USERS", "absent/USERS", ""}) {
    SCOPED_TRACE(std::string("line 1 \"") + users_path + "\"");
    WriteConfiguration(std::string(users_path) +
                       "\r\nBLT3\r\n100\r\n10\r\n20 30\r\n");
    RunResult result = Run();
    EXPECT_EQ(result.exit_status(), 1);
    EXPECT_EQ(result.err.find("quevis: USERS file not found! ("), 0u)
        << result.err;
    EXPECT_EQ(result.err.find("File Not Found"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(Path("USERS.BAK")));
  }
}

// A user file written out byte by byte: the run changes byte 107 of record
// 1 (ALICE, 20 to 19) and nothing else; the backup is the file as it was.
TEST_F(RunTest, ALiteralUserFileChangesExactlyTheLevelByteTheRulesName) {
  WriteConfiguration("USERS\r\nNONE\r\n100\r\n10\r\n20 30\r\n");
  const std::string before = test::LiteralUserFile();
  ASSERT_EQ(before.size(), 1200u);
  WriteFileBytes(Path("USERS"), before);
  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.Describe();
  std::string expected = before;
  expected[400 + 107] = 0x13;
  EXPECT_EQ(ReadFileBytes(Path("USERS")), expected);
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), before);
}

// A run-time error's number has three digits on its line, whatever its
// size: the whole last line, CR LF included, and the number as the status.
TEST_F(RunTest, ABulletinThatCannotBeWrittenEndsWithItsThreeDigitNumber) {
  const struct {
    const char* what;
    const char* bulletin_path;
    bool folder_in_its_place;
    int status;
    const char* line;
  } cases[] = {
      {"no such folder", "absent/BLT3", false, 2,
       "Runtime error 002 at WriteBulletins BLT3.\r\n"},
      {"a folder where the bulletin goes", "BLT3", true, 5,
       "Runtime error 005 at WriteBulletins BLT3.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfiguration(std::string("USERS\r\n") + c.bulletin_path +
                       "\r\n100\r\n10\r\n20 30\r\n");
    WriteUsers(CaseUsers());
    if (c.folder_in_its_place) fs::create_directory(Path("BLT3"));
    RunResult result = Run();
    EXPECT_EQ(result.exit_status(), c.status) << result.Describe();
    const size_t at = result.out.rfind("Runtime error");
    ASSERT_NE(at, std::string::npos) << result.out;
    // The bulletins are made before the pass, so the line may be the first.
    if (at > 0) {
      EXPECT_EQ(result.out[at - 1], '\n') << "the line starts a line";
    }
    EXPECT_EQ(result.out.substr(at), c.line);
    fs::remove_all(Path("BLT3"));
  }
}

TEST_F(RunTest, ThresholdOutOfRangeIsRunTimeError207) {
  WriteConfiguration("USERS\r\nBLT3\r\n3e9\r\n10\r\n20 30\r\n");
  WriteUsers(CaseUsers());
  const std::string before = ReadFileBytes(Path("USERS"));
  RunResult result = Run();
  EXPECT_EQ(result.exit_status(), 207);
  EXPECT_EQ(result.out.rfind("Runtime error 207 at ", 0), 0u) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - 3), ".\r\n");
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before);
}

TEST_F(RunTest, PartialLastRecordWritesWholeRecordsThenFailsWith100) {
  WriteConfiguration(kConfiguration);
  WriteUsers({kCases[0].user, kCases[1].user}, 10);  // 3 x 400 + 10 bytes
  RunResult result = Run();
  EXPECT_EQ(result.exit_status(), 100);
  EXPECT_EQ(result.out.substr(result.out.find("Runtime error")),
            "Runtime error 100 at ReadUserRecord 3.\r\n");
  const std::string after = ReadFileBytes(Path("USERS"));
  EXPECT_EQ(static_cast<uint8_t>(after[kRecordSize + kSecurityLevelOffset]),
            19);
  EXPECT_FALSE(fs::exists(Path("BLT3")));
}

// A user file without a whole user record is refused before the backup, so
// a good backup is never replaced by a useless one.
TEST_F(RunTest, UserFileOfOnlyRecordZeroOrNothingIsRefusedBeforeTheBackup) {
  for (bool only_record_zero : {true, false}) {
    SCOPED_TRACE(only_record_zero);
    WriteConfiguration(kConfiguration);
    if (only_record_zero) {
      WriteUsers({});
    } else {
      WriteFileBytes(Path("USERS"), "");
    }
    WriteFileBytes(Path("USERS.BAK"), "the previous backup");
    RunResult result = Run();
    EXPECT_EQ(result.exit_status(), 1);
    EXPECT_NE(result.err.find("USERS file holds no user record!"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), "the previous backup");
  }
}

TEST_F(RunTest, GeneratedUserBaseChangesOnlyLevelBytesByOneStep) {
  WriteDemoFolder(folder_, 3000, 7);
  const std::string before = ReadFileBytes(Path("USERS"));
  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.err;
  const std::string after = ReadFileBytes(Path("USERS"));
  ASSERT_EQ(after.size(), before.size());
  size_t changed = 0;
  for (size_t offset = 0; offset < after.size(); ++offset) {
    if (after[offset] == before[offset]) continue;
    ASSERT_EQ(offset % kRecordSize, kSecurityLevelOffset) << "byte " << offset;
    int old_level = static_cast<uint8_t>(before[offset]);
    int new_level = static_cast<uint8_t>(after[offset]);
    EXPECT_EQ(std::abs(old_level - new_level), 1) << "byte " << offset;
    ++changed;
  }
  EXPECT_GT(changed, 0u);
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), before);
}

// A log reader that quits early does not stop the run half way: the second
// run finds nothing left to change.
TEST_F(RunTest, AnOutputReaderThatGoesAwayDoesNotStopTheRun) {
  WriteDemoFolder(folder_, 3000, 11);
  RunResult piped = RunProgram(
      {"/bin/bash", "-c",
       "\"$0\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", QUEVIS_BINARY},
      folder_, {"TERM", "PATH=" + folder_ + "/nowhere"});
  EXPECT_EQ(piped.exit_status(), 0) << piped.err;
  EXPECT_EQ(piped.signal, 0);
  RunResult again = Run();
  ASSERT_EQ(again.exit_status(), 0) << again.err;
  EXPECT_NE(again.out.find("\nStable Users: 0\nUnstable Users: 0\n"),
            std::string::npos)
      << again.out.substr(again.out.size() - 200);
}

TEST_F(RunTest, PreviewListsTheChangesAndWritesNothing) {
  WriteConfiguration(kConfiguration);
  WriteUsers(CaseUsers());
  WriteFileBytes(Path("USERS.BAK"), "yesterday's backup");
  WriteFileBytes(Path("BLT3"), "yesterday's bulletin");
  const std::string before = ReadFileBytes(Path("USERS"));
  const auto modified = fs::last_write_time(Path("USERS"));

  for (const char* option : {"--dry-run", "-n"}) {
    RunResult result = Run({option});
    ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;
    EXPECT_NE(result.out.find("record 1 ALICE: 20 -> 19\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Unstable Users: 2\n"), std::string::npos);
    EXPECT_NE(result.out.find("nothing was written"), std::string::npos);
  }
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before);
  EXPECT_EQ(fs::last_write_time(Path("USERS")), modified);
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), "yesterday's backup");
  EXPECT_EQ(ReadFileBytes(Path("BLT3")), "yesterday's bulletin");
  EXPECT_FALSE(fs::exists(Path("BLT3G")));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u)
      << "QUEVIS.CFG, USERS, USERS.BAK, BLT3 and nothing else";
}

// A dry run's plain output is read by a person: its moves, listed users and
// counters each stand under a heading. A real run's and --moves output,
// which scripts read, have none.
TEST_F(RunTest, ADryRunHeadsEachKindOfLine) {
  WriteConfiguration(kConfiguration);
  WriteUsers(CaseUsers());
  const RunResult preview = Run({"-n"});
  ASSERT_EQ(preview.exit_status(), 0) << preview.Describe();
  const std::string& out = preview.out;
  const size_t moves = out.find("Moves:\n");
  const size_t listed = out.find("Listed users:\n");
  const size_t counters = out.find("Counters:\nNumber of Records: 9\n");
  EXPECT_EQ(moves, 0u) << out;
  ASSERT_NE(listed, std::string::npos) << out;
  ASSERT_NE(counters, std::string::npos) << out;
  EXPECT_LT(listed, counters) << out;
  // Every move under the first heading, every listed user under the second.
  EXPECT_LT(out.rfind("record "), listed) << out;
  EXPECT_GT(out.find("ALICE    "), listed) << out;
  EXPECT_LT(out.rfind("IVAN"), listed) << out;

  // Nothing to head: said so.
  WriteUsers({{"GRACE", 25, 1e6, 1}});
  EXPECT_TRUE(Run({"-n"}).out.starts_with(
      "Moves: none\nListed users: none\nCounters:\n"));

  WriteUsers(CaseUsers());
  for (const std::vector<std::string>& unheaded :
       {std::vector<std::string>{"-n", "--moves"},
        std::vector<std::string>{"-n", "-q"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(unheaded.empty() ? "a run" : unheaded.back());
    const RunResult result = Run(unheaded);
    ASSERT_EQ(result.exit_status(), 0) << result.Describe();
    for (const char* heading : {"Moves:", "Listed users:", "Counters:"}) {
      EXPECT_EQ(result.out.find(heading), std::string::npos) << result.out;
    }
  }
}

// A dry run says what the run's trim of the journal would drop, so that a
// bound given once by hand is no silent cut for good; it trims nothing.
TEST_F(RunTest, ADryRunSaysWhatTheJournalsBoundWouldDrop) {
  WriteUsers(CaseUsers());
  // Seven nights that each move someone: thresholds back and forth.
  for (int night = 0; night < 7; ++night) {
    WriteConfiguration(std::string("USERS\r\nBLT3\r\n") +
                       (night % 2 == 0 ? "100" : "1000") +
                       "\r\n10\r\n20 30\r\n");
    ASSERT_EQ(Run({"-q"}).exit_status(), 0);
  }
  const std::string journal = ReadFileBytes(Path("USERS.quevis-journal"));
  ASSERT_EQ(ParseJournal(journal).entries.size(), 7u);
  const struct {
    std::vector<std::string> arguments;
    std::string said;  // "" for no line
  } cases[] = {
      {{"-n", "--journal-runs", "2"},
       "quevis: the run would cut USERS.quevis-journal back to its last 1 "
       "entry before its own, dropping 6 of 7 for good (--journal-runs 2)\n"},
      {{"-n", "-q", "--journal-runs", "4"},
       "quevis: the run would cut USERS.quevis-journal back to its last 3 "
       "entries before its own, dropping 4 of 7 for good (--journal-runs 4)\n"},
      {{"-n", "--journal-runs", "8"},
       "quevis: --journal-runs 8: USERS.quevis-journal holds 7 entries; the "
       "run would drop none\n"},
      {{"-n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const RunResult preview = Run(c.arguments);
    ASSERT_EQ(preview.exit_status(), 0) << preview.Describe();
    if (c.said.empty()) {
      EXPECT_EQ(preview.out.find("USERS.quevis-journal"), std::string::npos)
          << preview.out;
    } else {
      // Just before the summary line.
      EXPECT_NE(preview.out.find(c.said + "quevis: preview only"),
                std::string::npos)
          << preview.out;
    }
    EXPECT_EQ(ReadFileBytes(Path("USERS.quevis-journal")), journal);
  }
}

// A complete run ends with one summary line on standard output, after the
// counters; -q leaves only that line (and warnings on standard error), with
// -n, -c, an empty bulletin path (the bulletin itself still goes out) and
// NONE alike. The time taken is the one part that varies.
TEST_F(RunTest, ACompleteRunEndsWithOneSummaryLineAndQuietKeepsOnlyIt) {
  const std::string counts =
      "9 records, 2 moved down, 3 moved back, 3 listed; ";
  const struct {
    const char* what;
    std::string configuration;
    std::vector<std::string> arguments;
    std::string out_before_summary;  // all of standard output before it
    std::string summary;             // up to the time taken
    std::string err;
  } cases[] = {
      {"-q",
       kConfiguration,
       {"-q"},
       "",
       "quevis: " + counts + "bulletins to BLT3 and BLT3G; ",
       ""},
      {"--quiet, a preview",
       kConfiguration,
       {"--quiet", "-n"},
       "",
       "quevis: preview only, nothing was written: 9 records, 2 would move "
       "down, 3 would move back, 3 listed; bulletins would go to BLT3 and "
       "BLT3G; ",
       ""},
      {"-q and -c, no bulletins",
       "",
       {"-c", "other.cfg", "-q"},
       "",
       "quevis: " + counts + "no bulletins (line 2 is NONE); ",
       ""},
      {"-q keeps the warnings: \"500 \" is threshold 0, so BOB drops too",
       "USERS\r\nBLT3\r\n500 \r\n10\r\n20 30\r\n",
       {"-q"},
       "",
       "quevis: 9 records, 3 moved down, 2 moved back, 5 listed; bulletins "
       "to BLT3 and BLT3G; ",
       "quevis: warning: QUEVIS.CFG line 3: \"500 \" is not a number (it "
       "ends in a blank); read as threshold 0\n"},
  };
  WriteFileBytes(Path("other.cfg"), "USERS\r\nnone\r\n100\r\n10\r\n20 30\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.configuration.empty()) WriteConfiguration(c.configuration);
    WriteUsers(CaseUsers());
    RunResult result = Run(c.arguments);
    ASSERT_EQ(result.exit_status(), 0) << result.Describe();
    EXPECT_EQ(result.err, c.err);
    ASSERT_EQ(result.out.substr(0, c.out_before_summary.size()),
              c.out_before_summary);
    const std::string summary = result.out.substr(c.out_before_summary.size());
    EXPECT_EQ(summary.substr(0, c.summary.size()), c.summary) << result.out;
    EXPECT_TRUE(std::regex_match(summary.substr(c.summary.size()),
                                 std::regex("[0-9]+ ms\n|[0-9]+\\.[0-9] s\n")))
        << result.out;
  }
  // Without -q, the summary is the last line, after the five counters; an
  // empty bulletin path puts the plain bulletin before both.
  WriteConfiguration("USERS\r\n\r\n100\r\n10\r\n20 30\r\n");
  WriteUsers(CaseUsers());
  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.Describe();
  const size_t counters = result.out.find("Total Unstable Users: 5\n");
  const size_t bulletin_end = result.out.rfind("\r\n");
  const size_t summary = result.out.find(
      "quevis: " + counts + "bulletins to standard output and G; ");
  ASSERT_NE(counters, std::string::npos) << result.out;
  ASSERT_NE(summary, std::string::npos) << result.out;
  EXPECT_LT(bulletin_end, counters);
  EXPECT_LT(counters, summary);
  EXPECT_EQ(result.out.find('\n', summary), result.out.size() - 1);
  // -q drops the listed users and changes, never the bulletin itself.
  RunResult quiet = Run({"-q"});
  ASSERT_EQ(quiet.exit_status(), 0) << quiet.Describe();
  EXPECT_EQ(quiet.out.find("record "), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("Number of Records"), std::string::npos);
  EXPECT_NE(quiet.out.find("\r\n"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.substr(quiet.out.rfind("\r\n") + 2, 8), "quevis: ");
}

// -qq: a night with nothing to say says nothing, so a job's mail means
// news; a warning, or a move that --moves prints, brings the summary back.
TEST_F(RunTest, QuietTwiceSaysNothingOnANightWithNothingToSay) {
  const std::string warning =
      "quevis: warning: QUEVIS.CFG line 3: \"500 \" is not a number (it "
      "ends in a blank); read as threshold 0\n";
  const struct {
    const char* what;
    std::string configuration;
    std::vector<std::string> arguments;
    bool second_night;       // the same run again: nothing left to move
    std::string out_starts;  // "" for no output at all
    std::string err;
  } cases[] = {
      {"moves not asked for", kConfiguration, {"-qq"}, false, "", ""},
      {"--moves, a night without moves",
       kConfiguration,
       {"--moves", "-qq"},
       true,
       "",
       ""},
      {"--moves, a night with moves",
       kConfiguration,
       {"--moves", "-qq"},
       false,
       "record 1 ALICE: 20 -> 19 (ratio 12.5 >= 10 and 250 downloads >= "
       "100)\n",
       ""},
      {"a warning",
       "USERS\r\nBLT3\r\n500 \r\n10\r\n20 30\r\n",
       {"-q", "--quiet"},
       true,
       "quevis: 9 records, 0 moved down, 0 moved back, 5 listed; ",
       warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfiguration(c.configuration);
    WriteUsers(CaseUsers());
    if (c.second_night) {
      ASSERT_EQ(Run(c.arguments).exit_status(), 0);
    }
    RunResult result = Run(c.arguments);
    ASSERT_EQ(result.exit_status(), 0) << result.Describe();
    EXPECT_EQ(result.err, c.err);
    if (c.out_starts.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_TRUE(result.out.starts_with(c.out_starts)) << result.out;
      EXPECT_TRUE(std::regex_search(result.out, std::regex("(^|\n)quevis: 9 "
                                                           "records, .*\n$")))
          << "the summary ends it: " << result.out;
    }
  }
}

// A typo is read as it always was, and standard error says so: "500 " is
// threshold 0, so BOB (50 downloads, ratio 50) drops too.
TEST_F(RunTest, ConfigurationWarningsGoToStandardErrorAndChangeNothing) {
  WriteConfiguration("USERS\r\nBLT3\r\n500 \r\n10\r\n20 30\r\n");
  WriteUsers(CaseUsers());
  RunResult result = Run();
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;
  EXPECT_EQ(result.err,
            "quevis: warning: QUEVIS.CFG line 3: \"500 \" is not a number (it "
            "ends in a blank); read as threshold 0\n");
  EXPECT_NE(result.out.find("record 2 BOB: 20 -> 19\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("warning"), std::string::npos);
}

// -c names the file; USERS inside it is the current folder's, not the one
// beside the named file.
TEST_F(RunTest, ConfigNamesTheFileAndRelativePathsStayInTheCurrentFolder) {
  fs::create_directory(Path("etc"));
  WriteFileBytes(Path("etc/bbs.cfg"), kConfiguration);
  WriteFileBytes(Path("QUEVIS.CFG"), "NOTHERE\r\nNONE\r\n");  // not read
  WriteUsers(CaseUsers());
  fs::copy_file(Path("USERS"), Path("etc/USERS"));
  const std::string beside = ReadFileBytes(Path("etc/USERS"));

  RunResult preview = Run({"-n", "-c", "etc/bbs.cfg"});
  ASSERT_EQ(preview.exit_status(), 0) << preview.out << preview.err;
  EXPECT_NE(preview.out.find("record 1 ALICE: 20 -> 19\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("USERS.BAK")));

  RunResult result = Run({"--config", Path("etc/bbs.cfg")});
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;
  EXPECT_EQ(static_cast<uint8_t>(ReadFileBytes(
                Path("USERS"))[kRecordSize + kSecurityLevelOffset]),
            19);
  EXPECT_TRUE(fs::exists(Path("BLT3")));
  EXPECT_EQ(ReadFileBytes(Path("etc/USERS")), beside);
  EXPECT_FALSE(fs::exists(Path("etc/USERS.BAK")));
  EXPECT_FALSE(fs::exists(Path("etc/BLT3")));
}

TEST_F(RunTest, MissingNamedConfigurationSaysWhichFile) {
  WriteConfiguration(kConfiguration);  // never a fallback for -c
  RunResult result = Run({"-c", "gone.cfg "});
  EXPECT_EQ(result.exit_status(), 1);
  EXPECT_EQ(result.err,
            "quevis: QUEVIS.CFG file missing! (\"gone.cfg \": No such file or "
            "directory)\n");
}

TEST_F(RunTest, MissingConfigurationNamesTheFoldersSearched) {
  RunResult result = RunProgram({QUEVIS_BINARY}, folder_,
                                {"TERM", "PATH=" + Path("absent") + ": /odd "});
  EXPECT_EQ(result.exit_status(), 1);
  EXPECT_EQ(result.err,
            "quevis: QUEVIS.CFG file missing! (looked in the current folder "
            "and in PATH's folders " +
                Path("absent") +
                ", \" /odd \"; put QUEVIS.CFG in the current folder, or name "
                "the file with -c FILE)\n");
}

// Paths that could be misread, or that hold control bytes, are quoted with
// every byte visible, on both outputs.
TEST_F(RunTest, MessagesQuoteAPathThatCouldBeMisread) {
  WriteConfiguration("USERS\r\nabsent/BL\x1b[2JT \r\n100\r\n10\r\n20 30\r\n");
  WriteUsers(CaseUsers());
  RunResult result = Run();
  EXPECT_EQ(result.exit_status(), 2) << result.out << result.err;
  EXPECT_NE(result.out.find("Runtime error 002 at WriteBulletins "
                            "\"BL\\x1B[2JT \".\r\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("quevis: Runtime error 002 at WriteBulletins "
                            "\"BL\\x1B[2JT \". (\"absent/BL\\x1B[2JT \": "
                            "No such file or directory (the folder "
                            "absent does not exist)); the same error as "
                            "the line on standard output\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("warning: QUEVIS.CFG line 2: "
                            "\"absent/BL\\x1B[2JT \" ends in a blank"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

// A box's line says what to do: the file's owner and mode, the account
// that runs, and which of the two to change; "run it as the owner" only
// when quevis does not run as the owner already. (No bulletins, which are
// looked at first and would be refused first.)
TEST_F(RunTest, PermissionDeniedNamesTheOwnerTheModeAndWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the unprivileged run";
  const struct {
    uid_t owner;
    mode_t mode;
    std::string advice;
  } cases[] = {
      {0, 0600,
       "the file USERS belongs to root (uid 0), mode 0600, and quevis runs as "
       "nobody (uid 65534): give the account quevis runs as access to it, or "
       "name a path that account may write"},
      {12345, 0600,
       "the file USERS belongs to uid 12345, mode 0600, and quevis runs as "
       "nobody (uid 65534): run quevis as the account that owns it (the "
       "BBS's own), or give the account quevis runs as access to it"},
      {test::kUnprivilegedUser, 0400,
       "the file USERS belongs to nobody (uid 65534), the account quevis "
       "runs as, but its mode 0400 denies the access: give the owner access "
       "(chmod u+rw USERS), and check the folders above it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advice);
    WriteConfiguration("USERS\r\nNONE\r\n100\r\n10\r\n20 30\r\n");
    WriteUsers(CaseUsers());
    ASSERT_EQ(chown(Path("USERS").c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(Path("USERS").c_str(), c.mode), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path("QUEVIS.CFG").c_str(), 0644), 0);
    RunResult result = RunProgram({QUEVIS_BINARY}, folder_,
                                  {"TERM", "PATH=" + folder_ + "/nowhere"},
                                  test::Privileges::kUnprivileged);
    EXPECT_EQ(result.exit_status(), 1) << result.out << result.err;
    EXPECT_EQ(result.err,
              "quevis: File Access Denied (USERS: Permission denied; " +
                  c.advice + ")\n");
  }
}

// A nightly job started with its output closed: the files the run opens
// must not take descriptors 1 and 2, or the lines meant for the output
// would be written into the user file.
TEST_F(RunTest, ClosedOutputAndErrorNeverReachTheUserFile) {
  WriteConfiguration("USERS\r\nBLT3\r\n100 \r\n10\r\n20 30\r\n");  // a warning
  std::vector<UserSpec> users;
  for (int i = 0; i < 600; ++i) users.push_back(kCases[i % kCases.size()].user);
  WriteUsers(users);
  const std::string before = ReadFileBytes(Path("USERS"));

  RunResult result =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" >&- 2>&-", QUEVIS_BINARY},
                 folder_, {"TERM", "PATH=" + folder_ + "/nowhere"});
  ASSERT_EQ(result.exit_status(), 0) << result.err;
  const std::string after = ReadFileBytes(Path("USERS"));
  ASSERT_EQ(after.size(), before.size());
  for (size_t offset = 0; offset < after.size(); ++offset) {
    if (offset % kRecordSize == kSecurityLevelOffset && offset >= kRecordSize) {
      continue;  // the levels the rules change
    }
    ASSERT_EQ(after[offset], before[offset]) << "byte " << offset;
  }
}

TEST_F(RunTest, CommandLineHelpVersionAndUsage) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.exit_status(), 0);
  EXPECT_NE(help.out.find("QUEVIS.CFG"), std::string::npos);
  RunResult version = Run({"--version"});
  EXPECT_EQ(version.exit_status(), 0);
  EXPECT_EQ(version.out.rfind("quevis ", 0), 0u) << version.out;
  RunResult unknown = Run({"--frobnicate"});
  EXPECT_EQ(unknown.exit_status(), 64);
  EXPECT_TRUE(unknown.out.empty());
  EXPECT_NE(unknown.err.find("--frobnicate"), std::string::npos);
  // None of them looks for a configuration or touches a file.
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace quevis
