#include "adjust/level_rules.h"

namespace quevis {
namespace {

// A total of exactly 0 reads as 1 for the ratio and the threshold.
double NonZero(TransferTotal total) { return total == 0 ? 1.0 : total; }

}  // namespace

double ComputeUserRatio(const UserRecord& record) {
  return NonZero(DownloadTotal(record)) / NonZero(UploadTotal(record));
}

Adjustment AdjustCurrentUser(const Settings& settings, UserRecord& record,
                             int64_t record_number, UserFile& user_file,
                             RunTallies& tallies) {
  Adjustment adjustment;
  adjustment.UserRatio = ComputeUserRatio(record);
  const double ratio = adjustment.UserRatio;
  const double downloads = NonZero(DownloadTotal(record));
  const double threshold = settings.DownloadThreshold;
  const double minimum_ratio = settings.MinimumRatio;
  const uint8_t level_read = SecurityLevel(record);

  // The decisions, counted here and added to the tallies once written.
  int64_t stable = 0;
  int64_t unstable = 0;
  auto change_level = [&](int new_level, int64_t& counter) {
    const uint8_t old_level = SecurityLevel(record);
    SetSecurityLevel(record, static_cast<uint8_t>(new_level));
    ++counter;
    adjustment.changes.push_back(
        LevelChange{old_level, static_cast<uint8_t>(new_level)});
  };

  for (const uint8_t watched : settings.LevelList) {
    const int level = watched;
    const int below = level - 1;  // -1 for a watched 0: no level is below it
    if (level > 0 && SecurityLevel(record) == level && threshold <= downloads &&
        minimum_ratio <= ratio) {
      change_level(below, unstable);
    }
    if (SecurityLevel(record) == below && threshold <= downloads &&
        minimum_ratio > ratio) {
      change_level(level, stable);
    }
    if (SecurityLevel(record) == below && threshold > downloads) {
      change_level(level, stable);
    }
  }

  const uint8_t decided = SecurityLevel(record);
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
  }
  tallies.Stable += stable;
  tallies.Unstable += unstable;
  return adjustment;
}

}  // namespace quevis
