#include "driver/run.h"

#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/level_rules.h"
#include "adjust/run_tallies.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/night.h"
#include "driver/pass.h"
#include "driver/run_journal.h"
#include "driver/setup_check.h"
#include "files/spill_file.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "present/bulletins.h"
#include "present/night_lines.h"
#include "present/pass_lines.h"
#include "present/status_screen.h"
#include "present/summary.h"
#include "terminal/console.h"
#include "terminal/line_sink.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

// Plain lines kept to be said later, in the order given, out of memory
// (a dry run may list every user of a million).
class HeldLines : public LineSink {
 public:
  void PrintLine(std::string_view bytes) override { lines.Append(bytes); }
  SpillFile lines;
};

// What the run decides for itself, beside the night it shares with the
// undo. The command line says how much it says (-q, -qq, --moves), what
// refuses it (--strict, --max-moves) and what the journal keeps.
struct RunState {
  RunState(Night& night, const CommandLine& command_line,
           ConfigurationSource configuration)
      : night(night),
        options(command_line),
        headed(night.dry_run && !command_line.quiet && !command_line.moves &&
               !night.console.shown()),
        configuration_source(std::move(configuration)) {
    if (!command_line.moves) return;
    move_reason = [&night](std::string& out, const UserRecord& record,
                           const LevelChange& change) {
      AppendMoveReason(out, night.settings, DownloadTotal(record),
                       UploadTotal(record), change);
    };
  }
  Night& night;
  const CommandLine& options;
  // A dry run's plain output, read by a person: its moves, listed users
  // and counters each under a heading, the listed users held until the
  // moves are all said. Not in a real run's or --moves output, which
  // scripts read.
  bool headed = false;
  bool moves_heading_said = false;
  HeldLines listed_rows;
  std::chrono::steady_clock::time_point started =
      std::chrono::steady_clock::now();
  ConfigurationSource configuration_source;  // -c FILE, or what root read
  // The pass, counting into the night's tallies.
  Pass pass{night.settings, night.tallies};
  // --moves: the rule that made a change, by the night's settings.
  MoveReasonText move_reason;
  // Where a line about the record in hand is built (a change, a log line).
  std::string line;
  // The journal as a preview read it, and what it says of the trim the
  // run would make (JournalTrimLine).
  JournalScan preview_journal;
  std::string journal_trim_line;
  // The user file synced and closed, its levels kept; then the bulletins
  // in place.
  bool levels_kept = false;
  bool bulletins_in_place = false;
};

// Every cell a blank, light grey on black (the colours a terminal starts
// in), the cursor at (1,1) and hidden while the run draws.
void ClearScreen(Console& console) {
  console.screen().Clear(Attribute(7, 0));
  console.screen().SetCursorVisible(false);
  console.Flush();
}

// Warnings go to standard error, held while the screen shows (night.h).
void ReadTheConfiguration(RunState& run) {
  std::vector<std::string> first_lines;
  // A preview says which account a run started as root works as.
  const std::string& account = run.configuration_source.account_line;
  if (run.night.dry_run && !run.options.quiet && !account.empty()) {
    first_lines.push_back("quevis: " + account);
  }
  const size_t warnings = ReadTheSettings(run.night, run.configuration_source,
                                          std::move(first_lines));
  if (run.options.strict && warnings > 0) {
    throw BoxedError(StrictRefusalBox(), StrictRefusalDetail(warnings));
  }
}

void ResetRunState(RunState& run) { ResetTallies(run.night.tallies); }

void ShowStatusScreen(const RunState& run) {
  Console& console = run.night.console;
  PaintStatusScreen(console.screen());
  if (run.night.dry_run) MarkPreview(console.screen());
  console.Flush();
}

// After a complete run: kExitNodesHeld when it moved no level and a node
// held a record due to move, so that a job can try again; after a preview,
// what it found (night.h).
int ReportRunProblems(const RunState& run) {
  const RunTallies& tallies = run.night.tallies;
  if (run.night.held_by_node > 0 && tallies.Unstable == 0 &&
      tallies.Stable == 0) {
    return kExitNodesHeld;
  }
  return ReportTheProblems(run.night, NightKind::kRun);
}

