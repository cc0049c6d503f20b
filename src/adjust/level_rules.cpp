/*
 * Turns a record's two transfer totals into a pair of yes-or-no tests, and those tests into steps
 * of one level. DecideCurrentUser comes first, then the store, and CountStoredChanges last.
 * Adjustment carries the decision through these steps, while the record buffer follows the level
 * found or put in the file. A write that meets changed bytes sends control back to the decision.
 */
#include "adjust/level_rules.h"

namespace quevis {
namespace {

// A total of exactly 0 reads as 1 for the ratio and the threshold.
double NonZero(TransferTotal total) { return total == 0 ? 1.0 : total; }

// Neither side can be 0 here, so no division by zero arises: 250 over 0 gives 250, and 0 over 5
// gives 0.2.
double RatioOf(TransferTotal downloads, TransferTotal uploads) {
  return NonZero(downloads) / NonZero(uploads);
}

}  // namespace

TotalsRead ReadTotals(const Settings& settings, TransferTotal downloads,
                      TransferTotal uploads) {
  TotalsRead read;
  read.downloads = NonZero(downloads);
  read.ratio = RatioOf(downloads, uploads);
  // Both compared as floating-point values, as the totals are.
  const double threshold = settings.DownloadThreshold;
  const double minimum_ratio = settings.MinimumRatio;
  read.outcome =
      RuleOutcome{threshold <= read.downloads, minimum_ratio <= read.ratio};
  return read;
}

double ComputeUserRatio(const UserRecord& record) {
  return RatioOf(DownloadTotal(record), UploadTotal(record));
}

// Steps of one call all go the same way, since a demotion needs both tests reached and a return
// needs one of them missed. The order of levels matters: with both reached and 20, 19 watched, a
// user at 20 goes to 19 and then 18, while 19, 20 stops at 19.
void DecideLevelChanges(const LevelList& levels, uint8_t level,
                        RuleOutcome outcome,
                        std::vector<LevelChange>& changes) {
  changes.clear();
  int current = level;
  auto change_to = [&](int new_level) {
    changes.push_back(LevelChange{static_cast<uint8_t>(current),
                                  static_cast<uint8_t>(new_level)});
    current = new_level;
  };
  for (const uint8_t watched : levels) {
    const int at = watched;
    const int below = at - 1;  // -1 for a watched 0, which no level equals
    // Demotion.
    if (current == at && below >= 0 && outcome.threshold_reached &&
        outcome.ratio_reached) {
      change_to(below);
    }
    // Return by ratio.
    if (current == below && outcome.threshold_reached &&
        !outcome.ratio_reached) {
      change_to(at);
    }
    // Return below threshold.
    if (current == below && !outcome.threshold_reached) change_to(at);
  }
}

void DecideCurrentUser(const Settings& settings, const UserRecord& record,
                       Adjustment& adjustment) {
  const TotalsRead read =
      ReadTotals(settings, DownloadTotal(record), UploadTotal(record));
  adjustment.UserRatio = read.ratio;
  adjustment.left_alone = false;
  adjustment.held_by_node = false;
  adjustment.level_found = 0;
  DecideLevelChanges(settings.LevelList, SecurityLevel(record), read.outcome,
                     adjustment.changes);
}

int LevelToStore(const Adjustment& adjustment, const UserRecord& record) {
  if (adjustment.changes.empty()) return -1;
  // Only the last step is stored, so 20 to 19 to 18 writes 18 once.
  const uint8_t decided = adjustment.changes.back().new_level;
  return decided == SecurityLevel(record) ? -1 : decided;
}

bool TakeLevelWrite(const LevelWrite& write, uint8_t stored, UserRecord& record,
                    Adjustment& adjustment) {
  if (write.written) {
    SetSecurityLevel(record, stored);
    return false;
  }
  if (write.record_changed) return true;  // record holds the new bytes
  SetSecurityLevel(record, write.found);
  // Without changes, CountStoredChanges adds nothing for a level that was never written.
  adjustment.changes.clear();
  adjustment.left_alone = true;
  adjustment.held_by_node = write.held_by_node;
  adjustment.level_found = write.found;
  return false;
}

// The adjustment must already hold the decision for this record.
void StoreDecidedLevel(const Settings& settings, UserRecord& record,
                       int64_t record_number, UserFile& user_file,
                       Adjustment& adjustment) {
  for (int level = LevelToStore(adjustment, record); level >= 0;
       level = LevelToStore(adjustment, record)) {
    const uint8_t stored = static_cast<uint8_t>(level);
    const LevelWrite write =
        user_file.WriteSecurityLevel(record_number, record, stored);
    if (!TakeLevelWrite(write, stored, record, adjustment)) return;
    // The earlier decision rests on bytes that are gone. If the new one needs no move, the loop
    // ends without another write.
    DecideCurrentUser(settings, record, adjustment);
  }
}

// Counts steps, not writes: 20 to 19 to 18 adds 2 to Unstable.
void CountStoredChanges(const Adjustment& adjustment, RunTallies& tallies) {
  for (const LevelChange& change : adjustment.changes) {
    ++(change.new_level < change.old_level ? tallies.Unstable : tallies.Stable);
  }
}

}  // namespace quevis
