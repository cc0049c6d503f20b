/*
 * Counts where one user stands against the watched levels, adding to the level counts and then
 * rebuilding both totals from them.
 */
#include "adjust/run_tallies.h"

namespace quevis {

void ResetTallies(RunTallies& tallies) { tallies = RunTallies{}; }

int64_t TimesOneBelowAWatchedLevel(const LevelList& levels, uint8_t level) {
  int64_t times = 0;
  for (const uint8_t watched : levels) {
    if (level == watched - 1) ++times;
  }
  return times;
}

void CountCurrentUser(const Settings& settings, const UserRecord& record,
                      RunTallies& tallies) {
  const uint8_t level = SecurityLevel(record);
  for (const uint8_t watched : settings.LevelList) {
    if (level == watched) ++tallies.AtLevel;
  }
  tallies.BelowLevel += TimesOneBelowAWatchedLevel(settings.LevelList, level);
  // Assigned rather than added to, because AtLevel and Stable already cover the whole pass so far.
  tallies.TotalStable = tallies.AtLevel + tallies.Stable;
  tallies.TotalUnstable = tallies.BelowLevel + tallies.Unstable;
}

}  // namespace quevis
