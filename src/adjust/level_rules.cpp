#include "adjust/level_rules.h"

namespace quevis {
namespace {

// A total of exactly 0 reads as 1 for the ratio and the threshold.
double NonZero(TransferTotal total) { return total == 0 ? 1.0 : total; }

}  // namespace

double ComputeUserRatio(const UserRecord& record) {
  return NonZero(DownloadTotal(record)) / NonZero(UploadTotal(record));
}

RuleOutcome TestRecord(const Settings& settings, const UserRecord& record) {
  // Both compared as floating-point values, as the totals are.
  const double threshold = settings.DownloadThreshold;
  const double minimum_ratio = settings.MinimumRatio;
  return RuleOutcome{threshold <= NonZero(DownloadTotal(record)),
                     minimum_ratio <= ComputeUserRatio(record)};
}

std::vector<LevelChange> DecideLevelChanges(const LevelList& levels,
                                            uint8_t level,
                                            RuleOutcome outcome) {
  std::vector<LevelChange> changes;
  int current = level;
  auto change_to = [&](int new_level) {
    changes.push_back(LevelChange{static_cast<uint8_t>(current),
                                  static_cast<uint8_t>(new_level)});
    current = new_level;
  };
  for (const uint8_t watched : levels) {
    const int at = watched;
    const int below = at - 1;  // -1 for a watched 0: no level is below it
    if (at > 0 && current == at && outcome.threshold_reached &&
        outcome.ratio_reached) {
      change_to(below);
    }
    if (current == below && outcome.threshold_reached &&
        !outcome.ratio_reached) {
      change_to(at);
    }
    if (current == below && !outcome.threshold_reached) change_to(at);
  }
  return changes;
}

Adjustment AdjustCurrentUser(const Settings& settings, UserRecord& record,
                             int64_t record_number, UserFile& user_file,
                             RunTallies& tallies) {
  Adjustment adjustment;
  adjustment.UserRatio = ComputeUserRatio(record);
  const uint8_t level_read = SecurityLevel(record);
  adjustment.changes = DecideLevelChanges(settings.LevelList, level_read,
                                          TestRecord(settings, record));
  if (adjustment.changes.empty()) return adjustment;

  const uint8_t decided = adjustment.changes.back().new_level;
  if (decided != level_read) {
    const LevelWrite write =
        user_file.WriteSecurityLevel(record_number, level_read, decided);
    if (!write.written) {
      SetSecurityLevel(record, write.found);
      adjustment.changes.clear();
      adjustment.left_alone = true;
      adjustment.level_found = write.found;
      return adjustment;
    }
    SetSecurityLevel(record, decided);
  }
  // Counted only once written.
  for (const LevelChange& change : adjustment.changes) {
    ++(change.new_level < change.old_level ? tallies.Unstable : tallies.Stable);
  }
  return adjustment;
}

}  // namespace quevis
