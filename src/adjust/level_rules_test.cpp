/*
 * Runs the level rules against a user file held in memory, so that each test can check the record
 * buffer, the writes the file recorded, the tallies and the returned Adjustment together. A table
 * covers the decisions for single, adjacent, duplicate and extreme watched levels. The tests after
 * it cover what surrounds a decision: one write for several steps, a write that fails, a level
 * changed by another program, and an Adjustment carried from record to record. The file must hold
 * the same bytes as the record buffer at the start, since the write compares the two.
 */
#include "adjust/level_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/errors.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

// A user file in memory that holds record n.
MemoryUserFile FileHolding(int64_t n, const UserRecord& record) {
  // Record n starts at n * kRecordSize, so the image needs n + 1 records; those before n stay
  // zero.
  MemoryUserFile file(
      std::vector<uint8_t>(static_cast<size_t>(n + 1) * kRecordSize, 0));
  std::copy(record.bytes.begin(), record.bytes.end(),
            file.image.begin() + static_cast<std::ptrdiff_t>(n * kRecordSize));
  return file;
}

// AdjustCurrentUser into a new Adjustment.
Adjustment Adjusted(const Settings& settings, UserRecord& record, int64_t n,
                    UserFile& file, RunTallies& tallies) {
  Adjustment adjustment;
  AdjustCurrentUser(settings, record, n, file, tallies, adjustment);
  return adjustment;
}

// Filled by position: two paths, threshold, ratio, levels. The level rules read only the last
// three.
Settings MakeSettings(LevelList levels, int32_t threshold, uint8_t ratio) {
  return Settings{"USERS", "NONE", threshold, ratio, std::move(levels)};
}

TEST(ComputeUserRatioTest, DividesDownloadsByUploadsReadingZeroAsOne) {
  // Each zero is replaced on its own: 0 over 5 becomes 1 / 5 = 0.2, 7 over 0 becomes 7 / 1, and 0
  // over 0 gives 1.
  const struct {
    double download, upload, ratio;
  } cases[] = {
      {0, 0, 1}, {0, 5, 0.2}, {7, 0, 7}, {250, 20, 12.5}, {1, 3, 1.0 / 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        ComputeUserRatio(BuildUserRecord({"x", 1, c.download, c.upload}, 1)),
        c.ratio)
        << c.download << " / " << c.upload;
  }
}

