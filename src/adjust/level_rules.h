// The rules quevis exists for: moving a user between a watched level L and
// the level below it by the download threshold and the ratio of downloads
// to uploads.
#ifndef QUEVIS_ADJUST_LEVEL_RULES_H_
#define QUEVIS_ADJUST_LEVEL_RULES_H_

#include <cstdint>
#include <vector>

#include "adjust/run_tallies.h"
#include "config/settings.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {

struct LevelChange {
  uint8_t old_level = 0;
  uint8_t new_level = 0;
};

struct Adjustment {
  double UserRatio = 1;              // downloads over uploads, zeros read as 1
  std::vector<LevelChange> changes;  // in the order they were decided
  // Another program changed the level byte after the record was read: the
  // record was left alone, changes is empty, and the record buffer holds
  // the level found.
  bool left_alone = false;
  uint8_t level_found = 0;
  // Left alone because a node held the record locked each time it was
  // tried; changes is empty.
  bool held_by_node = false;
};

// What the threshold test and the ratio test say about one record; the
// rules look at nothing else of its totals.
struct RuleOutcome {
  bool threshold_reached = false;  // threshold <= downloads (0 read as 1)
  bool ratio_reached = false;      // minimum ratio <= UserRatio
};

// The totals as the rules read them and what the two tests say of them:
// the one reading the decision and a move's stated reason share.
struct TotalsRead {
  double downloads = 1;  // the download total, 0 read as 1
  double ratio = 1;      // downloads over uploads, each 0 read as 1
  RuleOutcome outcome;
};
TotalsRead ReadTotals(const Settings& settings, TransferTotal downloads,
                      TransferTotal uploads);

// Download total over upload total, each 0 read as 1.
double ComputeUserRatio(const UserRecord& record);

// The changes the rules make to a user at level, into changes (emptied
// first, its storage kept), in the order they are decided: for each watched
// level in order, demotion, return by ratio, return below threshold, each
// test seeing the level the ones before it left. A watched level of 0 has no
// level below it, so its demotion test is skipped. Nothing is written;
// the pass and the undo both decide through this.
void DecideLevelChanges(const LevelList& levels, uint8_t level,
                        RuleOutcome outcome, std::vector<LevelChange>& changes);

// The steps of the pass (driver/pass.h), which decides a block of records
// before it stores their levels together. The level decided is written
// once, as the level byte alone, and only once it is written are the
// changes counted in Stable (a return) and Unstable (a demotion); a record
// whose other bytes changed since it was read (a new user in the slot) is
// decided again from the bytes found, as often as that happens.
// The ratio and the changes for the record's level and totals; nothing is
// written.
void DecideCurrentUser(const Settings& settings, const UserRecord& record,
                       Adjustment& adjustment);
// The level to write for the decided changes, or -1 when the record ends
// at the level it has.
int LevelToStore(const Adjustment& adjustment, const UserRecord& record);
// What the write of level stored found, taken into record and adjustment:
// the level written, or the record left alone. True when the record's
// other bytes had changed: record holds them, to be decided again.
bool TakeLevelWrite(const LevelWrite& write, uint8_t stored, UserRecord& record,
                    Adjustment& adjustment);
// Writes the decided level, deciding again from the bytes found as often
// as the record had changed.
void StoreDecidedLevel(const Settings& settings, UserRecord& record,
                       int64_t record_number, UserFile& user_file,
                       Adjustment& adjustment);
// Stable (a return) and Unstable (a demotion) for the changes written.
void CountStoredChanges(const Adjustment& adjustment, RunTallies& tallies);

}  // namespace quevis

#endif  // QUEVIS_ADJUST_LEVEL_RULES_H_
