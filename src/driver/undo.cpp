#include "driver/undo.h"

#include <memory>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "adjust/level_undo.h"
#include "config/config_reader.h"
#include "config/settings.h"
#include "present/bulletins.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

// The report entries are wanted, the listed users' log lines are not.
class DiscardedLines : public LineSink {
 public:
  void PrintLine(std::string_view) override {}
};

struct UndoCounts {
  int64_t set_back = 0;
  int64_t left_alone = 0;
};

std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string LevelText(uint8_t level) { return std::to_string(int{level}); }

// " with watched levels 20 30", or that none are watched.
std::string WatchedLevelsText(const LevelList& levels) {
  if (levels.empty()) return "no watched level";
  std::string text = levels.size() == 1 ? "watched level" : "watched levels";
  for (const uint8_t level : levels) text += " " + LevelText(level);
  return text;
}

// One record in both files: judged, set back or listed as left alone.
void UndoOneRecord(Console& console, const Settings& settings,
                   UserFile& users, int64_t n, UserRecord& now,
                   const UserRecord& backup, UndoCounts& counts) {
  const uint8_t level = SecurityLevel(now);
  const uint8_t backup_level = SecurityLevel(backup);
  const std::string start = RecordLineStart(n, now);
  switch (JudgeRecord(settings.LevelList, now, backup)) {
    case UndoVerdict::kUnchanged:
      return;
    case UndoVerdict::kSetBack:
      if (const LevelWrite write =
              users.WriteSecurityLevel(n, level, backup_level);
          !write.written) {
        SetSecurityLevel(now, write.found);
        console.PrintLine(start + "left alone, its level changed to " +
                          LevelText(write.found) + " during the undo");
        ++counts.left_alone;
        return;
      }
      SetSecurityLevel(now, backup_level);
      console.PrintLine(start + LevelText(level) + " -> " +
                        LevelText(backup_level));
      ++counts.set_back;
      return;
    case UndoVerdict::kNotARunsChange:
      console.PrintLine(start + "left alone at " + LevelText(level) +
                        " (the backup has " + LevelText(backup_level) +
                        "): no run with " +
                        WatchedLevelsText(settings.LevelList) +
                        " makes that change");
      ++counts.left_alone;
      return;
    case UndoVerdict::kOtherUser: {
      std::string_view backup_name = UserName(backup);
      while (!backup_name.empty() && backup_name.back() == ' ')
        backup_name.remove_suffix(1);
      console.PrintLine(start + "left alone at " + LevelText(level) +
                        ": the backup has another user here, " +
                        std::string(backup_name) + " at " +
                        LevelText(backup_level));
      ++counts.left_alone;
      return;
    }
  }
}

// The bulletins as after a run on the restored file: the users standing
// one level below a watched level, every record of the file now, each
// record's lines added as it is made.
void ListForBulletins(const Settings& settings, const UserRecord& record,
                      Bulletins* bulletins) {
  if (bulletins == nullptr) return;
  DiscardedLines discarded;
  ReportEntry fields;
  ReportList entries;
  ListCurrentUser(discarded, settings, record, ComputeUserRatio(record),
                  fields, entries);
  for (const ReportEntry& entry : entries) bulletins->AddEntry(entry);
}

// Made before the first level is set back, as a run makes them, so a
// bulletin that could not be written stops the undo before any change.
std::unique_ptr<Bulletins> OpenBulletinsForUndo(
    const Settings& settings, const std::string& configuration_path,
    bool dry_run) {
  if (dry_run || BulletinsSuppressed(settings.BulletinPath)) return nullptr;
  return std::make_unique<Bulletins>(
      settings.BulletinPath,
      std::vector<std::string>{settings.UsersPath, settings.UsersPath + ".BAK",
                               configuration_path});
}

}  // namespace

int UndoLastRun(Console& console, bool dry_run,
                const std::function<void()>& stop_if_asked) {
  std::string configuration_path;
  const Settings settings = ReadConfiguration(&configuration_path);
  const std::string& users_path = settings.UsersPath;
  const std::string backup_path = users_path + ".BAK";
  std::unique_ptr<MeasuredUserFile> users =
      OpenUserFileForUndo(users_path, dry_run);
  std::string problem;
  std::unique_ptr<MeasuredUserFile> backup =
      OpenBackupForUndo(users_path, &problem);
  if (backup == nullptr) {
    console.ErrorLine("quevis: " + problem +
                      "; without the backup nothing was set back");
    return kPartialUndoStatus;
  }

  std::unique_ptr<Bulletins> bulletins =
      OpenBulletinsForUndo(settings, configuration_path, dry_run);

  const UndoExtent extent =
      MeasureUndo(users->SizeAtOpen(), backup->SizeAtOpen());
  UndoCounts counts;
  UserRecord now;
  UserRecord before;
  for (int64_t n = 1; n <= extent.in_both; ++n) {
    stop_if_asked();
    users->ReadUserRecord(n, now);
    backup->ReadUserRecord(n, before);
    UndoOneRecord(console, settings, *users, n, now, before, counts);
    ListForBulletins(settings, now, bulletins.get());
  }
  for (int64_t n = extent.in_both + 1;
       n <= extent.in_both + extent.added_since; ++n) {
    stop_if_asked();
    users->ReadUserRecord(n, now);
    console.PrintLine(RecordLineStart(n, now) + "left alone at " +
                      LevelText(SecurityLevel(now)) +
                      ": added since the run");
    ++counts.left_alone;
    ListForBulletins(settings, now, bulletins.get());
  }
  for (int64_t n = extent.in_both + 1;
       n <= extent.in_both + extent.backup_only; ++n) {
    backup->ReadUserRecord(n, before);
    console.PrintLine(RecordLineStart(n, before) + "in the backup only, at " +
                      LevelText(SecurityLevel(before)) + ": " + users_path +
                      " ends before it");
  }
  if (extent.users_partial_bytes > 0) {
    console.PrintLine(users_path + ": a partial record of " +
                      Plural(extent.users_partial_bytes, "byte", "bytes") +
                      " at the end, left alone");
  }
  if (extent.backup_partial_bytes > 0) {
    console.PrintLine(backup_path + ": a partial record of " +
                      Plural(extent.backup_partial_bytes, "byte", "bytes") +
                      " at the end, not used");
  }
  // Synced, and still the file the path names, before the bulletins say so.
  users->CloseUserFile();
  backup->CloseUserFile();
  if (bulletins != nullptr) {
    const StandardOutputWriter standard_output =
        [&console](std::string_view bytes) {
          return console.OutputPageText(bytes);
        };
    bulletins->Finish(&standard_output);
  }

  console.PrintLine("Undo: " +
                    Plural(counts.set_back, "level", "levels") +
                    (dry_run ? " to set back, " : " set back, ") +
                    Plural(counts.left_alone, "record", "records") +
                    " left alone");
  if (dry_run) {
    console.OutputLine("quevis: preview only, nothing was written\n");
  }
  if (!UndoIsPartial(extent)) return 0;
  std::string what;
  if (extent.backup_only > 0) {
    what = Plural(extent.backup_only, "record", "records") + " of " +
           backup_path + " past the end of " + users_path;
  }
  if (extent.backup_partial_bytes > 0) {
    if (!what.empty()) what += " and ";
    what += "a partial record at the end of " + backup_path;
  }
  console.ErrorLine("quevis: the undo was partial: " + what +
                    " could not be matched");
  return kPartialUndoStatus;
}

}  // namespace quevis
