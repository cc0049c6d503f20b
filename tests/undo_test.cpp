// quevis --undo on the morning after a bad night: a run with a wrong
// configuration, then a day of the BBS writing other fields and adding a
// user, then the undo. Every level the run made is set back and nothing
// else changes; what the undo cannot match is listed and its status says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "config/settings.h"
#include "files/posix_io.h"
#include "journal/journal.h"
#include "present/bulletins.h"
#include "present/report.h"
#include "tests/pty_harness.h"
#include "tests/test_support.h"
#include "text/cp437.h"
#include "tools/user_file_builder.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

using test::FolderImage;
using test::ReadFileBytes;
using test::ReadFolder;
using test::RunResult;
using test::TempFolder;
using test::WriteFileBytes;

constexpr int kPartialUndo = 9;
constexpr auto kGuard = std::chrono::seconds(60);

// The threshold typed as 0 and the ratio as 0: nearly everyone at 20 or 30
// drops in one night.
const std::string kBadConfiguration =
    test::ConfigurationText("USERS", "BLT3", "0", "0", "20 30");
// The morning after: the sysop has mended the threshold and the ratio; the
// watched levels are the bad run's.
const std::string kMendedConfiguration =
    test::ConfigurationText("USERS", "BLT3", "500", "10", "20 30");
constexpr size_t kUsers = 300;

uint8_t LevelOf(const std::string& image, size_t record) {
  return static_cast<uint8_t>(
      image[record * kRecordSize + kSecurityLevelOffset]);
}
void SetLevel(std::string& image, size_t record, uint8_t level) {
  image[record * kRecordSize + kSecurityLevelOffset] = static_cast<char>(level);
}

UserRecord RecordAt(const std::string& image, size_t record) {
  UserRecord result;
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(record * kRecordSize),
              kRecordSize, result.bytes.begin());
  return result;
}

std::string AsBytes(const UserRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

// What a day of the BBS does to the file: new totals and other fields of
// every user (never the level byte), one level set by hand, one slot given
// to a new user, and one user appended.
struct BbsDay {
  size_t hand_set = 0;  // its level set by hand to 45
  size_t reused = 0;    // now another user, at 19
  size_t appended = 0;  // the new user's record number
};

BbsDay LiveADay(std::string& image, const std::string& backup) {
  const size_t records = image.size() / kRecordSize;
  for (size_t record = 1; record < records; ++record) {
    char* bytes = image.data() + record * kRecordSize;
    for (size_t offset : {30, 31, 32, 150, 151, 208, 209, 216, 217, 399}) {
      bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    }
  }
  BbsDay day;
  // A user the run moved, so the hand-set level hides a change.
  for (size_t record = 1; record < records; ++record) {
    if (LevelOf(image, record) != LevelOf(backup, record)) {
      if (day.hand_set == 0) {
        day.hand_set = record;
      } else {
        day.reused = record;
        break;
      }
    }
  }
  SetLevel(image, day.hand_set, 45);
  const UserRecord newcomer = BuildUserRecord({"New Caller", 19, 10, 1}, 777);
  image.replace(day.reused * kRecordSize, kRecordSize, AsBytes(newcomer));
  day.appended = records;
  image += AsBytes(BuildUserRecord({"Fresh Face", 29, 0, 0}, 778));
  return day;
}

// How the plain output starts a line about a record of image: its name as
// UTF-8 glyphs.
std::string ShownLineStart(const std::string& image, size_t record) {
  std::string start;
  AppendRecordLineStart(start, static_cast<int64_t>(record),
                        RecordAt(image, record));
  return GlyphText(start, true);
}

// The bulletins a run would write listing the users of image as they stand:
// each user one level below a watched level, in record order.
ReportList ListedUsers(const std::string& image, const LevelList& levels) {
  ReportList list;
  for (size_t record = 1; record < image.size() / kRecordSize; ++record) {
    const UserRecord user = RecordAt(image, record);
    for (const uint8_t watched : levels) {
      if (SecurityLevel(user) + 1 == watched) {
        FormatCurrentFields(user, ComputeUserRatio(user), list.emplace_back());
      }
    }
  }
  return list;
}

class UndoTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return bbs_.Path(name); }
  const std::string& Folder() const { return bbs_.path(); }
  // A new, empty folder for the next case of a table.
  void StartAfresh() { bbs_.StartAfresh(); }

  RunResult Quevis(const std::vector<std::string>& arguments = {}) {
    return bbs_.Quevis(arguments, {"LC_ALL=C.UTF-8"});
  }

  // The bad night: the demo users, the bad configuration, one run.
  void BadNight() {
    WriteFileBytes(
        Path("USERS"),
        test::AsText(BuildUserFileImage(GenerateDemoUsers(kUsers, 1989))));
    WriteFileBytes(Path("QUEVIS.CFG"), kBadConfiguration);
    before_run_ = ReadFileBytes(Path("USERS"));
    const RunResult run = Quevis();
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    after_run_ = ReadFileBytes(Path("USERS"));
    ASSERT_EQ(ReadFileBytes(Path("USERS.BAK")), before_run_);
    WriteFileBytes(Path("QUEVIS.CFG"), kMendedConfiguration);
  }

  test::BbsFolder bbs_{"quevis-undo"};
  std::string before_run_;
  std::string after_run_;
};