// One record of the block, once its level is stored and it is counted: its
// lines, the screen and the bulletins.
void ReportOneRecord(const PassRecord& in_block, RunState& run) {
  Console& console = run.night.console;
  const UserRecord& record = in_block.record;
  if (in_block.adjustment.held_by_node) {
    ++run.night.held_by_node;
  } else if (in_block.adjustment.left_alone) {
    ++run.night.changed_meanwhile;
  }
  const Adjustment& adjustment = in_block.adjustment;
  if (run.headed && !run.moves_heading_said &&
      (in_block.no_longer_held || adjustment.held_by_node ||
       adjustment.left_alone || !adjustment.changes.empty())) {
    console.PrintLine(kMovesHeading);
    run.moves_heading_said = true;
  }
  if (in_block.no_longer_held) Say(run.night, in_block.no_longer_held->line);
  // -q: only the records left alone; --moves: each change with its rule.
  if (!console.shown()) {
    PrintRecordMoves(console, run.line, run.night.tallies.RecordNumber, record,
                     adjustment, !run.options.quiet || run.options.moves,
                     run.move_reason);
  }
  const std::span<const ReportEntry> listed =
      ListTheUser(run.night, record, adjustment.UserRatio);
  if (console.shown()) {
    ShowCurrentUser(console.screen(), run.night.tallies, listed, run.line);
    console.Refresh();
  }
  // -q: the entries still go to the bulletins, their lines nowhere.
  if (!run.options.quiet && !run.options.moves) {
    PrintListedUsers(
        run.headed ? static_cast<LineSink&>(run.listed_rows) : console, listed,
        run.line);
  }
  // At once, so the list never holds more than one record's.
  PassToTheBulletins(run.night);
}

// --max-moves: under the lock and before the backup, the moves are
// counted; more than the limit and the run ends with none made, its entry
// in the journal saying why, and last night's backup kept. A preview goes
// on and lists them, and says the real run would stop.
void RefuseTooManyMoves(UserFile& user_file, RunState& run) {
  const std::optional<MoveLimit>& limit = run.options.max_moves;
  if (!limit) return;
  const MoveCount count =
      CountLevelMoves(user_file, run.night.settings, StopIfAsked);
  const int64_t allowed = MovesAllowed(*limit, count.records);
  if (count.users <= allowed) return;
  const std::string why = TooManyMovesWhy(count.users, allowed, count.records,
                                          MoveLimitText(*limit));
  if (run.night.dry_run) {
    run.night.problems.push_back(TooManyMovesDetail(why, true));
    return;
  }
  if (run.night.journal) {
    JournalCounts counts;
    counts.records = count.records;
    run.night.journal->Refuse(why, counts);
  }
  throw BoxedError(TooManyMovesBox(), TooManyMovesDetail(why, false));
}

// A stop asked for during the backup ends the run before record 1.
void RunThePass(UserFile& user_file, RunState& run) {
  RunThePass(
      user_file, run.pass,
      [&run](const PassRecord& in_block) { ReportOneRecord(in_block, run); },
      StopIfAsked);
}

// The picture slides off to the right over about a third of a second.
void Wipe(Console& console) {
  if (!console.shown()) return;
  WipeScreen(console.screen(), [&console] {
    console.Refresh();
    console.Pause(4);
  });
  console.Flush();
}

// Under the user file's lock: the journal trimmed to its bound and opened.
// The pass compares the levels its last entry stored with each record as it
// reads it.
void OpenTheJournal(RunState& run, const UserFile& user_file) {
  Night& night = run.night;
  const JournalBounds bounds =
      ChosenJournalBounds(run.options.journal_runs, run.options.journal_bytes,
                          user_file.SizeAtOpen());
  if (night.dry_run) {
    // A preview reads it to say the same, and writes no entry; a journal
    // it cannot read is among the problems it found.
    try {
      run.preview_journal =
          ScanJournalFile(night.settings.UsersPath, JournalItems::kLastHeaders);
    } catch (const RunTimeError&) {
      return;
    }
    const JournalScan& journal = run.preview_journal;
    run.pass.last_entry_levels.emplace(journal.LastEntry());
    const JournalTrim trim = RunsJournalTrim(journal, bounds);
    run.journal_trim_line = JournalTrimLine({
        .runs = run.options.journal_runs,
        .bytes = run.options.journal_bytes,
        .path = journal.shown_path.empty()
                    ? JournalPath(night.settings.UsersPath)
                    : journal.shown_path,
        .trims = trim.kept.begin != 0 || trim.kept.end != journal.size,
        .held = trim.held,
        .kept_entries = trim.kept_entries,
    });
    return;
  }
  night.journal = std::make_unique<RunJournal>(
      JournalWriter::Open(night.files, bounds, JournalItems::kLastHeaders),
      night.settings, "run");
  run.pass.journal = night.journal.get();
  run.pass.last_entry_levels.emplace(night.journal->LastEntry());
}

// Under the lock, while the backup's copy is made: the journal opened and
// the moves counted (--max-moves). A night refused here drops the copy, and
// last night's backup stays.
void BesideTheBackupCopy(UserFile& user_file, RunState& run) {
  OpenTheJournal(run, user_file);
  RefuseTooManyMoves(user_file, run);
}

