/*
 * Keeps a run's counters by looking up each record's level in tables built once from the watched
 * levels, where a level listed twice counts twice.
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

LevelStandings StandingsOf(const LevelList& levels) {
  LevelStandings standings;
  for (const uint8_t watched : levels) ++standings.at[watched];
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int level = 0; level < 256; ++level) {
    standings.below[level] =
        TimesOneBelowAWatchedLevel(levels, static_cast<uint8_t>(level));
  }
  return standings;
}

void CountCurrentUser(const LevelStandings& standings, const UserRecord& record,
                      RunTallies& tallies) {
  const uint8_t level = SecurityLevel(record);
  tallies.AtLevel += standings.at[level];
  tallies.BelowLevel += standings.below[level];
  // Rebuilt from the sums, so changes to Stable or Unstable since the last record are included.
  tallies.TotalStable = tallies.AtLevel + tallies.Stable;
  tallies.TotalUnstable = tallies.BelowLevel + tallies.Unstable;
}

}  // namespace quevis
