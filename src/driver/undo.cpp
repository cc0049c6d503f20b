#include "driver/undo.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adjust/level_rules.h"
#include "adjust/level_undo.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "driver/exit_status.h"
#include "driver/night.h"
#include "driver/run_journal.h"
#include "driver/setup_check.h"
#include "files/run_files.h"
#include "journal/journal.h"
#include "journal/journal_entries.h"
#include "journal/journal_file.h"
#include "present/bulletins.h"
#include "present/night_lines.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "present/summary.h"
#include "present/undo_lines.h"
#include "terminal/console.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "text/number_text.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

// What the undo decides for itself, beside the night it shares with the
// run.
struct UndoState {
  UndoState(Night& night, const CommandLine& command_line)
      : night(night),
        record_lines(command_line.quiet ? static_cast<LineSink&>(discarded)
                                        : night.console),
        each_left_alone(command_line.moves || night.console.OnTerminal()) {}
  Night& night;
  DiscardedLines discarded;
  // Each record set back or left alone: the console, or nowhere under -q.
  LineSink& record_lines;
  // The records left alone, one line each (--moves, or read on a
  // terminal); else a line for each reason, with its count, before the
  // summary, so a mail of a night a node held is not a page of one line.
  bool each_left_alone = false;
  struct LeftAloneGroup {
    std::string why;
    int64_t records = 0;
  };
  std::vector<LeftAloneGroup> left_alone_groups;  // in the order first met
  // The watched levels set-backs from the backup are judged by: the
  // configuration's, or a night cut short's own.
  LevelList levels;
  // The night cut short that is undone from the backup, if any; its listed
  // moves are walked alongside the records.
  const JournalEntry* cut_short = nullptr;
  size_t next_listed = 0;
  std::unique_ptr<MeasuredUserFile> users;
  std::unique_ptr<MeasuredUserFile> backup;
  UndoExtent extent;
  int64_t left_alone = 0;
};

constexpr char kHeldByANode[] = "a node holds them";

// The whole user records of file as opened, record 0 not among them.
int64_t UserRecordsIn(const MeasuredUserFile& file) {
  return file.SizeAtOpen() / static_cast<int64_t>(kRecordSize) - 1;
}

// A record left alone: its line, said at once or counted under group, the
// reason as a line for many records says it.
void LeftAlone(UndoState& undo, const std::string& line,
               const std::string& group) {
  ++undo.left_alone;
  if (undo.each_left_alone) {
    undo.record_lines.PrintLine(line);
    return;
  }
  std::vector<UndoState::LeftAloneGroup>& groups = undo.left_alone_groups;
  auto found = std::find_if(
      groups.begin(), groups.end(),
      [&group](const UndoState::LeftAloneGroup& g) { return g.why == group; });
  if (found == groups.end()) found = groups.insert(groups.end(), {group, 0});
  ++found->records;
}

// A record left alone at level, its line "record 41 JOHN DOE: left alone at
// 20: " and why (after the backup's level when given).
void LeftAloneAt(UndoState& undo, int64_t n, const UserRecord& record,
                 uint8_t level, const LeftAloneWhy& why,
                 std::optional<uint8_t> backup_level = {}) {
  LeftAlone(undo, LeftAloneAtLine(n, record, level, why.detail, backup_level),
            why.group);
}

// "3 records left alone: a node holds them", one line for each reason.
void PrintLeftAloneGroups(const UndoState& undo) {
  for (const UndoState::LeftAloneGroup& group : undo.left_alone_groups) {
    undo.record_lines.PrintLine(LeftAloneGroupLine(group.records, group.why));
  }
}

