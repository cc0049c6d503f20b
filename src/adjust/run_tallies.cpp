#include "adjust/run_tallies.h"

namespace quevis {

void ResetTallies(RunTallies& tallies) { tallies = RunTallies{}; }

void CountCurrentUser(const Settings& settings, const UserRecord& record,
                      RunTallies& tallies) {
  const int level = SecurityLevel(record);
  // Counted without a branch: which levels a user stands at is the data.
  int64_t at_level = 0;
  int64_t below_level = 0;
  for (const uint8_t watched : settings.LevelList) {
    // watched - 1 as a signed number: for a watched 0 it is -1, no level.
    at_level += level == watched;
    below_level += level == watched - 1;
  }
  tallies.AtLevel += at_level;
  tallies.BelowLevel += below_level;
  tallies.TotalStable = tallies.AtLevel + tallies.Stable;
  tallies.TotalUnstable = tallies.BelowLevel + tallies.Unstable;
}

}  // namespace quevis
