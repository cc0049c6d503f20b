/*
 * Runs single users through adjustment and counting and checks the counters that come out.
 * CountOne adjusts first and counts second, so a demotion or return is already in the tallies and
 * in the record's level when CountCurrentUser reads them. The last test calls the count alone, on
 * tallies set by hand.
 */
#include "adjust/run_tallies.h"

#include <gtest/gtest.h>

#include "adjust/level_rules.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

// Adjusts and counts one user the way the pass does.
RunTallies CountOne(const LevelList& levels, const UserSpec& user) {
  const Settings settings{"USERS", "NONE", 100, 10, levels};
  RunTallies tallies;
  UserRecord record = BuildUserRecord(user, 1);
  MemoryUserFile file(BuildUserFileImage({user}));
  tallies.RecordNumber = 1;
  Adjustment adjustment;
  AdjustCurrentUser(settings, record, 1, file, tallies, adjustment);
  CountCurrentUser(settings, record, tallies);
  return tallies;
}

// A user moved in this run counts twice in a total. User b falls from 20 to 19, which gives
// Unstable 1 and BelowLevel 1, so TotalUnstable is 2. User f also ends at 19, one below 20 but two
// below 21, so BelowLevel is 1 there too.
TEST(CountCurrentUserTest, CountsWhereEachUserStandsAfterAdjustment) {
  const struct {
    const char* what;
    LevelList levels;
    UserSpec user;
    int64_t stable, unstable, at, below, total_stable, total_unstable;
  } cases[] = {
      // clang-format off
      // what, levels, user -> Stable, Unstable, AtLevel, BelowLevel,
      // TotalStable, TotalUnstable
      {"unchanged at a watched level", {20, 30}, {"a", 20, 50, 1}, 0, 0, 1, 0, 1, 0},
      {"demoted in this run", {20, 30}, {"b", 20, 250, 20}, 0, 1, 0, 1, 0, 2},
      {"returned in this run", {20, 30}, {"c", 29, 50, 1}, 1, 0, 1, 0, 2, 0},
      {"unchanged below a watched level", {20, 30}, {"d", 19, 1000, 10}, 0, 0, 0, 1, 0, 1},
      {"a level listed twice counts twice", {20, 20}, {"e", 20, 50, 1}, 0, 0, 2, 0, 2, 0},
      {"demoted with an adjacent level watched", {20, 21}, {"f", 20, 1000, 10}, 0, 1, 0, 1, 0, 2},
      {"a user at 0 with 0 watched", {0}, {"g", 0, 1000, 10}, 0, 0, 1, 0, 1, 0},
      {"nobody is below a watched 0", {0}, {"h", 255, 1000, 10}, 0, 0, 0, 0, 0, 0},
      {"no watched levels", {}, {"i", 20, 1000, 10}, 0, 0, 0, 0, 0, 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunTallies tallies = CountOne(c.levels, c.user);
    // CountOne set this to 1, and neither the adjustment nor the count may move it.
    EXPECT_EQ(tallies.RecordNumber, 1);
    EXPECT_EQ(tallies.Stable, c.stable);
    EXPECT_EQ(tallies.Unstable, c.unstable);
    EXPECT_EQ(tallies.AtLevel, c.at);
    EXPECT_EQ(tallies.BelowLevel, c.below);
    EXPECT_EQ(tallies.TotalStable, c.total_stable);
    EXPECT_EQ(tallies.TotalUnstable, c.total_unstable);
  }
}

// AtLevel starts at the largest signed 16-bit value, so one more user at 20 must give 32768
// without wrapping, and TotalStable 32768 + 5 = 32773.
TEST(CountCurrentUserTest, TotalsFollowEveryRecordAndPass16Bits) {
  const Settings settings{"USERS", "NONE", 100, 10, {20}};
  RunTallies tallies;
  tallies.AtLevel = 32767;
  tallies.Stable = 5;
  const UserRecord at_level = BuildUserRecord({"a", 20, 50, 1}, 1);
  CountCurrentUser(settings, at_level, tallies);
  EXPECT_EQ(tallies.AtLevel, 32768);
  EXPECT_EQ(tallies.TotalStable, 32773);
  EXPECT_EQ(tallies.TotalUnstable, 0);

  ResetTallies(tallies);
  EXPECT_EQ(tallies.AtLevel, 0);
  EXPECT_EQ(tallies.Stable, 0);
  EXPECT_EQ(tallies.TotalStable, 0);
}

}  // namespace
}  // namespace quevis