// The level the night cut short lists as stored in record n for the
// backup's user, when it lists one; its moves come in record order.
std::optional<uint8_t> ListedLevel(UndoState& undo, int64_t n,
                                   const UserRecord& backup) {
  if (undo.cut_short == nullptr) return std::nullopt;
  const std::vector<JournalMove>& moves = undo.cut_short->moves;
  std::optional<uint8_t> listed;
  for (; undo.next_listed < moves.size() &&
         moves[undo.next_listed].record_number <= n;
       ++undo.next_listed) {
    const JournalMove& move = moves[undo.next_listed];
    if (move.record_number == n && move.name == ShownName(backup) &&
        move.after >= 0 && move.after <= 255) {
      listed = static_cast<uint8_t>(move.after);
    }
  }
  return listed;
}

// A level set back, into the undo's entry: record now holds it, and before
// was the level the undo found.
void JournalSetBack(UndoState& undo, int64_t n, const UserRecord& now,
                    uint8_t before, const std::string& reason) {
  const uint8_t after = SecurityLevel(now);
  ++(after < before ? undo.night.tallies.Unstable : undo.night.tallies.Stable);
  if (!undo.night.journal) return;
  JournalMove move;
  move.record_number = n;
  move.name = std::string(ShownName(now));
  move.before = before;
  move.after = after;
  move.downloads = DownloadTotal(now);
  move.uploads = UploadTotal(now);
  move.ratio = ComputeUserRatio(now);
  move.reason = reason;
  undo.night.journal->AddMove(std::move(move));
}

// The level back written over level in record n, once the undo's entry has
// begun on disk: said, counted and kept in the entry with reason; or the
// record left alone, a node holding it or another program having changed
// its level meanwhile, said and kept in the entry as the run keeps them
// (now then holds the level found). False when the record's other bytes
// changed: now holds them, to be judged again.
bool SetBack(UndoState& undo, int64_t n, UserRecord& now, uint8_t level,
             uint8_t back, const std::string& reason) {
  RunJournal* journal = undo.night.journal.get();
  if (journal) journal->BeginBeforeTheFirstStore();
  const LevelWrite write = undo.users->WriteSecurityLevel(n, now, back);
  if (write.record_changed) return false;
  std::string line;
  if (write.held_by_node) {
    AppendHeldByNodeLine(line, n, now);
    LeftAlone(undo, line, kHeldByANode);
    if (journal) journal->AddLeftAlone(n, now, kHeldByNode);
    return true;
  }
  if (!write.written) {
    SetSecurityLevel(now, write.found);
    AppendChangedMeanwhileLine(line, n, now, write.found, "undo");
    LeftAlone(undo, line, "another program changed the level during the undo");
    if (journal) journal->AddLeftAlone(n, now, kChangedByAnotherProgram);
    return true;
  }
  SetSecurityLevel(now, back);
  AppendLevelChangeLine(line, n, now, level, back);
  undo.record_lines.PrintLine(line);
  JournalSetBack(undo, n, now, level, reason);
  return true;
}

// One record in both files: judged, then set back or listed as left alone;
// judged again from the bytes found when the record changed meanwhile.
// now ends with the level the file holds.
void UndoOneRecord(UndoState& undo, int64_t n, UserRecord& now,
                   const UserRecord& backup) {
  const std::optional<uint8_t> listed = ListedLevel(undo, n, backup);
  for (;;) {
    const uint8_t level = SecurityLevel(now);
    const uint8_t backup_level = SecurityLevel(backup);
    switch (JudgeRecord(undo.levels, now, backup, listed)) {
      case UndoVerdict::kUnchanged:
        return;
      case UndoVerdict::kStoreNotOnDisk:
        LeftAloneAt(
            undo, n, now, level,
            CutShortBeforeTheDiskWhy(EntryLabel(*undo.cut_short), *listed));
        return;
      case UndoVerdict::kSetBack: {
        if (!SetBack(undo, n, now, level, backup_level,
                     undo.cut_short ? "set back from the backup: run " +
                                          DecimalText(undo.cut_short->number) +
                                          " was cut short"
                                    : "set back from the backup")) {
          continue;
        }
        return;
      }
      case UndoVerdict::kNotARunsChange:
        LeftAloneAt(undo, n, now, level, NotARunsChangeWhy(undo.levels),
                    backup_level);
        return;
      case UndoVerdict::kOtherUser:
        LeftAloneAt(undo, n, now, level,
                    OtherUserInTheBackupWhy(ShownName(backup), backup_level));
        return;
    }
  }
}

