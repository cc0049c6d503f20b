/*
 * Checks the undo's texts word for word, since the exact wording is what the functions under test
 * deliver. Most tests walk a table of inputs and expected lines with EXPECT_EQ, which carries on
 * after a mismatch, so one run shows every case that fails. RunThree and Now supply a run and the
 * current settings that agree or differ in chosen fields. No files are read and no state is
 * shared, so the tests can run in any order.
 */
#include "present/undo_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/user_file_builder.h"

namespace quevis {
namespace {

// Run 3 of the history tests: threshold 900, ratio 10, watched level 20.
UndoneRun RunThree(bool complete = true) {
  // label and number must name the same run: UndoHeading writes the number, NextNightLine the
  // label. levels and levels_quoted likewise describe the same list, and a test that takes one
  // away has to adjust the other.
  return {.label = "run 3",
          .number = 3,
          .started_local = "2026-12-25T03:00:01+0100",
          .complete = complete,
          .threshold = 900,
          .minimum_ratio = 10,
          .levels = LevelList{20},
          .levels_quoted = "\"20\""};
}

// Sets just the three settings NextNightLine compares; the rest keep their defaults. Now(900, 10,
// {20}) matches RunThree, so changing one argument yields exactly one difference.
Settings Now(int32_t threshold, uint8_t ratio, LevelList levels) {
  Settings settings;
  settings.DownloadThreshold = threshold;
  settings.MinimumRatio = ratio;
  settings.LevelList = std::move(levels);
  return settings;
}

TEST(UndoLinesTest, HeadingSaysWhatTheUndoUses) {
  // The rows follow the three ways out of UndoHeading: a complete run, a run cut short undone from
  // the backup, and one undone from its journal lines.
  const struct {
    bool complete;
    bool from_backup;
    std::string line;
  } cases[] = {
      {true, false,
       "Undo of run 3, which began 2026-12-25T03:00:01+0100, from the "
       "journal"},
      {false, true,
       "Undo of run 3, which began 2026-12-25T03:00:01+0100 and was cut "
       "short, from USERS.BAK: every level that differs from the backup by a "
       "move run 3 could make is set back"},
      {false, false,
       "Undo of run 3, which began 2026-12-25T03:00:01+0100 and was cut "
       "short, from the journal (not from the backup: a later run has made "
       "USERS.BAK since), so only the levels it lists are set back"},
  };
  for (const auto& c : cases) {
    // Each row is given the same reason against the backup, yet only the last expected line
    // contains it. That pins that the reason is ignored when the run is complete or the backup is
    // used.
    EXPECT_EQ(UndoHeading(RunThree(c.complete), c.from_backup, "USERS.BAK",
                          "a later run has made USERS.BAK since"),
              c.line);
  }
  EXPECT_EQ(UndoFromTheBackupHeading("USERS.BAK"),
            "Undo from USERS.BAK: the journal holds no run, so the levels "
            "that differ from the backup are set back");
  // The undone run is passed as a number and gets its "run " from the function; the undo is passed
  // as a finished label.
  EXPECT_EQ(AlreadyUndoneLine(3, "undo 4", "2026-12-26T03:00:01+0100"),
            "Undo: run 3 was undone by undo 4, which began "
            "2026-12-26T03:00:01+0100; nothing set back (quevis --history "
            "lists them)");
}

// Why a night cut short is undone from its journal lines, not its backup.
TEST(UndoLinesTest, WhyNotTheNightsBackup) {
  // One row for each enumerator. The last is the one that leaves the switch and takes the return
  // after it; the first is the only text without the backup's path.
  const struct {
    BackupNotTheNights why;
    std::string text;
  } cases[] = {
      {BackupNotTheNights::kLevelsNoList,
       "its watched levels are not a list of levels"},
      {BackupNotTheNights::kLaterRun, "a later run has made USERS.BAK since"},
      {BackupNotTheNights::kMadeAfter,
       "USERS.BAK was made after the run began"},
      {BackupNotTheNights::kOtherLevels,
       "USERS.BAK does not hold the levels its moves were made from"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WhyNotTheBackup(c.why, "USERS.BAK"), c.text);
  }
}

TEST(UndoLinesTest, SummaryCountsLevelsAndRecords) {
  // The counts cover the singular for 1 and the plural for 0, 2 and 3, for levels and records
  // apart. The dry run changes "set back" to "to set back", and the last row shows that the level
  // that did not stick is still among the 2 set back.
  const struct {
    int64_t set_back, left_alone, not_stuck;
    bool dry_run;
    std::string line;
  } cases[] = {
      {3, 0, 0, false, "Undo: 3 levels set back, 0 records left alone"},
      {1, 1, 0, false, "Undo: 1 level set back, 1 record left alone"},
      {0, 2, 0, true, "Undo: 0 levels to set back, 2 records left alone"},
      {2, 0, 1, false,
       "Undo: 2 levels set back, 0 records left alone, 1 did not stick"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UndoSummaryLine(c.set_back, c.left_alone, c.not_stuck, c.dry_run),
              c.line);
  }
  // The noun changes with the count while the reason is passed through as it is.
  EXPECT_EQ(LeftAloneGroupLine(3, "a node holds them"),
            "3 records left alone: a node holds them");
  EXPECT_EQ(LeftAloneGroupLine(1, "added since the run"),
            "1 record left alone: added since the run");
}

// Each reason a record is left alone for, in the words of its own line and
// in those of the line that counts every record left alone so.
TEST(UndoLinesTest, WhyARecordWasLeftAlone) {
  // Where the two texts differ, the detail carries what belongs to one record (19, OLD CALLER,
  // JOHN DOE, the reason of a refused move) and the group leaves it out. Labels such as run 3 stay
  // in both wherever they are given, except in the detail of NotSetBackWhy, where only the reason
  // is written.
  const struct {
    LeftAloneWhy why;
    std::string detail;
    std::string group;
  } cases[] = {
      {CutShortBeforeTheDiskWhy("run 3", 19),
       "run 3 was cut short before its 19 reached the disk",
       "run 3 was cut short before the level reached the disk"},
      {NotARunsChangeWhy({20, 30}),
       "no run with watched levels 20 30 makes that change",
       "the level differs from the backup's by no change a run with watched "
       "levels 20 30 makes"},
      {OtherUserInTheBackupWhy("OLD CALLER", 29),
       "the backup has another user here, OLD CALLER at 29",
       "the backup has another user in the slot"},
      {AddedSinceWhy(), "added since the run", "added since the run"},
      {OtherUserInTheSlotWhy("JOHN DOE", "run 3"),
       "the slot holds another user than JOHN DOE, whom run 3 moved",
       "the slot holds another user than the one run 3 moved"},
      {ChangedAgainWhy("run 4"), "changed again by run 4",
       "changed again by run 4"},
      {AlreadySetBackWhy("undo 4"),
       "already set back by undo 4, which was cut short",
       "already set back by undo 4, which was cut short"},
      {SetSinceWhy("run 3", 19),
       "set since run 3 stored 19 (by hand or a node)",
       "set since run 3 stored the level (by hand or a node)"},
      {FileEndsBeforeWhy(), "left alone: the file ends before it now",
       "the file ends before them now"},
      {NotSetBackWhy("record 0 is the system's own, which no run moves",
                     "run 3"),
       "not set back: record 0 is the system's own, which no run moves",
       "not set back: no change run 3 could make"},
  };
  // Both texts are checked, since they are worded separately and one can change without the other.
  for (const auto& c : cases) {
    EXPECT_EQ(c.why.detail, c.detail);
    EXPECT_EQ(c.why.group, c.group);
  }
}

// Why a move an entry lists is none a run makes: its levels are no list,
// the record is record 0, or the levels make no such change.
TEST(UndoLinesTest, WhyAListedMoveIsNoRunsMove) {
  const LevelList levels = {20, 30};
  // record_zero is true here as well, so this pins the order of the checks: unreadable levels are
  // reported before record 0.
  EXPECT_EQ(WhyNoRunsMove("run 3", std::nullopt, "\"2 0\"", true, 20, 19),
            "the watched levels of run 3, \"2 0\", are not a list of levels");
  // The same move with a readable list now gets the reason for record 0, and the levels 20 -> 19
  // are not mentioned.
  EXPECT_EQ(WhyNoRunsMove("run 3", levels, "\"20 30\"", true, 20, 19),
            "record 0 is the system's own, which no run moves");
  // With a list and an ordinary record only the change itself is left to blame, so both levels and
  // the watched list appear.
  EXPECT_EQ(WhyNoRunsMove("run 3", levels, "\"20 30\"", false, 20, 5),
            "20 -> 5 is no change a run with watched levels 20 30 makes (run "
            "3's settings)");
}

// What the next night does: the same settings move the same users again;
// other settings are each named beside run 3's.
TEST(UndoLinesTest, NextNightComparesTheSettings) {
  // Levels that cannot be read: the list is emptied and the quoted text replaced together, as
  // NextNightLine falls back to the quoted text only when levels has no value.
  UndoneRun unreadable = RunThree();
  unreadable.levels.reset();
  unreadable.levels_quoted = "\"20 x\"";
  // The rows go from no difference to one and then two. In the third, the threshold agrees and is
  // left out, while ratio and levels are joined by a comma. An empty current list is a difference
  // from {20}, and so is a run without a readable list, though the current list is the usual {20}.
  const struct {
    Settings now;
    UndoneRun run;
    std::string line;
  } cases[] = {
      {Now(900, 10, {20}), RunThree(),
       "QUEVIS.CFG still holds the settings of run 3 (threshold 900, ratio "
       "10, watched level 20): the next run moves the same users again "
       "unless they are changed"},
      {Now(1200, 10, {20}), RunThree(),
       "QUEVIS.CFG has other settings than run 3: threshold 1200 (run 3: "
       "900); the next run decides by these"},
      {Now(900, 5, {20, 30}), RunThree(),
       "QUEVIS.CFG has other settings than run 3: ratio 5 (run 3: 10), "
       "watched levels 20 30 (run 3: watched level 20); the next run decides "
       "by these"},
      {Now(900, 10, {}), RunThree(),
       "QUEVIS.CFG has other settings than run 3: no watched level (run 3: "
       "watched level 20); the next run decides by these"},
      // Watched levels the entry holds as no list are quoted as it holds
      // them.
      {Now(900, 10, {20}), unreadable,
       "QUEVIS.CFG has other settings than run 3: watched level 20 (run 3: "
       "\"20 x\"); the next run decides by these"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextNightLine("QUEVIS.CFG", c.now, c.run), c.line);
  }
  // A QUEVIS.CFG named with a control byte is quoted.
  EXPECT_EQ(NextNightLine("my cfg\n", Now(1200, 10, {20}), RunThree()),
            "\"my cfg\\x0A\" has other settings than run 3: threshold 1200 "
            "(run 3: 900); the next run decides by these");
}

TEST(UndoLinesTest, RecordsOnlyOneFileHolds) {
  // The expected line takes the name and the level 20 from the record itself, while the record's
  // number comes from the first argument of BackupOnlyLine.
  const UserRecord record = BuildUserRecord(UserSpec{"NEW USER", 20, 1, 1}, 7);
  EXPECT_EQ(BackupOnlyLine(7, record, "USERS"),
            "record 7 NEW USER: in the backup only, at 20: USERS ends before "
            "it");
  EXPECT_EQ(PartialRecordLine("USERS", 393, "left alone"),
            "USERS: a partial record of 393 bytes at the end, left alone");
  // A count of 1 has to give "1 byte", and the closing words are the caller's own.
  EXPECT_EQ(PartialRecordLine("USERS.BAK", 1, "not used"),
            "USERS.BAK: a partial record of 1 byte at the end, not used");
}

// What the undo could not match goes to standard error, its paths as every
// message there shows them: a user file named with a control byte is
// quoted, never written raw.
TEST(UndoLinesTest, PartialUndoNamesWhatWasNotMatched) {
  // Counts not named in a row keep their defaults. The two rows that expect an empty line show
  // that a partial record in the user file alone does not make the undo partial. In the last path
  // the bell is written \a because a hex escape takes every hex digit that follows: \x07 before
  // ERS would swallow the E. Its expected line has .BAK inside the quotes, as the suffix is added
  // before quoting.
  const struct {
    UndoExtent extent;
    std::string users_path;
    std::string line;
  } cases[] = {
      {{.in_both = 3}, "USERS", ""},
      // The user file's own partial record is left alone, not a partial
      // undo.
      {{.in_both = 3, .users_partial_bytes = 393}, "USERS", ""},
      {{.in_both = 3, .backup_only = 2},
       "USERS",
       "quevis: the undo was partial: 2 records of USERS.BAK past the end of "
       "USERS could not be matched"},
      {{.in_both = 3, .backup_partial_bytes = 10},
       "USERS",
       "quevis: the undo was partial: a partial record at the end of "
       "USERS.BAK could not be matched"},
      {{.in_both = 3, .backup_only = 1, .backup_partial_bytes = 10},
       "USERS",
       "quevis: the undo was partial: 1 record of USERS.BAK past the end of "
       "USERS and a partial record at the end of USERS.BAK could not be "
       "matched"},
      {{.in_both = 3, .backup_only = 1},
       "US\x1b]0;x\aERS",
       "quevis: the undo was partial: 1 record of \"US\\x1B]0;x\\x07ERS.BAK\" "
       "past the end of \"US\\x1B]0;x\\x07ERS\" could not be matched"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PartialUndoLine(c.extent, c.users_path), c.line);
  }
}

}  // namespace
}  // namespace quevis
