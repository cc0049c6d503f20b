/*
 * Checks, from tables of small cases, the decisions that undo a run over a user file from its
 * backup. The levels a run could have made out of a backup's level decide whether a changed record
 * is judged the run's work and set back, or left as a change made by hand or as another user's
 * record. Two further checks decide whether a backup is old enough to belong to the night and
 * which record slots the two files share. Nothing is read from disk here: records are built in
 * memory and file sizes are plain numbers.
 */
#include "adjust/level_undo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

// The watched levels apply in list order to one record whose totals stay the same. With {21, 20} a
// record at 21 that drops to 20 meets 20 next and drops again to 19, so 20 is never a final level.
// With {20, 21} the 20 has already been passed when 21 drops to 20, so it stays there.
TEST(LevelsARunCanMakeTest, EveryFinalLevelOfTheFourOutcomes) {
  const struct {
    const char* what;
    LevelList levels;
    uint8_t backup_level;
    std::vector<uint8_t> made;
  } cases[] = {
      {"a watched level drops one", {20}, 20, {19}},
      {"the level below returns", {20}, 19, {20}},
      {"an unwatched level never moves", {20, 30}, 25, {}},
      {"the second watched level", {20, 30}, 29, {30}},
      {"21 20 drops two at once, never one", {21, 20}, 21, {19}},
      {"20 21 drops one", {20, 21}, 21, {20}},
      {"adjacent levels: down one or up one", {20, 21}, 20, {19, 21}},
      {"adjacent levels reversed", {21, 20}, 20, {19, 21}},
      {"watched 0 is never left", {0}, 0, {}},
      {"watched 0 has nothing below it", {0}, 255, {}},
      {"watched 1 raises 0", {1}, 0, {1}},
      {"watched 255 drops to 254", {255}, 255, {254}},
      {"no watched level", {}, 20, {}},
  };
  for (const auto& c : cases) {
    // The vectors are compared element by element, so the order of the levels counts too: both
    // adjacent cases expect 19 before 21.
    EXPECT_EQ(LevelsARunCanMake(c.levels, c.backup_level), c.made) << c.what;
  }
}

UserRecord Record(const std::string& name, uint8_t level, double download,
                  double upload, uint32_t salt = 7) {
  return BuildUserRecord({name, level, download, upload}, salt);
}

TEST(JudgeRecordTest, SetsBackOnlyWhatARunCanHaveMade) {
  // The name matters only once the level differs: ANNA at ANN's old level is unchanged, while BOB
  // at 19, a level the run could have made from 20, is told apart by name alone.
  const struct {
    const char* what;
    UserRecord now;
    UserRecord backup;
    UndoVerdict verdict;
  } cases[] = {
      {"the same level", Record("ANN", 20, 9, 9), Record("ANN", 20, 1, 1),
       UndoVerdict::kUnchanged},
      {"the same level under a new name", Record("ANNA", 20, 9, 9),
       Record("ANN", 20, 1, 1), UndoVerdict::kUnchanged},
      {"dropped by the run", Record("ANN", 19, 500, 1, 8),
       Record("ANN", 20, 100, 1), UndoVerdict::kSetBack},
      {"returned by the run", Record("ANN", 20, 1, 1), Record("ANN", 19, 1, 1),
       UndoVerdict::kSetBack},
      // The totals do not count: a fixed threshold must not hide a change.
      {"dropped though the totals now miss the threshold",
       Record("ANN", 19, 0, 0), Record("ANN", 20, 0, 0), UndoVerdict::kSetBack},
      {"set by hand to an unwatched level", Record("ANN", 40, 1, 1),
       Record("ANN", 20, 1, 1), UndoVerdict::kNotARunsChange},
      {"set by hand two below", Record("ANN", 18, 1, 1),
       Record("ANN", 20, 1, 1), UndoVerdict::kNotARunsChange},
      {"set by hand one above a watched level", Record("ANN", 21, 1, 1),
       Record("ANN", 20, 1, 1), UndoVerdict::kNotARunsChange},
      {"another user in the slot", Record("BOB", 19, 1, 1),
       Record("ANN", 20, 1, 1), UndoVerdict::kOtherUser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeRecord({20, 30}, c.now, c.backup), c.verdict) << c.what;
  }
}

