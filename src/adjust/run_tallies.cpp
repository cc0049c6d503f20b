#include "adjust/run_tallies.h"

namespace quevis {

void ResetTallies(RunTallies& tallies) { tallies = RunTallies{}; }

void CountCurrentUser(const Settings& settings, const UserRecord& record,
                      RunTallies& tallies) {
  const int level = SecurityLevel(record);
  for (const uint8_t watched : settings.LevelList) {
    // watched - 1 as a signed number: for a watched 0 it is -1, no level.
    if (level == watched) ++tallies.AtLevel;
    if (level == watched - 1) ++tallies.BelowLevel;
  }
  tallies.TotalStable = tallies.AtLevel + tallies.Stable;
  tallies.TotalUnstable = tallies.BelowLevel + tallies.Unstable;
}

}  // namespace quevis
