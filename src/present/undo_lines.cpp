/*
 * Builds the wording of an undo as returned strings; nothing is printed here and no state is kept
 * between calls. Small texts are made to be set into larger ones: WatchedLevelsText serves the
 * reasons and the comparison of settings, WhyNotTheBackup suits the last argument of UndoHeading,
 * and WhyNoRunsMove feeds NotSetBackWhy, whose group text fits LeftAloneGroupLine. Such pieces
 * start in lower case and end without a full stop or line end. The tests compare whole texts, so
 * new wording has to be changed there too.
 */
#include "present/undo_lines.h"

#include <vector>

#include "present/report.h"
#include "text/errors.h"
#include "text/number_text.h"
#include "userfile/user_file.h"

namespace quevis {

std::string WatchedLevelsText(const LevelList& levels) {
  // Taken first, since an empty list would otherwise get the plural noun with no number after it.
  if (levels.empty()) return "no watched level";
  return (levels.size() == 1 ? "watched level " : "watched levels ") +
         DecimalListText(levels);
}

// Only the detail holds the number. Records listed at 19 and at 15 thus get different details but
// the same group text, which lets one line count them both.
LeftAloneWhy CutShortBeforeTheDiskWhy(const std::string& run, int64_t listed) {
  return {run + " was cut short before its " + DecimalText(listed) +
              " reached the disk",
          run + " was cut short before the level reached the disk"};
}

LeftAloneWhy NotARunsChangeWhy(const LevelList& levels) {
  const std::string watched = WatchedLevelsText(levels);
  return {"no run with " + watched + " makes that change",
          "the level differs from the backup's by no change a run with " +
              watched + " makes"};
}

// The name is copied because a string_view cannot be added to a std::string with +. int{level}
// widens the byte, so 29 is written as digits.
LeftAloneWhy OtherUserInTheBackupWhy(std::string_view name, uint8_t level) {
  return {"the backup has another user here, " + std::string(name) + " at " +
              DecimalText(int{level}),
          "the backup has another user in the slot"};
}

LeftAloneWhy AddedSinceWhy() {
  return {"added since the run", "added since the run"};
}

// The group drops the name, which differs by record, but keeps run: records moved by different
// runs still get different group texts.
LeftAloneWhy OtherUserInTheSlotWhy(const std::string& name,
                                   const std::string& run) {
  return {
      "the slot holds another user than " + name + ", whom " + run + " moved",
      "the slot holds another user than the one " + run + " moved"};
}

// One text serves both uses, as nothing in it belongs to a single record; later stays in it, so
// changes by run 4 and by run 5 are told apart.
LeftAloneWhy ChangedAgainWhy(const std::string& later) {
  const std::string why = "changed again by " + later;
  return {why, why};
}

LeftAloneWhy AlreadySetBackWhy(const std::string& undo) {
  const std::string why =
      "already set back by " + undo + ", which was cut short";
  return {why, why};
}

LeftAloneWhy SetSinceWhy(const std::string& run, int64_t stored) {
  return {"set since " + run + " stored " + DecimalText(stored) +
              " (by hand or a node)",
          "set since " + run + " stored the level (by hand or a node)"};
}

// The detail brings its own "left alone: " because it follows a record's name directly. The group
// must not, as LeftAloneGroupLine writes those words before it.
LeftAloneWhy FileEndsBeforeWhy() {
  return {"left alone: the file ends before it now",
          "the file ends before them now"};
}

// why goes into the detail only, so all the reasons WhyNoRunsMove can give for one run share a
// single group text.
LeftAloneWhy NotSetBackWhy(const std::string& why, const std::string& run) {
  return {"not set back: " + why,
          "not set back: no change " + run + " could make"};
}

std::string WhyNoRunsMove(const std::string& run,
                          const std::optional<LevelList>& levels,
                          const std::string& levels_quoted, bool record_zero,
                          int64_t before, int64_t after) {
  // Must come before the last return, which dereferences levels. It also wins over record 0:
  // without a list of levels that is the reason given, whatever the record.
  if (!levels) {
    return "the watched levels of " + run + ", " + levels_quoted +
           ", are not a list of levels";
  }
  // Asked before the levels are blamed: for record 0 the move is refused even where the change
  // itself, such as 20 -> 19, might suit the watched levels.
  if (record_zero) return "record 0 is the system's own, which no run moves";
  return DecimalText(before) + " -> " + DecimalText(after) +
         " is no change a run with " + WatchedLevelsText(*levels) + " makes (" +
         run + "'s settings)";
}

std::string UndoHeading(const UndoneRun& run, bool from_backup,
                        const std::string& backup_path,
                        const std::string& why_not_backup) {
  std::string line = "Undo of run " + DecimalText(run.number) +
                     ", which began " + run.started_local;
  // A complete run ends here, so from_backup, backup_path and why_not_backup have no effect on its
  // heading.
  if (run.complete) return line + ", from the journal";
  line += " and was cut short";
  if (from_backup) {
    return line + ", from " + backup_path +
           ": every level that differs from the backup by a move run " +
           DecimalText(run.number) + " could make is set back";
  }
  // backup_path is not added here; why_not_backup has to name the file itself where it matters, as
  // most texts of WhyNotTheBackup do.
  return line + ", from the journal (not from the backup: " + why_not_backup +
         "), so only the levels it lists are set back";
}

std::string UndoFromTheBackupHeading(const std::string& backup_path) {
  return "Undo from " + backup_path +
         ": the journal holds no run, so the levels that differ from the "
         "backup are set back";
}

std::string AlreadyUndoneLine(int64_t run, const std::string& undo_label,
                              const std::string& undo_started) {
  return "Undo: run " + DecimalText(run) + " was undone by " + undo_label +
         ", which began " + undo_started +
         "; nothing set back (quevis --history lists them)";
}

std::string EveryRunUndoneLine() {
  return "Undo: every run in the journal has been undone; nothing set back "
         "(quevis --history lists them)";
}

std::string WhyNotTheBackup(BackupNotTheNights why,
                            const std::string& backup_path) {
  // There is no default, so a compiler that warns of unhandled enumerators can point out a new
  // one. kOtherLevels leaves the switch for the return below it, which also gives any other value
  // a text. "its" in these texts means the run that UndoHeading has just named.
  switch (why) {
    case BackupNotTheNights::kLevelsNoList:
      return "its watched levels are not a list of levels";
    case BackupNotTheNights::kLaterRun:
      return "a later run has made " + backup_path + " since";
    case BackupNotTheNights::kMadeAfter:
      return backup_path + " was made after the run began";
    case BackupNotTheNights::kOtherLevels:
      break;
  }
  return backup_path + " does not hold the levels its moves were made from";
}

// problem stands between "quevis: " and a semicolon, so it should be a clause without closing
// punctuation.
std::string NothingSetBackLine(const std::string& problem) {
  return "quevis: " + problem + "; nothing was set back";
}

std::string WithoutTheBackupLine(const std::string& problem) {
  return "quevis: " + problem + "; without the backup nothing was set back";
}

// unread is the subject of "are not used", so it has to read as a plural.
std::string UnusedJournalBytesLine(const std::string& unread) {
  return "quevis: " + unread + " and are not used";
}

std::string BackupOnlyLine(int64_t record_number, const UserRecord& record,
                           const std::string& users_path) {
  std::string line;
  AppendRecordLineStart(line, record_number, record);
  return line + "in the backup only, at " +
         DecimalText(int{SecurityLevel(record)}) + ": " + users_path +
         " ends before it";
}

std::string PartialRecordLine(const std::string& path, int64_t bytes,
                              const std::string& what) {
  return path + ": a partial record of " + Plural(bytes, "byte", "bytes") +
         " at the end, " + what;
}

std::string LeftAloneGroupLine(int64_t records, const std::string& why) {
  return Plural(records, "record", "records") + " left alone: " + why;
}

// dry_run alters only the words, not the counts. not_stuck is not taken off set_back here: 2 and 1
// give "2 levels set back" and then "1 did not stick".
std::string UndoSummaryLine(int64_t set_back, int64_t left_alone,
                            int64_t not_stuck, bool dry_run) {
  std::string line = "Undo: " + Plural(set_back, "level", "levels") +
                     (dry_run ? " to set back, " : " set back, ") +
                     Plural(left_alone, "record", "records") + " left alone";
  if (not_stuck > 0) line += ", " + DecimalText(not_stuck) + " did not stick";
  return line;
}

std::string NextNightLine(const std::string& configuration_path,
                          const Settings& now, const UndoneRun& run) {
  // levels is dereferenced only when present; otherwise the entry's own quoted text stands in for
  // the list.
  const std::string run_levels =
      run.levels ? WatchedLevelsText(*run.levels) : run.levels_quoted;
  std::vector<std::string> differences;
  if (run.threshold != now.DownloadThreshold) {
    differences.push_back("threshold " + DecimalText(now.DownloadThreshold) +
                          " (" + run.label + ": " + DecimalText(run.threshold) +
                          ")");
  }
  if (run.minimum_ratio != now.MinimumRatio) {
    differences.push_back("ratio " + DecimalText(int{now.MinimumRatio}) + " (" +
                          run.label + ": " + DecimalText(run.minimum_ratio) +
                          ")");
  }
  // An optional without a value is unequal to every list, even an empty one, so a run whose levels
  // could not be read always lands in differences and never gets the "still holds" line.
  if (run.levels != now.LevelList) {
    differences.push_back(WatchedLevelsText(now.LevelList) + " (" + run.label +
                          ": " + run_levels + ")");
  }
  const std::string configuration = ShownPath(configuration_path);
  // All three settings agree here, so the current values printed are the run's as well, and
  // run_levels comes from a real list.
  if (differences.empty()) {
    return configuration + " still holds the settings of " + run.label +
           " (threshold " + DecimalText(now.DownloadThreshold) + ", ratio " +
           DecimalText(int{now.MinimumRatio}) + ", " + run_levels +
           "): the next run moves the same users again unless they are "
           "changed";
  }
  std::string line =
      configuration + " has other settings than " + run.label + ": ";
  for (size_t i = 0; i < differences.size(); ++i) {
    if (i > 0) line += ", ";
    line += differences[i];
  }
  return line + "; the next run decides by these";
}

std::string PartialUndoLine(const UndoExtent& extent,
                            const std::string& users_path) {
  // UndoIsPartial alone decides whether there is a line, while the two tests below supply its
  // words. A further cause added there needs its words here, or nothing would stand between
  // "partial: " and "could not be matched".
  if (!UndoIsPartial(extent)) return {};
  // The backup's name is derived from the raw path and only then made fit to show. The other way
  // round, the suffix would land outside the quotes of a quoted path.
  const std::string backup = ShownPath(BackupPath(users_path));
  std::string what;
  if (extent.backup_only > 0) {
    what = Plural(extent.backup_only, "record", "records") + " of " + backup +
           " past the end of " + ShownPath(users_path);
  }
  if (extent.backup_partial_bytes > 0) {
    if (!what.empty()) what += " and ";
    what += "a partial record at the end of " + backup;
  }
  return "quevis: the undo was partial: " + what + " could not be matched";
}

}  // namespace quevis