// The bulletins as after a run on the restored file: the users standing
// one level below a watched level, every record of the file now, each
// record's lines added as it is made.
void ListForBulletins(UndoState& undo, const UserRecord& record) {
  if (undo.night.bulletins) ListForTheBulletins(undo.night, record);
}

// Records 1 to the last one both files hold whole.
void SetBackRecordsInBoth(UndoState& undo,
                          const std::function<void()>& stop_if_asked) {
  UserRecord now;
  UserRecord backup;
  for (int64_t n = 1; n <= undo.extent.in_both; ++n) {
    stop_if_asked();
    undo.users->ReadUserRecord(n, now);
    undo.backup->ReadUserRecord(n, backup);
    UndoOneRecord(undo, n, now, backup);
    ListForBulletins(undo, now);
  }
}

// The records only one of the files holds: users added since the run are
// left alone (and listed in the bulletins like any other), records the
// user file no longer reaches are listed, and so are partial records.
void ListRecordsInOneFile(UndoState& undo,
                          const std::function<void()>& stop_if_asked) {
  const UndoExtent& extent = undo.extent;
  UserRecord record;
  for (int64_t n = extent.in_both + 1; n <= extent.in_both + extent.added_since;
       ++n) {
    stop_if_asked();
    undo.users->ReadUserRecord(n, record);
    LeftAloneAt(undo, n, record, SecurityLevel(record), AddedSinceWhy());
    ListForBulletins(undo, record);
  }
  for (int64_t n = extent.in_both + 1; n <= extent.in_both + extent.backup_only;
       ++n) {
    undo.backup->ReadUserRecord(n, record);
    undo.record_lines.PrintLine(
        BackupOnlyLine(n, record, undo.night.settings.UsersPath));
  }
  auto partial = [&undo](const std::string& path, int64_t bytes,
                         const char* what) {
    if (bytes > 0)
      undo.record_lines.PrintLine(PartialRecordLine(path, bytes, what));
  };
  partial(undo.night.settings.UsersPath, extent.users_partial_bytes,
          "left alone");
  partial(BackupPath(undo.night.settings.UsersPath),
          extent.backup_partial_bytes, "not used");
}

// -c FILE or the search, as a run reads it; an undo has no screen, so its
// warnings go out at once. The threshold and the ratio (lines 3 and 4)
// decide nothing in an undo, so their warnings are not said.
void ReadTheConfiguration(UndoState& undo, const ConfigurationSource& source) {
  ReadTheSettings(undo.night, source, {},
                  [](const ConfigurationWarning& warning) {
                    return warning.line != 3 && warning.line != 4;
                  });
  undo.levels = undo.night.settings.LevelList;
}

// The user file closed as a run closes it (night.h), and the backup.
void CloseTheFiles(UndoState& undo) {
  CloseTheUserFile(undo.night, *undo.users);
  if (undo.backup) undo.backup->CloseUserFile();
}

// The run an entry is, as the undo's lines name it.
UndoneRun UndoneRunOf(const JournalEntry& entry) {
  return {.label = EntryLabel(entry),
          .number = entry.number,
          .started_local = entry.started_local,
          .complete = entry.complete,
          .threshold = entry.threshold,
          .minimum_ratio = entry.minimum_ratio,
          .levels = EntryWatchedLevels(entry),
          .levels_quoted = JournalQuoted(entry.levels)};
}

// The records left alone by reason, the summary, then for an undo of a
// run what the next night will do.
void PrintUndoSummary(const UndoState& undo, const JournalEntry* target) {
  PrintLeftAloneGroups(undo);
  const Night& night = undo.night;
  // The night's counts, as the journal's end line has them: every level
  // set back that stuck.
  night.console.PrintLine(
      UndoSummaryLine(night.tallies.Unstable + night.tallies.Stable,
                      undo.left_alone, night.not_stuck, night.dry_run));
  if (target != nullptr) {
    night.console.PrintLine(NextNightLine(
        night.configuration_path, night.settings, UndoneRunOf(*target)));
  }
  if (night.dry_run) {
    night.console.OutputLine(std::string("quevis: ") + kPreviewOnly + "\n");
  }
}