// The order of the watched levels matters, which the adjacent rows pin down. With 1000 downloads
// and 10 uploads both tests pass, as 1000 >= 100 and 1000 / 10 = 100 >= 10. Under 21 then 20, a
// user at 21 goes to 20 and then to 19. Under 20 then 21, level 20 is looked at while the user is
// still at 21, so only the step to 20 is taken. At the edge of the ratio, 100 uploads give exactly
// 10 and demote, while 101 give about 9.9 and do not.
TEST(AdjustCurrentUserTest, MovesUsersBetweenWatchedLevelsAndTheOnesBelow) {
  const struct {
    const char* what;
    LevelList levels;
    int32_t threshold;
    uint8_t ratio;
    uint8_t level;
    double download, upload;
    uint8_t final_level;
    int64_t stable, unstable;
  } cases[] = {
      // clang-format off
      // what, levels, T, R, level, D, U -> final level, Stable, Unstable
      {"ratio exactly at the minimum demotes", {20}, 100, 10, 20, 1000, 100, 19, 0, 1},
      {"threshold exactly reached demotes", {20}, 100, 10, 20, 100, 10, 19, 0, 1},
      {"below the threshold stays", {20}, 100, 10, 20, 99, 1, 20, 0, 0},
      {"ratio below the minimum stays", {20}, 100, 10, 20, 1000, 101, 20, 0, 0},
      {"zero totals read as 1 reach threshold 1", {20}, 1, 1, 20, 0, 0, 19, 0, 1},
      {"zero totals miss threshold 2 and return", {20}, 2, 1, 19, 0, 0, 20, 1, 0},
      {"below the threshold returns whatever the ratio", {20}, 100, 10, 19, 50, 1, 20, 1, 0},
      {"ratio below the minimum returns", {20}, 100, 10, 19, 1000, 200, 20, 1, 0},
      {"ratio at the minimum stays below", {20}, 100, 10, 19, 1000, 100, 19, 0, 0},
      {"negative threshold is met by zero totals", {20}, -5, 1, 20, 0, 0, 19, 0, 1},
      {"negative threshold keeps a good ratio below", {20}, -5, 1, 19, 10, 5, 19, 0, 0},
      {"a negative total misses a negative threshold", {20}, -5, 1, 19, -10, 1, 20, 1, 0},
      {"21 20 demotes twice", {21, 20}, 100, 10, 21, 1000, 10, 19, 0, 2},
      {"20 21 demotes once", {20, 21}, 100, 10, 21, 1000, 10, 20, 0, 1},
      {"adjacent: below threshold rises to L + 1", {20, 21}, 100, 10, 20, 50, 1, 21, 1, 0},
      {"adjacent reversed: below threshold rises", {21, 20}, 100, 10, 20, 50, 1, 21, 1, 0},
      {"adjacent: low ratio rises to L + 1", {21, 20}, 100, 10, 20, 1000, 500, 21, 1, 0},
      {"adjacent: a demotable user ends below", {20, 21}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"adjacent reversed: demotable ends below", {21, 20}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"a duplicate level demotes once", {20, 20}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"a duplicate level returns once", {20, 20}, 100, 10, 19, 50, 1, 20, 1, 0},
      {"watched 0 is never demoted", {0}, 100, 10, 0, 1000, 10, 0, 0, 0},
      {"watched 0 has no level below it", {0}, 100, 10, 255, 50, 1, 255, 0, 0},
      {"watched 1 returns a user at 0", {1}, 100, 10, 0, 50, 1, 1, 1, 0},
      {"watched 255 demotes to 254", {255}, 100, 10, 255, 1000, 10, 254, 0, 1},
      {"a level neither watched nor below one", {20, 30}, 100, 10, 25, 1000, 1, 25, 0, 0},
      {"no watched levels", {}, 100, 10, 20, 1000, 1, 20, 0, 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept unchanged beside the working copy, as the ratio and the expected bytes are worked out
    // from it afterwards.
    const UserRecord original =
        BuildUserRecord({"Night Owl", c.level, c.download, c.upload}, 42);
    UserRecord record = original;
    MemoryUserFile file = FileHolding(42, original);
    RunTallies tallies;
    const Adjustment adjustment =
        Adjusted(MakeSettings(c.levels, c.threshold, c.ratio), record, 42, file,
                 tallies);

    EXPECT_EQ(SecurityLevel(record), c.final_level);
    EXPECT_EQ(tallies.Stable, c.stable);
    EXPECT_EQ(tallies.Unstable, c.unstable);
    // Each step is either a return or a demotion, so the two tallies together give the length of
    // the change list.
    const size_t changes = static_cast<size_t>(c.stable + c.unstable);
    EXPECT_EQ(adjustment.changes.size(), changes);
    EXPECT_FALSE(adjustment.left_alone);
    EXPECT_EQ(adjustment.UserRatio, ComputeUserRatio(original));
    // One write of the level decided across all watched levels, or none.
    if (c.final_level != c.level) {
      EXPECT_EQ(file.numbers, std::vector<int64_t>{42});
      // Stops the test here on a mismatch, because the next line indexes the first write.
      ASSERT_EQ(file.written.size(), 1u);
      EXPECT_EQ(file.written[0].bytes, record.bytes);
    } else {
      EXPECT_TRUE(file.numbers.empty());
    }
    // Comparing whole records, with only the level set in the expected one, shows up a change to
    // any other byte, the totals included.
    UserRecord expected = original;
    SetSecurityLevel(expected, c.final_level);
    EXPECT_EQ(record.bytes, expected.bytes);
  }
}

// A record that changes twice in one pass is written once, from the level
// it was read with to the last one, never to the one in between.
TEST(AdjustCurrentUserTest, ATwiceChangedRecordIsWrittenOnceWithTheLastLevel) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 21, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(9, record);
  RunTallies tallies;
  const Adjustment adjustment =
      Adjusted(MakeSettings({21, 20}, 100, 10), record, 9, file, tallies);
  ASSERT_EQ(file.written.size(), 1u);
  EXPECT_EQ(SecurityLevel(file.written[0]), 19);
  EXPECT_EQ(tallies.Unstable, 2);
  // The list keeps the step through 20 although the file only ever gets 19, and that is why
  // Unstable is 2 after a single write.
  ASSERT_EQ(adjustment.changes.size(), 2u);
  EXPECT_EQ(adjustment.changes[0].old_level, 21);
  EXPECT_EQ(adjustment.changes[0].new_level, 20);
  EXPECT_EQ(adjustment.changes[1].old_level, 20);
  EXPECT_EQ(adjustment.changes[1].new_level, 19);
}