TEST_F(UndoTest, SetsBackTheRunsLevelsAndKeepsTheDaysWrites) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  size_t moved = 0;
  for (size_t record = 1; record <= kUsers; ++record) {
    moved += LevelOf(after_run_, record) != LevelOf(before_run_, record);
  }
  ASSERT_GT(moved, kUsers / 4) << "the bad night moves many users";

  std::string day = after_run_;
  const BbsDay bbs = LiveADay(day, before_run_);
  WriteFileBytes(Path("USERS"), day);

  const RunResult undo = Quevis({"--undo", "--moves"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  const std::string restored = ReadFileBytes(Path("USERS"));
  ASSERT_EQ(restored.size(), day.size());

  std::string expected = day;
  for (size_t record = 1; record <= kUsers; ++record) {
    if (record == bbs.hand_set || record == bbs.reused) continue;
    SetLevel(expected, record, LevelOf(before_run_, record));
  }
  for (size_t offset = 0; offset < restored.size(); ++offset) {
    ASSERT_EQ(restored[offset], expected[offset])
        << "record " << offset / kRecordSize << " byte "
        << offset % kRecordSize;
  }
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), before_run_)
      << "the backup stays";

  // Every record set back is a line; with --moves, the two the journal's
  // run moved that are left alone say why, each on a line. The user added since
  // is not the run's.
  EXPECT_TRUE(undo.out.starts_with("Undo of run 1, which began ")) << undo.out;
  EXPECT_NE(undo.out.find("Undo: " + std::to_string(moved - 2) +
                          " levels set back, 2 records left alone\n"),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.out.find(ShownLineStart(day, bbs.hand_set) +
                          "left alone at 45: set since run 1 stored " +
                          std::to_string(LevelOf(after_run_, bbs.hand_set)) +
                          " (by hand or a node)\n"),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.out.find("record " + std::to_string(bbs.reused) +
                          " New Caller: left alone at 19: the slot holds "
                          "another user than "),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(undo.out.find("Fresh Face"), std::string::npos) << undo.out;
  for (size_t record = 1; record <= kUsers; ++record) {
    if (LevelOf(day, record) == LevelOf(restored, record)) continue;
    EXPECT_NE(undo.out.find(ShownLineStart(day, record) +
                            std::to_string(LevelOf(day, record)) + " -> " +
                            std::to_string(LevelOf(restored, record)) + "\n"),
              std::string::npos)
        << record;
  }

  // The bulletins list the users as they stand now, the new ones included.
  const ReportList listed = ListedUsers(expected, {20, 30});
  EXPECT_EQ(ReadFileBytes(Path("BLT3")), PlainBulletin(listed));
  EXPECT_EQ(ReadFileBytes(Path("BLT3G")), ColourBulletin(listed));

  // A second undo finds the run undone already, and still sweeps the new
  // bulletin files a killed run left.
  WriteFileBytes(Path("BLT3.tmp-Ab12Cd"), "left by a killed run");
  WriteFileBytes(Path("BLT3G.tmp-Ef34Gh"), "left by a killed run");
  const RunResult again = Quevis({"--undo"});
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_NE(again.out.find("every run in the journal has been undone"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(ReadFileBytes(Path("USERS")), restored);
  EXPECT_FALSE(test::Exists(Path("BLT3.tmp-Ab12Cd")));
  EXPECT_FALSE(test::Exists(Path("BLT3G.tmp-Ef34Gh")));
}

// The dry run lists exactly what the undo then does, and writes nothing.
TEST_F(UndoTest, DryRunListsWhatTheUndoDoesAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  const FolderImage before = ReadFolder(Folder());
  for (const char* option : {"--dry-run", "-n"}) {
    const RunResult preview = Quevis({"--undo", option});
    ASSERT_EQ(preview.exit_code, 0) << preview.Describe();
    EXPECT_EQ(ReadFolder(Folder()), before) << option;
    EXPECT_NE(preview.out.find("nothing was written"), std::string::npos);
  }
  const RunResult preview = Quevis({"-n", "--undo"});
  ASSERT_EQ(preview.exit_code, 0) << preview.Describe();
  EXPECT_EQ(ReadFolder(Folder()), before);

  const RunResult undo = Quevis({"--undo"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before_run_);
  // The same record lines, in the same order; only the ends differ.
  auto record_lines = [](const std::string& out) {
    return out.substr(0, out.find("Undo: "));
  };
  EXPECT_EQ(record_lines(preview.out), record_lines(undo.out));
  EXPECT_NE(record_lines(undo.out).find(" -> "), std::string::npos);
  EXPECT_NE(preview.out.find(" levels to set back, "), std::string::npos);
}

// -q leaves an undo's output at its summary: no record lines, the same
// ends, the same levels set back.
TEST_F(UndoTest, QuietKeepsOnlyTheSummary) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  const RunResult listed = Quevis({"--undo", "-n"});
  ASSERT_EQ(listed.exit_code, 0) << listed.Describe();
  const size_t summary = listed.out.find("Undo: ");
  ASSERT_NE(summary, std::string::npos) << listed.out;
  ASSERT_NE(listed.out.substr(0, summary).find(" -> "), std::string::npos);

  const RunResult quiet_preview = Quevis({"-q", "--undo", "-n"});
  ASSERT_EQ(quiet_preview.exit_code, 0) << quiet_preview.Describe();
  EXPECT_EQ(quiet_preview.out, listed.out.substr(summary));
  EXPECT_EQ(quiet_preview.err, listed.err);

  const RunResult quiet = Quevis({"--undo", "--quiet"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.Describe();
  // The summary, and what the next night does.
  EXPECT_EQ(quiet.out.rfind("Undo: ", 0), 0u) << quiet.out;
  const size_t second_line = quiet.out.find('\n') + 1;
  EXPECT_EQ(
      quiet.out.find("QUEVIS.CFG has other settings than run 1: ", second_line),
      second_line)
      << quiet.out;
  EXPECT_EQ(quiet.out.find('\n', second_line), quiet.out.size() - 1)
      << quiet.out;
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before_run_);
}

// The bad night's configuration named with -c, beside the undo and its
// dry run in any order; without -c there is no QUEVIS.CFG to find.
TEST_F(UndoTest, TakesTheConfigurationNamedWithDashC) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  ASSERT_EQ(rename(Path("QUEVIS.CFG").c_str(), Path("night.cfg").c_str()), 0);
  const FolderImage before = ReadFolder(Folder());
  const RunResult preview = Quevis({"--undo", "-n", "-c", "night.cfg"});
  ASSERT_EQ(preview.exit_code, 0) << preview.Describe();
  EXPECT_NE(preview.out.find(" -> "), std::string::npos) << preview.out;
  EXPECT_EQ(ReadFolder(Folder()), before);
  EXPECT_EQ(Quevis({"--undo"}).exit_code, 1) << "no QUEVIS.CFG to be found";
  const RunResult undo = Quevis({"-c", "night.cfg", "--undo"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before_run_);
}

// A bulletin the undo could not write stops it before any level is set
// back, and its dry run says so.
TEST_F(UndoTest, ABulletinItCouldNotWriteStopsItBeforeAnyChange) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  WriteFileBytes(
      Path("QUEVIS.CFG"),
      test::ConfigurationText("USERS", "gone/BLT3", "500", "10", "20 30"));
  const FolderImage before = ReadFolder(Folder());
  const RunResult preview = Quevis({"--undo", "--dry-run"});
  EXPECT_EQ(preview.exit_code, 1) << preview.Describe();
  EXPECT_NE(preview.err.find("quevis: an undo would fail: "), std::string::npos)
      << preview.err;
  EXPECT_NE(preview.err.find("gone/BLT3"), std::string::npos) << preview.err;
  EXPECT_NE(preview.out.find(" -> "), std::string::npos) << preview.out;

  const RunResult undo = Quevis({"--undo"});
  EXPECT_NE(undo.exit_code, 0) << undo.Describe();
  EXPECT_NE(undo.err.find("gone/BLT3"), std::string::npos) << undo.err;
  EXPECT_EQ(undo.out.find(" -> "), std::string::npos) << undo.out;
  EXPECT_EQ(ReadFolder(Folder()), before);
}

// The dry undo looks at every file the undo writes as the undo's own
// refusal does: a journal that is QUEVIS.CFG under another name stops the
// undo, so its dry run says so too, not only of the bulletins.
TEST_F(UndoTest, ItsDryRunSaysWhatStopsTheUndoAtTheJournal) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  ASSERT_EQ(unlink(Path("USERS.quevis-journal").c_str()), 0);
  ASSERT_EQ(
      link(Path("QUEVIS.CFG").c_str(), Path("USERS.quevis-journal").c_str()),
      0);
  const FolderImage before = ReadFolder(Folder());
  const RunResult preview = Quevis({"--undo", "--dry-run"});
  EXPECT_EQ(preview.exit_code, 1) << preview.Describe();
  EXPECT_NE(preview.err.find("quevis: an undo would fail: "), std::string::npos)
      << preview.err;
  EXPECT_NE(preview.err.find("USERS.quevis-journal"), std::string::npos)
      << preview.err;

  const RunResult undo = Quevis({"--undo"});
  EXPECT_NE(undo.exit_code, 0) << undo.Describe();
  EXPECT_NE(undo.err.find("USERS.quevis-journal"), std::string::npos)
      << undo.err;
  EXPECT_EQ(ReadFolder(Folder()), before);
}

// On a terminal an undo shows the same plain lines, names as glyphs, and
// never takes the screen: there is no status screen for it. A plain
// bulletin sent to standard output (an empty bulletin path) is glyphs too.
TEST_F(UndoTest, ATerminalShowsThePlainLines) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  WriteFileBytes(Path("QUEVIS.CFG"),
                 test::ConfigurationText("USERS", "", "500", "10", "20 30"));
  // The first record the run moved is set back; the second, set by hand
  // since, is left alone, and on a terminal it is a line of its own.
  std::vector<size_t> moved;
  for (size_t record = 1; record <= kUsers && moved.size() < 2; ++record) {
    if (LevelOf(after_run_, record) != LevelOf(before_run_, record)) {
      moved.push_back(record);
    }
  }
  ASSERT_EQ(moved.size(), 2u);
  const size_t first = moved[0];
  std::string by_hand = after_run_;
  SetLevel(by_hand, moved[1], 45);
  WriteFileBytes(Path("USERS"), by_hand);
  test::PtyOptions options;
  options.argv = {QUEVIS_BINARY, "--undo"};
  options.working_directory = Folder();
  options.environment = {"PATH=" + Path("nowhere")};
  options.rows = 400;  // every line stays on the screen
  test::PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit()) << session.ScreenText();
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 0) << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains(
      ShownLineStart(after_run_, first) +
      std::to_string(LevelOf(after_run_, first)) + " -> " +
      std::to_string(LevelOf(before_run_, first))))
      << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains(ShownLineStart(by_hand, moved[1]) +
                                     "left alone at 45: set since run 1"))
      << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains(" levels set back, 1 record left alone"))
      << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains("\u2558\u2550\u2550"))  // the banner
      << session.ScreenText();
  EXPECT_FALSE(session.LastAlternateScreen().Taken());
  EXPECT_EQ(session.RawOutput().find('\x1b'), std::string::npos);
  EXPECT_EQ(session.RawOutput().find("\xD4\xCD"), std::string::npos)
      << "code page 437 bytes sent raw";
  EXPECT_TRUE(test::Exists(Path("G")));
  std::string expected = before_run_;
  SetLevel(expected, moved[1], 45);
  EXPECT_EQ(ReadFileBytes(Path("USERS")), expected);
}