// Why a move target holds is none a run makes, or empty when it is one:
// from a level target's own watched levels hold to one they can make of it.
std::string WhyNotARunsMove(const JournalEntry& target,
                            const JournalMove& move) {
  const std::optional<LevelList> levels = EntryWatchedLevels(target);
  const JournalMoveVerdict verdict =
      levels ? JudgeJournalMove(*levels, move.record_number, move.before,
                                move.after)
             : JournalMoveVerdict::kNotARunsMove;
  if (verdict == JournalMoveVerdict::kARunsMove) return {};
  return WhyNoRunsMove(EntryLabel(target), levels, JournalQuoted(target.levels),
                       verdict == JournalMoveVerdict::kRecordZero, move.before,
                       move.after);
}

// Why record move.record_number, at level, does not hold the level target
// stored in it.
LeftAloneWhy LevelNotStoredWhy(const JournalRead& journal,
                               const JournalEntry& target,
                               const JournalMove& move, uint8_t level) {
  const std::string run = EntryLabel(target);
  if (level == move.before) {
    if (const JournalEntry* undo = CutShortUndoOf(journal, target)) {
      return AlreadySetBackWhy(EntryLabel(*undo));
    }
    if (!target.complete) return CutShortBeforeTheDiskWhy(run, move.after);
  }
  return SetSinceWhy(run, move.after);
}

// One level target stored, set back when it is a move target's run can
// have made and the record still holds it for the same user and no later
// entry changed it again; else left alone, said why.
void UndoOneMove(UndoState& undo, const JournalRead& journal,
                 const JournalEntry& target, const JournalMove& move,
                 int64_t records) {
  const int64_t n = move.record_number;
  const std::string run = EntryLabel(target);
  // A line about the move alone, for a record not read.
  std::string move_line;
  AppendRecordLineStart(move_line, n, move.name);
  if (const std::string why = WhyNotARunsMove(target, move); !why.empty()) {
    const LeftAloneWhy not_set_back = NotSetBackWhy(why, run);
    LeftAlone(undo, move_line + not_set_back.detail, not_set_back.group);
    return;
  }
  if (n > records) {
    const LeftAloneWhy ends = FileEndsBeforeWhy();
    LeftAlone(undo, move_line + ends.detail, ends.group);
    return;
  }
  UserRecord now;
  undo.users->ReadUserRecord(n, now);
  for (;;) {
    const uint8_t level = SecurityLevel(now);
    // The record left alone, said and kept in the undo's entry.
    auto left_alone = [&](const LeftAloneWhy& why) {
      LeftAloneAt(undo, n, now, level, why);
      if (undo.night.journal) {
        undo.night.journal->AddLeftAlone(n, now, why.detail);
      }
    };
    if (ShownName(now) != move.name) {
      left_alone(OtherUserInTheSlotWhy(move.name, run));
      return;
    }
    if (const JournalEntry* later = ChangedAgain(journal, target, n)) {
      left_alone(ChangedAgainWhy(EntryLabel(*later)));
      return;
    }
    if (level != move.after) {
      left_alone(LevelNotStoredWhy(journal, target, move, level));
      return;
    }
    if (!SetBack(undo, n, now, level, static_cast<uint8_t>(move.before),
                 "set back from " + run)) {
      continue;  // now holds the bytes found
    }
    return;
  }
}