// After a night cut short, a record the night listed as stored that still
// holds the backup's level never had its store reach the disk; the other
// verdicts are as without a listed level.
TEST(JudgeRecordTest, AListedStoreTheFileDoesNotHoldNeverReachedTheDisk) {
  // The backup is ANN at 20 in each case, with 20 the one watched level. A listed 19 with 20 still
  // in the file means the store was lost; a listed 20 equals the backup's level, so the file
  // cannot contradict it.
  const struct {
    const char* what;
    UserRecord now;
    std::optional<uint8_t> listed;
    UndoVerdict verdict;
  } cases[] = {
      {"listed, not on disk", Record("ANN", 20, 1, 1), 19,
       UndoVerdict::kStoreNotOnDisk},
      {"listed, on disk", Record("ANN", 19, 1, 1), 19, UndoVerdict::kSetBack},
      {"not listed, not changed", Record("ANN", 20, 1, 1), std::nullopt,
       UndoVerdict::kUnchanged},
      {"not listed, changed", Record("ANN", 19, 1, 1), std::nullopt,
       UndoVerdict::kSetBack},
      {"listed as the backup's own level", Record("ANN", 20, 1, 1), 20,
       UndoVerdict::kUnchanged},
      {"another user at the backup's level", Record("BOB", 20, 1, 1), 19,
       UndoVerdict::kUnchanged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeRecord({20}, c.now, Record("ANN", 20, 1, 1), c.listed),
              c.verdict)
        << c.what;
  }
}

TEST(BackupPrecedesTheNightTest, ALaterBackupIsAnotherRunsCopy) {
  // The limit lies between one and two seconds after the start: began + 1 still counts as before
  // the night, began + 2 does not.
  const int64_t began = 1798164001;
  EXPECT_TRUE(BackupPrecedesTheNight(began - 3600, began));
  EXPECT_TRUE(BackupPrecedesTheNight(began, began));
  EXPECT_TRUE(BackupPrecedesTheNight(began + 1, began)) << "a coarse clock";
  EXPECT_FALSE(BackupPrecedesTheNight(began + 2, began));
  EXPECT_FALSE(BackupPrecedesTheNight(began + 86400, began)) << "next night";
}

// The undo and the run must agree: whatever a real pass does to a record,
// the undo sets it back (or finds nothing to do), for every level around
// the watched ones and totals on every side of the threshold and ratio.
TEST(MeasureUndoTest, LinesUpTheWholeRecordsOfBothFiles) {
  // Records are 400 bytes and record 0 is no user, so 4000 bytes hold 10 records and 9 users.
  // Against that backup, 4800 bytes hold 11 users, 2 of them added since; 2000 bytes hold 4, which
  // leaves 5 in the backup only.
  const struct {
    const char* what;
    int64_t users_size, backup_size;
    UndoExtent extent;
  } cases[] = {
      {"the same size", 4000, 4000, {9, 0, 0, 0, 0}},
      {"users added since", 4800, 4000, {9, 0, 2, 0, 0}},
      {"the file shorter than the backup", 2000, 4000, {4, 5, 0, 0, 0}},
      {"a partial record at the backup's end", 4000, 4010, {9, 0, 0, 10, 0}},
      {"a partial record at the file's end", 4010, 4400, {9, 1, 0, 0, 10}},
      {"an empty backup", 4000, 0, {0, 0, 9, 0, 0}},
      {"a backup of record 0 alone", 4000, 400, {0, 0, 9, 0, 0}},
      {"a backup shorter than record 0", 4000, 399, {0, 0, 9, 399, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UndoExtent extent = MeasureUndo(c.users_size, c.backup_size);
    EXPECT_EQ(extent.in_both, c.extent.in_both);
    EXPECT_EQ(extent.backup_only, c.extent.backup_only);
    EXPECT_EQ(extent.added_since, c.extent.added_since);
    EXPECT_EQ(extent.backup_partial_bytes, c.extent.backup_partial_bytes);
    EXPECT_EQ(extent.users_partial_bytes, c.extent.users_partial_bytes);
    // Only what the backup holds beyond whole shared records makes an undo partial. Added users do
    // not: 4800 bytes against 4000 expects false.
    EXPECT_EQ(UndoIsPartial(extent),
              c.extent.backup_only > 0 || c.extent.backup_partial_bytes > 0);
  }
}

}  // namespace
}  // namespace quevis
