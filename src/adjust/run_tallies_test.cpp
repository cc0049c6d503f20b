#include "adjust/run_tallies.h"

#include <gtest/gtest.h>

#include "adjust/level_rules.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

TEST(CountCurrentUserTest, TotalsFollowEveryRecordAndPass16Bits) {
  RunTallies tallies;
  tallies.AtLevel = 32767;
  tallies.Stable = 5;
  const UserRecord at_level = BuildUserRecord({"a", 20, 50, 1}, 1);
  CountCurrentUser(StandingsOf({20}), at_level, tallies);
  EXPECT_EQ(tallies.AtLevel, 32768);
  EXPECT_EQ(tallies.TotalStable, 32773);
  EXPECT_EQ(tallies.TotalUnstable, 0);

  ResetTallies(tallies);
  EXPECT_EQ(tallies.AtLevel, 0);
  EXPECT_EQ(tallies.Stable, 0);
  EXPECT_EQ(tallies.TotalStable, 0);
}

// A level counts once for each watched level it is at and each it is one
// below, a watched level listed twice counting twice; a watched 0 has no
// level below it, and no level is one below 256.
TEST(CountCurrentUserTest, EachLevelCountsForEveryWatchedLevelItStandsAt) {
  const LevelStandings standings = StandingsOf({20, 21, 20, 0, 255, 1});
  const struct {
    uint8_t level;
    int64_t at, below;
  } cases[] = {
      {20, 2, 1},  {19, 0, 2},  {21, 1, 0}, {0, 1, 1},   {1, 1, 0},
      {255, 1, 0}, {254, 0, 1}, {22, 0, 0}, {128, 0, 0},
  };
  for (const auto& c : cases) {
    RunTallies tallies;
    tallies.Stable = 3;
    tallies.Unstable = 4;
    CountCurrentUser(standings, BuildUserRecord({"a", c.level, 1, 1}, 1),
                     tallies);
    EXPECT_EQ(tallies.AtLevel, c.at) << int{c.level};
    EXPECT_EQ(tallies.BelowLevel, c.below) << int{c.level};
    EXPECT_EQ(tallies.TotalStable, c.at + 3) << int{c.level};
    EXPECT_EQ(tallies.TotalUnstable, c.below + 4) << int{c.level};
  }
}

}  // namespace
}  // namespace quevis