// The undo from the journal: target's levels in record order, then the
// bulletins from every record as the file now holds them.
void SetBackFromTheJournal(UndoState& undo, const JournalRead& journal,
                           const JournalEntry& target,
                           const std::function<void()>& stop_if_asked) {
  // The user file's whole records, counted at its open.
  const int64_t records = undo.night.tallies.RecordNumber;
  for (const JournalMove& move : target.moves) {
    stop_if_asked();
    if (move.before != move.after) {
      UndoOneMove(undo, journal, target, move, records);
    }
  }
  if (undo.night.journal) undo.night.journal->Flush();
  UserRecord record;
  for (int64_t n = 1; n <= records && undo.night.bulletins; ++n) {
    undo.users->ReadUserRecord(n, record);
    ListForBulletins(undo, record);
  }
}

// A night cut short (entry) may have stored levels whose lines never reached
// the journal, so it is undone from USERS.BAK, which the run made durable
// before its first store, when that copy is still the one in place: the
// night is the last run, the backup was made before it began, and it holds
// the level each listed move was made from. Then undo.backup is open and
// the night's watched levels judge the records; else why not.
std::string UseTheNightsBackup(UndoState& undo, const JournalRead& journal,
                               const JournalEntry& entry) {
  const std::string backup_path = BackupPath(undo.night.settings.UsersPath);
  const std::optional<LevelList> levels = EntryWatchedLevels(entry);
  if (!levels) {
    return WhyNotTheBackup(BackupNotTheNights::kLevelsNoList, backup_path);
  }
  if (!IsLastRun(journal, entry)) {
    return WhyNotTheBackup(BackupNotTheNights::kLaterRun, backup_path);
  }
  std::string problem;
  std::unique_ptr<MeasuredUserFile> backup =
      OpenBackupForUndo(undo.night.settings.UsersPath, &problem);
  if (backup == nullptr) return problem;
  const std::optional<int64_t> began = BeganAt(entry);
  if (!began || !BackupPrecedesTheNight(backup->ModifiedAtOpen(), *began)) {
    return WhyNotTheBackup(BackupNotTheNights::kMadeAfter, backup_path);
  }
  const int64_t records = UserRecordsIn(*backup);
  UserRecord record;
  for (const JournalMove& move : entry.moves) {
    if (move.record_number < 1 || move.record_number > records) continue;
    backup->ReadUserRecord(move.record_number, record);
    if (ShownName(record) == move.name &&
        SecurityLevel(record) != move.before) {
      return WhyNotTheBackup(BackupNotTheNights::kOtherLevels, backup_path);
    }
  }
  undo.backup = std::move(backup);
  undo.levels = *levels;
  undo.cut_short = &entry;
  return {};
}