// Locked, checked and backed up; a file the run could not write (the user
// file as opened, the backup, the journal, a bulletin) is refused under the
// lock, before the backup, and so is a night of too many moves. The copy
// is begun before the journal's last entry is read, so its bytes have the
// longest time to reach the disk before the first store waits for them. A
// preview takes the same steps on the file opened for reading.
std::unique_ptr<UserFile> OpenTheUserFile(RunState& run) {
  const std::string& users = run.night.settings.UsersPath;
  std::unique_ptr<UserFile> user_file;
  if (run.night.dry_run) {
    user_file = OpenUserFileForPreview(users);
  } else {
    user_file =
        OpenUserFile(users, [&run](const struct stat& opened, UserFile&) {
          RefuseRunFiles(run.night.files, &opened);
        });
  }
  BesideTheBackupCopy(*user_file, run);
  return user_file;
}

// What a failure once the levels are kept leaves standing, in one line:
// "levels changed and kept: 36 down, 48 back; the bulletins are last
// night's"; empty before then.
std::string LeftStanding(const RunState& run) {
  if (!run.levels_kept) return {};
  return quevis::WhatStands({.moved_down = run.night.tallies.Unstable,
                             .moved_back = run.night.tallies.Stable,
                             .has_bulletins = run.night.bulletins != nullptr,
                             .bulletins_in_place = run.bulletins_in_place});
}

void RunAdjustmentPass(RunState& run) {
  Console& console = run.night.console;
  ClearScreen(console);
  ReadTheConfiguration(run);
  ResetRunState(run);
  ShowStatusScreen(run);
  LookForProblems(run.night, NightKind::kRun);
  OpenTheBulletins(run.night);
  std::unique_ptr<UserFile> user_file = OpenTheUserFile(run);
  RemoveLeftBulletinFiles(run.night);
  try {
    RunThePass(*user_file, run);
    CloseTheUserFile(run.night, *user_file);
    run.levels_kept = true;
    PutTheBulletinsInPlace(run.night);
    run.bulletins_in_place = true;
  } catch (...) {
    // The entry says how the run ended; what ended it still ends the run.
    try {
      EndTheJournalEntry(run.night, std::current_exception(),
                         LeftStanding(run));
    } catch (const RunTimeError&) {
    }
    throw;
  }
  EndTheJournalEntry(run.night, nullptr);
  Wipe(console);
  // The single-run lock goes with the user file, once the bulletins are in
  // place.
}

// What the summary says of this run, timed to now.
RunSummary SummaryOf(const RunState& run) {
  const Night& night = run.night;
  const auto elapsed = std::chrono::steady_clock::now() - run.started;
  return {
      .preview = night.dry_run,
      .records = night.tallies.RecordNumber,
      .moved_down = night.tallies.Unstable,
      .moved_back = night.tallies.Stable,
      .not_stuck = night.not_stuck,
      .left_alone = LeftAloneCount(night.held_by_node + night.changed_meanwhile,
                                   night.held_by_node, night.changed_meanwhile),
      .listed = night.listed,
      .bulletin_path = night.settings.BulletinPath,
      .milliseconds =
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)
              .count(),
  };
}

// The closing lines of a complete run: without a terminal the five
// counters (not under -q), then the summary line, which on a terminal is
// written once the normal screen is back, so it stays.
void PrintSummary(RunState& run) {
  Console& console = run.night.console;
  if (run.headed) {
    PrintDryRunSections(console, run.moves_heading_said, run.listed_rows.lines);
  }
  if (!console.shown() && !run.options.quiet && !run.options.moves) {
    PrintCounters(console, run.night.tallies);
  }
  if (!run.journal_trim_line.empty()) {
    console.OutputLine(run.journal_trim_line + "\n");
  }
  // -qq: a night that said nothing before its summary has no news.
  if (run.options.silent && !console.shown() && !console.SaidAnything() &&
      run.night.problems.empty()) {
    return;
  }
  const RunSummary summary = SummaryOf(run);
  console.OutputLine(console.shown()
                         ? TerminalSummary(summary, console.Columns())
                         : SummaryLine(summary));
}

// The run's own part of its night.
class RunJob final : public NightJob {
 public:
  RunJob(Night& night, const CommandLine& command_line,
         ConfigurationSource configuration)
      : run_(night, command_line, std::move(configuration)) {}
  void Go() override { RunAdjustmentPass(run_); }
  void SayTheEnd() override { PrintSummary(run_); }
  int CompleteStatus() override { return ReportRunProblems(run_); }
  std::string WhatStands() const override { return LeftStanding(run_); }

 private:
  RunState run_;
};

}  // namespace

int RunTheNight(const CommandLine& command_line,
                ConfigurationSource configuration) {
  std::unique_ptr<Console> console = Console::Open();
  Night night(*console, command_line.action == CommandAction::kPreview);
  RunJob job(night, command_line, std::move(configuration));
  return LiveTheNight(night, NightKind::kRun, job);
}
}  // namespace quevis
