// What an undo says besides the record lines it shares with a run
// (report.h): its heading, the lines for records only one file holds, the
// records left alone counted by reason, its summary, what the next night
// will do with QUEVIS.CFG as it is, and what it could not match. Built
// from plain facts, as the undo found them.
#ifndef QUEVIS_PRESENT_UNDO_LINES_H_
#define QUEVIS_PRESENT_UNDO_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adjust/level_undo.h"
#include "config/settings.h"
#include "userfile/user_record.h"

namespace quevis {

// "watched levels 20 30", "watched level 20", or "no watched level".
std::string WatchedLevelsText(const LevelList& levels);

// The run an undo sets back, as its journal entry names it.
struct UndoneRun {
  std::string label;  // "run 3"
  int64_t number = 0;
  std::string started_local;  // when it began, as the entry says
  bool complete = false;      // its entry has an end line
  // The settings it ran by; levels is none when its watched levels are no
  // list of levels, and levels_quoted is then how the entry holds them.
  int64_t threshold = 0;
  int64_t minimum_ratio = 0;
  std::optional<LevelList> levels;
  std::string levels_quoted;
};

// The undo's first line: the run, when it began, and what the undo uses:
// its journal lines, or for a run cut short the backup at backup_path when
// from_backup, else its lines and why_not_backup.
std::string UndoHeading(const UndoneRun& run, bool from_backup,
                        const std::string& backup_path,
                        const std::string& why_not_backup);
// With no run in the journal, the heading of an undo from the backup.
std::string UndoFromTheBackupHeading(const std::string& backup_path);
// The one line of an undo of run, already undone by undo_label (which
// began undo_started), with nothing left to set back.
std::string AlreadyUndoneLine(int64_t run, const std::string& undo_label,
                              const std::string& undo_started);
// The one line of an undo when every run in the journal has been undone.
std::string EveryRunUndoneLine();

// Why a night cut short is not undone from the backup at backup_path.
enum class BackupNotTheNights {
  kLevelsNoList,  // its watched levels are no list of levels
  kLaterRun,      // a later run has made the backup since
  kMadeAfter,     // the backup was made after the run began
  kOtherLevels,   // the backup does not hold the levels moved from
};
std::string WhyNotTheBackup(BackupNotTheNights why,
                            const std::string& backup_path);

// The lines on standard error of an undo that sets back nothing: the run
// it was to undo not found (problem), or no backup to undo from.
std::string NothingSetBackLine(const std::string& problem);
std::string WithoutTheBackupLine(const std::string& problem);
// What the undo says of the journal's bytes it could not read (unread,
// from the journal's reader): nothing in them is set back.
std::string UnusedJournalBytesLine(const std::string& unread);

// "record 7 NEW USER: in the backup only, at 20: USERS ends before it".
std::string BackupOnlyLine(int64_t record_number, const UserRecord& record,
                           const std::string& users_path);
// "USERS: a partial record of 393 bytes at the end, left alone"; what says
// what the undo did with it.
std::string PartialRecordLine(const std::string& path, int64_t bytes,
                              const std::string& what);
// "3 records left alone: a node holds them", for each reason records were
// left alone for, when each is not said on its own.
std::string LeftAloneGroupLine(int64_t records, const std::string& why);

// "Undo: 3 levels set back, 0 records left alone", with ", 1 did not
// stick" when a node wrote over a level it set back.
std::string UndoSummaryLine(int64_t set_back, int64_t left_alone,
                            int64_t not_stuck, bool dry_run);

// Why the undo left a record alone: the words of its own line (and of the
// undo's entry), and those of the line for every record left alone so
// (LeftAloneGroupLine).
struct LeftAloneWhy {
  std::string detail;
  std::string group;
};
// run was cut short before the level it listed (listed) reached the disk.
LeftAloneWhy CutShortBeforeTheDiskWhy(const std::string& run, int64_t listed);
// The level differs from the backup's by no change a run with levels
// makes.
LeftAloneWhy NotARunsChangeWhy(const LevelList& levels);
// The backup holds another user in the slot: name, at level.
LeftAloneWhy OtherUserInTheBackupWhy(std::string_view name, uint8_t level);
// A user the file holds past the end of the backup.
LeftAloneWhy AddedSinceWhy();
// The slot holds another user than name, whom run moved.
LeftAloneWhy OtherUserInTheSlotWhy(const std::string& name,
                                   const std::string& run);
// A later entry, later, changed the record again.
LeftAloneWhy ChangedAgainWhy(const std::string& later);
// An undo cut short, undo, already set it back.
LeftAloneWhy AlreadySetBackWhy(const std::string& undo);
// The level was set since run stored stored in it.
LeftAloneWhy SetSinceWhy(const std::string& run, int64_t stored);
// Of a move whose record is not read, the detail is the rest of its line
// after the record's name: a record the file no longer reaches, or a move
// of run that no run can make (why, from WhyNoRunsMove).
LeftAloneWhy FileEndsBeforeWhy();
LeftAloneWhy NotSetBackWhy(const std::string& why, const std::string& run);
// Why a move of before -> after that run lists is none a run makes: its
// watched levels (levels, none when the entry's, levels_quoted, are no
// list) make no such change, or the record is record 0.
std::string WhyNoRunsMove(const std::string& run,
                          const std::optional<LevelList>& levels,
                          const std::string& levels_quoted, bool record_zero,
                          int64_t before, int64_t after);

// What the next night will do after the undo of run: QUEVIS.CFG (at
// configuration_path) still holding the settings that made its moves makes
// them again; else what differs (threshold, ratio, watched levels), which
// the next night goes by.
std::string NextNightLine(const std::string& configuration_path,
                          const Settings& now, const UndoneRun& run);

// "quevis: the undo was partial: 2 records of USERS.BAK past the end of
// USERS could not be matched", or empty when the undo matched every record
// (UndoIsPartial). The paths as every message on standard error shows
// them.
std::string PartialUndoLine(const UndoExtent& extent,
                            const std::string& users_path);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_UNDO_LINES_H_
