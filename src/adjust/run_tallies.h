// The run's seven counters and their per-record update.
#ifndef QUEVIS_ADJUST_RUN_TALLIES_H_
#define QUEVIS_ADJUST_RUN_TALLIES_H_

#include <array>
#include <cstdint>

#include "config/settings.h"
#include "userfile/user_record.h"

namespace quevis {

// 64-bit, so a user file of any length counts without wrapping.
struct RunTallies {
  int64_t RecordNumber = 0;   // the current user record, and records handled
  int64_t Stable = 0;         // returns to a watched level in this run
  int64_t Unstable = 0;       // demotions in this run
  int64_t AtLevel = 0;        // record-and-level pairs at a watched level
  int64_t BelowLevel = 0;     // pairs one below a watched level
  int64_t TotalStable = 0;    // AtLevel + Stable
  int64_t TotalUnstable = 0;  // BelowLevel + Unstable
};

void ResetTallies(RunTallies& tallies);

// How many watched levels L have level at L - 1: how often a user at level
// counts in BelowLevel, and how many times the user is listed. L - 1 is
// signed, so a watched 0 has no level below it.
int64_t TimesOneBelowAWatchedLevel(const LevelList& levels, uint8_t level);
// How many watched levels each level byte is at and one below: what a
// record at that level adds to AtLevel and BelowLevel, found once a pass
// rather than once a record.
struct LevelStandings {
  std::array<int64_t, 256> at{};
  std::array<int64_t, 256> below{};
};
LevelStandings StandingsOf(const LevelList& levels);
// After the record's level is stored: AtLevel and BelowLevel for the record's
// level, then both totals.
void CountCurrentUser(const LevelStandings& standings, const UserRecord& record,
                      RunTallies& tallies);

}  // namespace quevis

#endif  // QUEVIS_ADJUST_RUN_TALLIES_H_