// An undo stopped by the shim just before its first change (its first map
// of the user file) holds the lock, so a run started meanwhile is refused;
// a level another program sets then, after the undo read its record and
// before its write, is left as that program set it, and listed.
TEST_F(UndoTest, WhileItWorksARunIsRefusedAndANewLevelIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  // In the first block of records the undo reads (64 KiB), so it is
  // changed after it was read and before its write.
  size_t last = 0;
  for (size_t record = 1; record <= 150; ++record) {
    if (LevelOf(after_run_, record) != LevelOf(before_run_, record)) {
      last = record;
    }
  }
  ASSERT_GT(last, 1u);
  int64_t changed_by_the_run = 0;
  for (size_t record = 1; record < before_run_.size() / kRecordSize; ++record) {
    changed_by_the_run +=
        LevelOf(after_run_, record) != LevelOf(before_run_, record);
  }
  test::Child undo(
      {QUEVIS_BINARY, "--undo", "--moves"}, Folder(),
      {test::ShimPreload(), "QUEVIS_FAULT_CALL=flock", "QUEVIS_FAULT_NTH=1",
       "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_UNDER=" + Folder(), "TERM",
       "PATH=" + Path("nowhere"), "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(test::WaitUntilStopped(undo.pid(), kGuard));
  ASSERT_EQ(ReadFileBytes(Path("USERS")), after_run_);
  const int other = open(Path("USERS").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const uint8_t by_hand = 77;
  ASSERT_EQ(
      pwrite(other, &by_hand, 1,
             static_cast<off_t>(last * kRecordSize + kSecurityLevelOffset)),
      1);
  close(other);

  const RunResult run = Quevis();
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  EXPECT_NE(run.err.find("USERS file held by another run!"), std::string::npos)
      << run.err;

  undo.Signal(SIGCONT);
  const RunResult done = undo.Wait(kGuard);
  ASSERT_EQ(done.exit_code, 0) << done.Describe();
  EXPECT_NE(done.out.find(ShownLineStart(after_run_, last) +
                          "left alone, its level changed to 77 during the "
                          "undo\n"),
            std::string::npos)
      << done.out;
  // The record changed meanwhile counts as left alone, never as set back.
  EXPECT_NE(done.out.find("Undo: " + std::to_string(changed_by_the_run - 1) +
                          " levels set back, 1 record left alone\n"),
            std::string::npos)
      << done.out;
  std::string expected = before_run_;
  SetLevel(expected, last, by_hand);
  EXPECT_EQ(ReadFileBytes(Path("USERS")), expected);
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), before_run_);
}

// A level the undo set back that a node writes back over before the
// undo's sync (the undo paused there): the undo says it did not stick,
// does not count it as set back, and lists the user as the file holds it.
TEST_F(UndoTest, ALevelANodeWroteBackIsSaidToHaveNotStuck) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  size_t record = 1;
  while (LevelOf(after_run_, record) == LevelOf(before_run_, record)) ++record;
  ASSERT_LE(record, kUsers);
  const RunResult dry = Quevis({"--undo", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  const size_t to_set_back = dry.out.find("Undo: ");
  ASSERT_NE(to_set_back, std::string::npos) << dry.out;
  const int levels = std::atoi(dry.out.c_str() + to_set_back + 6);
  // Paused at the user file's sync: the second, after the journal's, which
  // the undo's entry begins with before the first set-back.
  test::Child undo(
      {QUEVIS_BINARY, "--undo"}, Folder(),
      {test::ShimPreload(), "QUEVIS_FAULT_CALL=fsync", "QUEVIS_FAULT_NTH=2",
       "QUEVIS_FAULT_ERRNO=stop", "QUEVIS_FAULT_UNDER=" + Folder(), "TERM",
       "PATH=" + Path("nowhere"), "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(test::WaitUntilStopped(undo.pid(), kGuard));
  ASSERT_EQ(LevelOf(ReadFileBytes(Path("USERS")), record),
            LevelOf(before_run_, record));
  {
    // A caller's logoff writes back the record as it stood after the run.
    const int node = open(Path("USERS").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(node, 0);
    ASSERT_EQ(pwrite(node, after_run_.data() + record * kRecordSize,
                     kRecordSize, static_cast<off_t>(record * kRecordSize)),
              static_cast<ssize_t>(kRecordSize));
    close(node);
  }
  undo.Signal(SIGCONT);
  const RunResult done = undo.Wait(kGuard);
  ASSERT_EQ(done.exit_code, 0) << done.Describe();
  const std::string after = std::to_string(LevelOf(after_run_, record));
  EXPECT_NE(
      done.out.find(ShownLineStart(after_run_, record) + after + " -> " +
                    std::to_string(LevelOf(before_run_, record)) +
                    " did not stick; the file holds " + after + " again\n"),
      std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("Undo: " + std::to_string(levels - 1) +
                          " levels set back, "),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find(", 1 did not stick\n"), std::string::npos)
      << done.out;
  // Its bulletins list what the file holds, as a run's do after a level
  // that did not stick: the user at the level the node wrote back; and its
  // entry counts the users they list.
  const ReportList listed = ListedUsers(ReadFileBytes(Path("USERS")), {20, 30});
  EXPECT_EQ(ReadFileBytes(Path("BLT3")), PlainBulletin(listed));
  const JournalRead journal =
      ParseJournal(ReadFileBytes(Path("USERS.quevis-journal")));
  ASSERT_FALSE(journal.entries.empty());
  EXPECT_EQ(journal.entries.back().listed, static_cast<int64_t>(listed.size()));
}

// A record a node holds locked is left alone by the undo as by the run: the
// same line, and in the undo's entry the reason --history counts.
TEST_F(UndoTest, ARecordANodeHoldsIsLeftAloneAsTheRunLeavesIt) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  size_t held = 1;
  while (LevelOf(after_run_, held) == LevelOf(before_run_, held)) ++held;
  ASSERT_LE(held, kUsers);
  const int node = open(Path("USERS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(node, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(held * kRecordSize);
  lock.l_len = kRecordSize;
  ASSERT_EQ(fcntl(node, F_OFD_SETLK, &lock), 0);
  const RunResult undo = Quevis({"--undo", "--moves"});
  close(node);
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_NE(undo.out.find(ShownLineStart(after_run_, held) +
                          "left alone, a node holds it\n"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(LevelOf(ReadFileBytes(Path("USERS")), held),
            LevelOf(after_run_, held));
  const JournalRead journal =
      ParseJournal(ReadFileBytes(Path("USERS.quevis-journal")));
  ASSERT_EQ(journal.entries.size(), 2u);
  const std::vector<JournalLeftAlone>& left = journal.entries[1].left_alone;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].record_number, static_cast<int64_t>(held));
  EXPECT_EQ(left[0].why, kHeldByNode);
}

// A run holds its lock on the user file from before the backup to the end:
// an undo, or its dry run, started meanwhile is refused and touches nothing.
TEST_F(UndoTest, RefusedWhileARunHoldsTheUserFile) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  const FolderImage before = ReadFolder(Folder());
  const int held = open(Path("USERS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(posix::SetOfdLock(held, F_WRLCK, kRunLockOffset, 1), 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--undo"},
        std::vector<std::string>{"--undo", "--dry-run"}}) {
    const RunResult undo = Quevis(arguments);
    EXPECT_EQ(undo.exit_code, 1) << undo.Describe();
    EXPECT_NE(undo.err.find("USERS file held by another run!"),
              std::string::npos)
        << undo.err;
    EXPECT_EQ(ReadFolder(Folder()), before);
  }
  close(held);
  EXPECT_EQ(Quevis({"--undo"}).exit_code, 0);
}

// The undo uses only lines 1, 2 and 5: a threshold or ratio still typo'd
// the morning after draws no warning from it, but line 5's would.
TEST_F(UndoTest, SaysNothingOfTheLinesItDoesNotUse) {
  ASSERT_NO_FATAL_FAILURE(BadNight());
  WriteFileBytes(
      Path("QUEVIS.CFG"),
      test::ConfigurationText("USERS", "BLT3", "500 ", "1,0", "20 30"));
  const RunResult undo = Quevis({"--undo", "--dry-run"});
  EXPECT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_EQ(undo.err, "") << undo.Describe();
  WriteFileBytes(
      Path("QUEVIS.CFG"),
      test::ConfigurationText("USERS", "BLT3", "500 ", "10", "20,30"));
  const RunResult levels = Quevis({"--undo", "--dry-run"});
  EXPECT_NE(levels.err.find("QUEVIS.CFG line 5: word \"20,30\""),
            std::string::npos)
      << levels.Describe();
  EXPECT_EQ(levels.err.find("line 3"), std::string::npos) << levels.Describe();
}

// What the undo cannot match: records present in both are still handled,
// the rest are listed, and the status says the undo was partial; without
// a backup nothing was set back, which is a plain failure.
TEST_F(UndoTest, ABackupThatDoesNotMatchIsAPartialUndo) {
  const struct {
    const char* what;
    void (*damage)(const std::string& folder);
    const char* out;  // a line that lists what was not matched
    const char* err;
    bool handled;  // whether the records in both were set back
    int status = kPartialUndo;
  } cases[] = {
      {"no USERS.BAK",
       [](const std::string& folder) {
         unlink((folder + "/USERS.BAK").c_str());
       },
       "",
       "USERS.BAK: No such file or directory; without the backup nothing "
       "was set back",
       false, 1},
      {"a backup with a partial record",
       [](const std::string& folder) {
         WriteFileBytes(
             folder + "/USERS.BAK",
             ReadFileBytes(folder + "/USERS.BAK") + std::string(10, 'x'));
       },
       "USERS.BAK: a partial record of 10 bytes at the end, not used\n",
       "the undo was partial: a partial record at the end of USERS.BAK could "
       "not be matched",
       true},
      {"a user file shorter than the backup",
       [](const std::string& folder) {
         const std::string users = ReadFileBytes(folder + "/USERS");
         WriteFileBytes(folder + "/USERS",
                        users.substr(0, users.size() - 2 * kRecordSize));
       },
       ": in the backup only, at ",
       "the undo was partial: 2 records of USERS.BAK past the end of USERS "
       "could not be matched",
       true},
      {"a user file ending in a partial record",
       [](const std::string& folder) {
         const std::string users = ReadFileBytes(folder + "/USERS");
         WriteFileBytes(folder + "/USERS", users.substr(0, users.size() - 7));
       },
       "USERS: a partial record of 393 bytes at the end, left alone\n",
       "the undo was partial: 1 record of USERS.BAK past the end of USERS "
       "could not be matched",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh();
    ASSERT_NO_FATAL_FAILURE(BadNight());
    // A night the journal does not hold: the undo goes by the backup.
    unlink(Path("USERS.quevis-journal").c_str());
    const std::string bulletin = ReadFileBytes(Path("BLT3"));
    c.damage(Folder());
    const std::string damaged = ReadFileBytes(Path("USERS"));

    const RunResult undo = Quevis({"--undo"});
    EXPECT_EQ(undo.exit_code, c.status) << undo.Describe();
    EXPECT_NE(undo.out.find(c.out), std::string::npos) << undo.out;
    EXPECT_NE(undo.err.find(c.err), std::string::npos) << undo.err;
    const std::string after = ReadFileBytes(Path("USERS"));
    ASSERT_EQ(after.size(), damaged.size());
    size_t set_back = 0;
    for (size_t record = 1; (record + 1) * kRecordSize <= after.size();
         ++record) {
      const uint8_t expected =
          c.handled ? LevelOf(before_run_, record) : LevelOf(damaged, record);
      EXPECT_EQ(LevelOf(after, record), expected) << record;
      set_back += LevelOf(after, record) != LevelOf(damaged, record);
    }
    EXPECT_EQ(set_back > 0, c.handled);
    if (!c.handled) {
      EXPECT_EQ(ReadFileBytes(Path("BLT3")), bulletin);
    }
  }
}

}  // namespace
}  // namespace quevis
