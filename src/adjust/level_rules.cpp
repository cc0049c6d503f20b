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

  // Each change is written at once and counted only once it is written.
  auto change_level = [&](int new_level, int64_t& counter) {
    const uint8_t old_level = SecurityLevel(record);
    SetSecurityLevel(record, static_cast<uint8_t>(new_level));
    user_file.WriteUserRecord(record_number, record);
    ++counter;
    adjustment.changes.push_back(
        LevelChange{old_level, static_cast<uint8_t>(new_level)});
  };

  for (const uint8_t watched : settings.LevelList) {
    const int level = watched;
    const int below = level - 1;  // -1 for a watched 0: no level is below it
    if (level > 0 && SecurityLevel(record) == level && threshold <= downloads &&
        minimum_ratio <= ratio) {
      change_level(below, tallies.Unstable);
    }
    if (SecurityLevel(record) == below && threshold <= downloads &&
        minimum_ratio > ratio) {
      change_level(level, tallies.Stable);
    }
    if (SecurityLevel(record) == below && threshold > downloads) {
      change_level(level, tallies.Stable);
    }
  }
  return adjustment;
}

}  // namespace quevis
