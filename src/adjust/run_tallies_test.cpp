#include "adjust/run_tallies.h"

#include <gtest/gtest.h>

#include "adjust/level_rules.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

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
