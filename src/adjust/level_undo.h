// Deciding what an undo sets back: which levels the last run can have left a
// user at, and, record by record, whether the level in the user file now is
// one of those or was set some other way.
//
// The backup holds every record as it stood before the run. The undo trusts
// only the watched levels of the configuration: the threshold and the
// minimum ratio may be the very values that made the bad night, and the
// totals have moved since, so every outcome of the two tests counts.
// Everything here is pure; the driver reads the files and writes the bytes.
#ifndef QUEVIS_ADJUST_LEVEL_UNDO_H_
#define QUEVIS_ADJUST_LEVEL_UNDO_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "config/settings.h"
#include "userfile/user_record.h"

namespace quevis {

// The levels other than backup_level that a run with these watched levels
// can leave a user at who stood at backup_level, under any outcome of the
// threshold and ratio tests; ascending, each once.
std::vector<uint8_t> LevelsARunCanMake(const LevelList& levels,
                                       uint8_t backup_level);

enum class UndoVerdict {
  kUnchanged,       // the level is the backup's: nothing to set back
  kSetBack,         // a level the run can have made: set back to the backup's
  kNotARunsChange,  // differs in a way no run could make: left alone
  kOtherUser,       // another name than the backup's: left alone
  // The backup's level, where a night cut short listed another as stored:
  // the store never reached the disk, and there is nothing to set back.
  kStoreNotOnDisk,
};

// One record present in both files, compared. When the levels differ the
// names are compared first, so a slot the system has given to another user
// since is never set to the level someone else had. listed is the level a
// night cut short lists as stored in the record for the backup's user,
// when it lists one.
UndoVerdict JudgeRecord(const LevelList& levels, const UserRecord& now,
                        const UserRecord& backup,
                        std::optional<uint8_t> listed = std::nullopt);

// Whether a backup last changed at backup_modified (seconds since 1970)
// can be the copy a night that began at night_began made before its first
// store: the backup is made just before the night's entry begins, so a
// backup changed later is a later run's (one that stored nothing leaves no
// entry). A second is allowed for file times taken from a coarser clock.
bool BackupPrecedesTheNight(int64_t backup_modified, int64_t night_began);

// Whether a move a journal entry holds is one its run can have made, so
// that an undo may set it back: a journal is input like any other, and a
// line in it must never let an undo set a level no run would. levels are
// the watched levels of the entry's own settings line.
enum class JournalMoveVerdict {
  kARunsMove,     // from a level the run watched to one it can make of it
  kRecordZero,    // record 0 is the system's own: no run moves it
  kNotARunsMove,  // no run with those watched levels makes that change
};
JournalMoveVerdict JudgeJournalMove(const LevelList& levels,
                                    int64_t record_number, int before,
                                    int after);

// How the user file now and its backup line up, by their sizes in bytes.
// Record 0 is never handled and is not counted.
struct UndoExtent {
  int64_t in_both = 0;      // user records 1..in_both, whole in both files
  int64_t backup_only = 0;  // whole records of the backup past those
  int64_t added_since = 0;  // whole records of the user file past those
  int64_t backup_partial_bytes = 0;  // a partial record at the backup's end
  int64_t users_partial_bytes = 0;   // a partial record at the file's end
};

UndoExtent MeasureUndo(int64_t users_size, int64_t backup_size);

// True when some of the backup could not be matched with the user file:
// the undo can then set back only part of what the run changed.
bool UndoIsPartial(const UndoExtent& extent);

}  // namespace quevis

#endif  // QUEVIS_ADJUST_LEVEL_UNDO_H_