int UndoLastRun(Night& night, const CommandLine& command_line,
                const ConfigurationSource& configuration,
                const std::function<void()>& stop_if_asked) {
  UndoState undo{night, command_line};
  Console& console = night.console;
  ReadTheConfiguration(undo, configuration);
  // Before it takes its own shared lock.
  LookForProblems(night, NightKind::kUndo);
  undo.users = OpenUserFileForUndo(night.settings.UsersPath, night.dry_run);
  night.tallies.RecordNumber = UserRecordsIn(*undo.users);
  // Under the lock: the files it writes by the run's rule, the bulletins
  // (and what a killed night left of their new files), the journal, and
  // the run in it to set back.
  std::unique_ptr<JournalWriter> writer;
  JournalScan read_only;
  if (!night.dry_run) {
    RefuseRunFiles(night.files, nullptr);
    OpenTheBulletins(night);
    RemoveLeftBulletinFiles(night);
    writer = JournalWriter::Open(night.files,
                                 ChosenJournalBounds(command_line.journal_runs,
                                                     command_line.journal_bytes,
                                                     undo.users->SizeAtOpen()),
                                 JournalItems::kEveryEntry);
  } else {
    read_only = ScanJournalFile(night.settings.UsersPath);
  }
  const JournalRead& journal = writer ? writer->held() : read_only.read;
  // Bytes past the first line that does not read (cut, too long or
  // damaged) are said, and nothing in them is set back.
  if (const std::string unread =
          UnreadJournalBytes(writer ? writer->scan() : read_only);
      !unread.empty()) {
    console.ErrorLine(UnusedJournalBytesLine(unread));
  }
  std::string problem;
  const JournalEntry* target = nullptr;
  if (command_line.undo_run) {
    target = NamedRun(journal, *command_line.undo_run, &problem);
    if (target == nullptr) {
      console.ErrorLine(NothingSetBackLine(problem));
      return kExitRefused;
    }
    // An undo of a run already undone, whose every level has changed again
    // since, is one line: there is nothing left to set back.
    const JournalEntry* undone_by = CompleteUndoOf(journal, *target);
    if (undone_by != nullptr && EveryLevelChangedAgain(journal, *target)) {
      console.PrintLine(AlreadyUndoneLine(
          target->number, EntryLabel(*undone_by), undone_by->started_local));
      return kExitDone;
    }
  } else if (HoldsARun(journal)) {
    target = LastRunNotUndone(journal);
    if (target == nullptr) {
      console.PrintLine(EveryRunUndoneLine());
      return kExitDone;
    }
  } else {
    undo.record_lines.PrintLine(
        UndoFromTheBackupHeading(BackupPath(night.settings.UsersPath)));
  }
  // A night cut short is undone from the backup it made, when that is
  // still the one in place, else from the levels its entry lists.
  std::string why_not_backup;
  if (target != nullptr && !target->complete) {
    why_not_backup = UseTheNightsBackup(undo, journal, *target);
  }
  if (target != nullptr) {
    undo.record_lines.PrintLine(
        UndoHeading(UndoneRunOf(*target), undo.cut_short != nullptr,
                    BackupPath(night.settings.UsersPath), why_not_backup));
  }
  if (writer) {
    night.journal = std::make_unique<RunJournal>(
        std::move(writer), night.settings, "undo", target ? target->number : 0);
  }
  if (target != nullptr && undo.cut_short == nullptr) {
    // The entry is read from the journal's own copy, kept by the writer.
    SetBackFromTheJournal(undo, journal, *target, stop_if_asked);
  } else {
    if (undo.backup == nullptr) {
      undo.backup = OpenBackupForUndo(night.settings.UsersPath, &problem);
    }
    if (undo.backup == nullptr) {
      console.ErrorLine(WithoutTheBackupLine(problem));
      return kExitRefused;
    }
    undo.extent =
        MeasureUndo(undo.users->SizeAtOpen(), undo.backup->SizeAtOpen());
    SetBackRecordsInBoth(undo, stop_if_asked);
    ListRecordsInOneFile(undo, stop_if_asked);
  }
  CloseTheFiles(undo);
  PutTheBulletinsInPlace(night);
  EndTheJournalEntry(night, nullptr);
  PrintUndoSummary(undo, target);
  if (int status = ReportTheProblems(night, NightKind::kUndo)) return status;
  // What the undo could not match, on standard error.
  const std::string partial =
      PartialUndoLine(undo.extent, night.settings.UsersPath);
  if (partial.empty()) return kExitDone;
  console.ErrorLine(partial);
  return kExitPartialUndo;
}

// The undo's own part of its night.
class UndoJob final : public NightJob {
 public:
  UndoJob(Night& night, const CommandLine& command_line,
          ConfigurationSource configuration)
      : night_(night),
        command_line_(command_line),
        configuration_(std::move(configuration)) {}
  void Go() override {
    status_ = UndoLastRun(night_, command_line_, configuration_, StopIfAsked);
  }
  int CompleteStatus() override { return status_; }

 private:
  Night& night_;
  const CommandLine& command_line_;
  const ConfigurationSource configuration_;
  int status_ = kExitDone;
};

}  // namespace

int UndoTheNight(const CommandLine& command_line,
                 ConfigurationSource configuration) {
  // An undo has no status screen: its plain lines are the whole output.
  std::unique_ptr<Console> console = Console::OpenPlain();
  Night night(*console, command_line.action == CommandAction::kPreview);
  UndoJob job(night, command_line, std::move(configuration));
  return LiveTheNight(night, NightKind::kUndo, job);
}

}  // namespace quevis