TEST(AdjustCurrentUserTest, AFailedWriteIsNotCounted) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 20, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(9, record);
  // The rules do decide a demotion here, from 20 to 19, so the write is reached. Its exception
  // leaves AdjustCurrentUser before CountStoredChanges runs.
  file.fail_writes = true;
  RunTallies tallies;
  EXPECT_THROW(Adjusted(MakeSettings({20}, 100, 10), record, 9, file, tallies),
               RunTimeError);
  EXPECT_EQ(tallies.Unstable, 0);
}

// The level byte changed under the run (the BBS moved the user): the
// record keeps what the other program wrote, and nothing is counted.
TEST(AdjustCurrentUserTest, ALevelChangedByAnotherProgramIsLeftAlone) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 21, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(9, record);
  // Left to the rules, this user would go from 21 to 19. Level 25 is neither watched nor just
  // below a watched level, so it can only come from the other program.
  file.level_set_by_another = 25;
  RunTallies tallies;
  const Adjustment adjustment =
      Adjusted(MakeSettings({21, 20}, 100, 10), record, 9, file, tallies);
  EXPECT_TRUE(file.numbers.empty());
  EXPECT_TRUE(adjustment.left_alone);
  EXPECT_EQ(adjustment.level_found, 25);
  EXPECT_TRUE(adjustment.changes.empty());
  // The buffer takes over the level found, so whatever shows the record after this shows what the
  // file holds.
  EXPECT_EQ(SecurityLevel(record), 25);
  EXPECT_EQ(tallies.Unstable, 0);
  EXPECT_EQ(tallies.Stable, 0);
}

// The pass keeps one Adjustment for every record: what it says about a
// record is what a fresh one says, whatever the record before left in it.
TEST(AdjustCurrentUserTest, AKeptAdjustmentHoldsOnlyTheRecordInHand) {
  const Settings settings = MakeSettings({21, 20}, 100, 10);
  // The order of the rows is the point, since each leaves something the next must not inherit. The
  // first sets left_alone and level_found, which the second has to clear. The second leaves two
  // changes, where the third has one (20 to 21, as 50 is under 100) and the fourth none. The last
  // two repeat the step from left alone to an ordinary return, from 19 to 20.
  const struct {
    uint8_t level;
    double download, upload;
    int level_set_by_another;  // -1: none
  } records[] = {
      {21, 1000, 10, 25},  // left alone
      {21, 1000, 10, -1},  // two demotions
      {20, 50, 1, -1},     // one return
      {25, 1000, 1, -1},   // nothing
      {19, 50, 0, 30},     // left alone again
      {19, 0, 7, -1},      // a return after it
  };
  // Declared outside the loop so that it carries over what the earlier rows left, while the one it
  // is compared with starts empty for each row.
  Adjustment kept;
  for (const auto& r : records) {
    SCOPED_TRACE(int{r.level});
    const UserRecord original =
        BuildUserRecord({"Byte Bandit", r.level, r.download, r.upload}, 9);
    UserRecord fresh_record = original;
    UserRecord kept_record = original;
    MemoryUserFile fresh_file = FileHolding(9, original);
    MemoryUserFile kept_file = FileHolding(9, original);
    // Both files meet the same interference, so a difference in the results can only come from the
    // kept Adjustment.
    fresh_file.level_set_by_another = r.level_set_by_another;
    kept_file.level_set_by_another = r.level_set_by_another;
    RunTallies fresh_tallies;
    RunTallies kept_tallies;
    const Adjustment fresh =
        Adjusted(settings, fresh_record, 9, fresh_file, fresh_tallies);
    AdjustCurrentUser(settings, kept_record, 9, kept_file, kept_tallies, kept);
    EXPECT_EQ(kept.UserRatio, fresh.UserRatio);
    EXPECT_EQ(kept.left_alone, fresh.left_alone);
    EXPECT_EQ(kept.level_found, fresh.level_found);
    // The loop below indexes both lists by the length of the fresh one, so unequal lengths must
    // stop the test first.
    ASSERT_EQ(kept.changes.size(), fresh.changes.size());
    for (size_t i = 0; i < fresh.changes.size(); ++i) {
      EXPECT_EQ(kept.changes[i].old_level, fresh.changes[i].old_level);
      EXPECT_EQ(kept.changes[i].new_level, fresh.changes[i].new_level);
    }
    // Leftover changes would also show here and in the tallies, as the level written and the
    // counts are both taken from the change list.
    EXPECT_EQ(kept_record.bytes, fresh_record.bytes);
    EXPECT_EQ(kept_tallies.Stable, fresh_tallies.Stable);
    EXPECT_EQ(kept_tallies.Unstable, fresh_tallies.Unstable);
  }
}

}  // namespace
}  // namespace quevis
