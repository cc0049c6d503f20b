/*
 * Works out what an undo may touch by replaying the level rules instead of trusting that a
 * difference came from a run. LevelsARunCanMake tries the four test outcomes on a starting level,
 * and both judges look up the level in question in its sorted result. The size and time checks
 * stand apart and need only numbers from the caller.
 */
#include "adjust/level_undo.h"

#include <algorithm>

#include "adjust/level_rules.h"

namespace quevis {

// With 20, 19 watched and a backup level of 19, the three outcomes that miss a test give 20 and
// the one that reaches both gives 18, so the result is 18, 20.
std::vector<uint8_t> LevelsARunCanMake(const LevelList& levels,
                                       uint8_t backup_level) {
  std::vector<uint8_t> made;
  std::vector<LevelChange> changes;
  for (const bool threshold_reached : {false, true}) {
    for (const bool ratio_reached : {false, true}) {
      DecideLevelChanges(levels, backup_level,
                         RuleOutcome{threshold_reached, ratio_reached},
                         changes);
      if (changes.empty() || changes.back().new_level == backup_level) continue;
      made.push_back(changes.back().new_level);
    }
  }
  std::sort(made.begin(), made.end());
  made.erase(std::unique(made.begin(), made.end()), made.end());
  return made;
}

UndoVerdict JudgeRecord(const LevelList& levels, const UserRecord& now,
                        const UserRecord& backup,
                        std::optional<uint8_t> listed) {
  const uint8_t level = SecurityLevel(now);
  const uint8_t backup_level = SecurityLevel(backup);
  if (level == backup_level) {
    // Equal levels are still reported when the listed store is absent: backup 20, now 20, listed
    // 19. The names must match, because the listed level belongs to the backup's user.
    return listed && *listed != level && UserName(now) == UserName(backup)
               ? UndoVerdict::kStoreNotOnDisk
               : UndoVerdict::kUnchanged;
  }
  if (UserName(now) != UserName(backup)) return UndoVerdict::kOtherUser;
  const std::vector<uint8_t> made = LevelsARunCanMake(levels, backup_level);
  return std::binary_search(made.begin(), made.end(), level)
             ? UndoVerdict::kSetBack
             : UndoVerdict::kNotARunsChange;
}

JournalMoveVerdict JudgeJournalMove(const LevelList& levels,
                                    int64_t record_number, int before,
                                    int after) {
  if (record_number < 1) return JournalMoveVerdict::kRecordZero;
  // Checked before the casts below, which would wrap: 275 would become 19 and could pass as a real
  // level. A move from a level to itself is refused later, as the result never holds its own
  // starting level.
  if (before < 0 || before > 255 || after < 0 || after > 255) {
    return JournalMoveVerdict::kNotARunsMove;
  }
  const std::vector<uint8_t> made =
      LevelsARunCanMake(levels, static_cast<uint8_t>(before));
  return std::binary_search(made.begin(), made.end(),
                            static_cast<uint8_t>(after))
             ? JournalMoveVerdict::kARunsMove
             : JournalMoveVerdict::kNotARunsMove;
}

bool BackupPrecedesTheNight(int64_t backup_modified, int64_t night_began) {
  return backup_modified <= night_began + 1;
}

UndoExtent MeasureUndo(int64_t users_size, int64_t backup_size) {
  constexpr int64_t kRecord = kRecordSize;
  // Whole records after record 0; a file too short for record 0 has none.
  auto user_records = [](int64_t size) {
    // The signed record size matters: a file shorter than one record gives -1 here, which max
    // raises to 0.
    return std::max<int64_t>(size / kRecord - 1, 0);
  };
  const int64_t users = user_records(users_size);
  const int64_t backup = user_records(backup_size);
  UndoExtent extent;
  // At most one of the two surpluses is above 0. A user file of 5 whole records against a backup
  // of 7 gives 4 in both, 2 only in the backup and 0 added.
  extent.in_both = std::min(users, backup);
  extent.backup_only = backup - extent.in_both;
  extent.added_since = users - extent.in_both;
  extent.backup_partial_bytes = backup_size % kRecord;
  extent.users_partial_bytes = users_size % kRecord;
  return extent;
}

// Records added since, or a torn end of the user file alone, do not count, as the backup has
// nothing to restore there.
bool UndoIsPartial(const UndoExtent& extent) {
  return extent.backup_only > 0 || extent.backup_partial_bytes > 0;
}

}  // namespace quevis
