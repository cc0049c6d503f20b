#include "driver/run.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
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
#include "driver/error_box.h"
#include "driver/exit_status.h"
#include "driver/history.h"
#include "driver/night.h"
#include "driver/pass.h"
#include "driver/run_as.h"
#include "driver/run_journal.h"
#include "driver/setup_check.h"
#include "driver/undo.h"
#include "files/io_errors.h"
#include "files/posix_io.h"
#include "files/spill_file.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "present/bulletins.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "present/summary.h"
#include "terminal/console.h"
#include "terminal/line_sink.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "text/number_text.h"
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
// undo.
struct RunState {
  RunState(Night& night, const CommandLine& command_line,
           ConfigurationSource configuration)
      : night(night),
        preview(command_line.action == CommandAction::kPreview),
        undo(command_line.undo),
        quiet(command_line.quiet),
        silent(command_line.silent),
        moves(command_line.moves),
        strict(command_line.strict),
        max_moves(command_line.max_moves),
        journal_runs(command_line.journal_runs),
        journal_bytes(command_line.journal_bytes),
        headed(preview && !quiet && !moves && !night.console.shown()),
        configuration_source(std::move(configuration)) {}
  Night& night;
  bool preview = false;
  bool undo = false;  // --undo: the last run set back, no pass
  // -q: without a terminal, only warnings, errors and the summary line.
  bool quiet = false;
  // -qq: and not even the summary line when nothing else was said.
  bool silent = false;
  // --moves: without a terminal, the moves with their reasons, the records
  // left alone and the summary line; no listed users or counters.
  bool moves = false;
  // --strict: a warning about QUEVIS.CFG ends the run before the backup.
  bool strict = false;
  // --max-moves: more moves than this and the run moves none.
  std::optional<MoveLimit> max_moves;
  // --journal-runs and --journal-bytes: what the journal keeps.
  std::optional<int64_t> journal_runs;
  std::optional<int64_t> journal_bytes;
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
  // Where a line about the record in hand is built (a change, a log line).
  std::string line;
  // The entries of the record in hand, passed on to the bulletins after it.
  CurrentEntries current_entries;
  // What a preview found that would stop the real run, one line each.
  std::vector<std::string> run_problems;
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

// The detail of the line a run refused by --strict ends with; the
// warnings themselves come just before it.
std::string StrictRefusalDetail(size_t warnings) {
  return "--strict: " +
         (warnings == 1 ? std::string("the warning above")
                        : "the " + DecimalText(static_cast<int64_t>(warnings)) +
                              " warnings above") +
         "; nothing was written; mend the line named, then try it with "
         "quevis --check";
}

// Why --max-moves refuses a night, as the journal keeps it.
std::string TooManyMovesWhy(int64_t users, int64_t allowed, int64_t records,
                            const std::string& limit) {
  return Plural(users, "user", "users") +
         " would move, more than --max-moves " + limit + " allows, at most " +
         DecimalText(allowed) + " of the " + DecimalText(records) + " records";
}

// What a run refused by --max-moves says, or a preview says of the run.
std::string TooManyMovesDetail(const std::string& why, bool preview) {
  if (preview) return why + "; the run would move none";
  return why +
         "; none was moved and the backup is last night's; if so many moves "
         "are meant, run once with a higher --max-moves or without it";
}

// Warnings go to standard error, held while the screen shows (night.h).
void ReadTheConfiguration(RunState& run) {
  std::vector<std::string> first_lines;
  // A preview says which account a run started as root works as.
  const std::string& account = run.configuration_source.account_line;
  if (run.preview && !run.quiet && !account.empty()) {
    first_lines.push_back("quevis: " + account);
  }
  const size_t warnings = ReadTheSettings(run.night, run.configuration_source,
                                          std::move(first_lines));
  if (run.strict && warnings > 0) {
    throw BoxedError(StrictRefusalBox(), StrictRefusalDetail(warnings));
  }
}

void ResetRunState(RunState& run) {
  ResetTallies(run.night.tallies);
  run.current_entries.count = 0;
}

void ShowStatusScreen(Console& console, const RunState& run) {
  PaintStatusScreen(console.screen());
  if (run.preview) MarkPreview(console.screen());
  console.Flush();
}

// "record 41 JOHN DOE: 20 -> 19", one line for each change, in the plain
// output of a run and of a preview; "record 41 JOHN DOE: left alone, its
// level changed to 25 during the run" for a record another program moved,
// "record 41 JOHN DOE: left alone, a node holds it" for one a node kept
// locked.
void PrintLevelChanges(Console& console, const UserRecord& record,
                       const Adjustment& adjustment, RunState& run) {
  if (console.shown()) return;
  const int64_t n = run.night.tallies.RecordNumber;
  std::string& line = run.line;
  // A record left alone is a notice about another program, kept under -q.
  if (adjustment.held_by_node) {
    line.clear();
    AppendRecordLineStart(line, n, record);
    line += "left alone, a node holds it";
    console.PrintLine(line);
  } else if (adjustment.left_alone) {
    line.clear();
    AppendChangedMeanwhileLine(line, n, record, adjustment.level_found, "run");
    console.PrintLine(line);
  }
  if (run.quiet && !run.moves) return;
  for (const LevelChange& change : adjustment.changes) {
    line.clear();
    AppendLevelChangeLine(line, n, record, change.old_level, change.new_level);
    // --moves: each with the rule that made it.
    if (run.moves) {
      line += " (" +
              MoveReason(run.night.settings, DownloadTotal(record),
                         UploadTotal(record), change) +
              ")";
    }
    console.PrintLine(line);
  }
}

// A preview looks, without changing anything, for what the real run would
// fail on: the user file, its backup, the journal and the bulletins, as
// --check looks at them.
void LookForRunProblems(RunState& run) {
  if (!run.preview) return;
  for (FileCheck& file : RunFileChecks(run.night.files)) {
    for (std::string& problem : file.problems) {
      run.run_problems.push_back(std::move(problem));
    }
  }
}

// After a complete run: kExitNodesHeld when it moved no level and a node
// held a record due to move, so that a job can try again; after a preview,
// each problem on standard error, and kExitRefused when there is one, as
// the real run would not complete.
int ReportRunProblems(Console& console, const RunState& run) {
  const RunTallies& tallies = run.night.tallies;
  if (run.night.held_by_node > 0 && tallies.Unstable == 0 &&
      tallies.Stable == 0) {
    return kExitNodesHeld;
  }
  if (run.run_problems.empty()) return kExitDone;
  for (const std::string& problem : run.run_problems) {
    console.ErrorLine("quevis: a run would fail: " + problem);
  }
  return kExitRefused;
}

// The record's entries go to the bulletins at once, so the list never
// holds more than one record's.
void PassEntriesToBulletins(RunState& run) {
  const std::span<const ReportEntry> listed = run.current_entries.listed();
  run.night.listed += static_cast<int64_t>(listed.size());
  if (run.night.bulletins) {
    for (const ReportEntry& entry : listed) {
      run.night.bulletins->AddEntry(entry);
    }
  }
  run.current_entries.count = 0;
}

// One record of the block, once its level is stored and it is counted: its
// lines, the screen and the bulletins.
void ReportOneRecord(Console& console, const PassRecord& in_block,
                     RunState& run) {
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
    console.PrintLine("Moves:");
    run.moves_heading_said = true;
  }
  if (in_block.no_longer_held) Say(run.night, in_block.no_longer_held->line);
  PrintLevelChanges(console, record, in_block.adjustment, run);
  CurrentEntries& entries = run.current_entries;
  ListCurrentUser(run.night.settings, record, in_block.adjustment.UserRatio,
                  entries);
  if (console.shown()) {
    ShowCurrentUser(console.screen(), run.night.tallies, entries.listed(),
                    run.line);
    console.Refresh();
  }
  // -q: the entries still go to the bulletins, their lines nowhere.
  if (!run.quiet && !run.moves) {
    PrintListedUsers(
        run.headed ? static_cast<LineSink&>(run.listed_rows) : console,
        entries.listed(), run.line);
  }
  PassEntriesToBulletins(run);
}

// --max-moves: under the lock and before the backup, the moves are
// counted; more than the limit and the run ends with none made, its entry
// in the journal saying why, and last night's backup kept. A preview goes
// on and lists them, and says the real run would stop.
void RefuseTooManyMoves(UserFile& user_file, RunState& run) {
  if (!run.max_moves) return;
  const MoveCount count =
      CountLevelMoves(user_file, run.night.settings, StopIfAsked);
  const int64_t allowed = MovesAllowed(*run.max_moves, count.records);
  if (count.users <= allowed) return;
  const std::string why = TooManyMovesWhy(count.users, allowed, count.records,
                                          MoveLimitText(*run.max_moves));
  if (run.preview) {
    run.run_problems.push_back(TooManyMovesDetail(why, true));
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
void RunThePass(Console& console, UserFile& user_file, RunState& run) {
  RunThePass(
      user_file, run.pass,
      [&](const PassRecord& in_block) {
        ReportOneRecord(console, in_block, run);
      },
      StopIfAsked);
}

// The bulletins made again from the file as it is now, records 1 to the last
// the pass handled: after a level that did not stick, they list what the
// file holds. Rare, so the file is simply read once more.
void RemakeTheBulletins(RunState& run) {
  Night& night = run.night;
  night.bulletins.reset();
  night.bulletins = OpenBulletins(night.settings, night.files);
  std::unique_ptr<UserFile> again =
      OpenUserFileForPreview(run.night.settings.UsersPath);
  UserRecord record;
  for (int64_t n = 1; n <= run.night.tallies.RecordNumber; ++n) {
    again->ReadUserRecord(n, record);
    CurrentEntries& entries = run.current_entries;
    ListCurrentUser(run.night.settings, record, ComputeUserRatio(record),
                    entries);
    for (const ReportEntry& entry : entries.listed()) {
      night.bulletins->AddEntry(entry);
    }
    entries.count = 0;
  }
}

// Synced, each level stored read back, and still the file its path names
// (night.h); after a level that did not stick, the bulletins list what the
// file holds.
void CloseTheUserFile(UserFile& user_file, RunState& run) {
  if (!CloseTheUserFile(run.night, user_file).empty() && run.night.bulletins) {
    RemakeTheBulletins(run);
  }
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

// What a dry run says of the journal's trim, so that a bound given once by
// hand is no silent cut for good: the entries the run would drop, or with
// a bound given that it would drop none; nothing else without a bound.
std::string JournalTrimLine(const RunState& run, const JournalTrim& trim) {
  std::string bounds;
  if (run.journal_runs)
    bounds = "--journal-runs " + DecimalText(*run.journal_runs);
  if (run.journal_bytes) {
    if (!bounds.empty()) bounds += " and ";
    bounds += "--journal-bytes " + DecimalText(*run.journal_bytes);
  }
  const JournalScan& journal = run.preview_journal;
  const std::string path = ShownPath(
      journal.shown_path.empty() ? JournalPath(run.night.settings.UsersPath)
                                 : journal.shown_path);
  const bool trims = trim.kept.begin != 0 || trim.kept.end != journal.size;
  if (!trims) {
    if (bounds.empty()) return {};
    return "quevis: " + bounds + ": " + path + " holds " +
           DecimalText(trim.held.value_or(0)) +
           (trim.held == 1 ? " entry" : " entries") +
           "; the run would drop none";
  }
  std::string line = "quevis: the run would cut " + path +
                     " back to its last " + DecimalText(trim.kept_entries) +
                     (trim.kept_entries == 1 ? " entry" : " entries") +
                     " before its own";
  if (trim.held) {
    line += ", dropping " + DecimalText(*trim.held - trim.kept_entries) +
            " of " + DecimalText(*trim.held) + " for good";
  }
  return line + " (" +
         (bounds.empty() ? "the journal's usual bounds" : bounds) + ")";
}

// Under the user file's lock: the journal trimmed to its bound and opened.
// The pass compares the levels its last entry stored with each record as it
// reads it.
void OpenTheJournal(RunState& run, const UserFile& user_file) {
  Night& night = run.night;
  if (run.preview) {
    // A preview reads it to say the same, and writes no entry; a journal
    // it cannot read is among the problems it found.
    try {
      run.preview_journal =
          ScanJournalFile(night.settings.UsersPath, JournalItems::kLastHeaders);
    } catch (const RunTimeError&) {
      return;
    }
    run.pass.last_entry_levels.emplace(run.preview_journal.LastEntry());
    run.journal_trim_line = JournalTrimLine(
        run,
        RunsJournalTrim(run.preview_journal,
                        ChosenJournalBounds(run.journal_runs, run.journal_bytes,
                                            user_file.SizeAtOpen())));
    return;
  }
  night.journal = std::make_unique<RunJournal>(
      JournalWriter::Open(
          night.files,
          ChosenJournalBounds(run.journal_runs, run.journal_bytes,
                              user_file.SizeAtOpen()),
          JournalItems::kLastHeaders),
      night.settings, "run");
  run.pass.journal = night.journal.get();
  run.pass.last_entry_levels.emplace(night.journal->LastEntry());
}

// Under the lock, before the backup: the journal opened and the moves
// counted (--max-moves), so that a night refused keeps last night's backup.
void BeforeTheBackup(UserFile& user_file, RunState& run) {
  OpenTheJournal(run, user_file);
  RefuseTooManyMoves(user_file, run);
}

// Locked, checked and backed up; a file the run could not write (the user
// file as opened, the backup, the journal, a bulletin) is refused under the
// lock, before the backup, and so is a night of too many moves. A preview
// takes the same steps on the file opened for reading.
std::unique_ptr<UserFile> OpenTheUserFile(RunState& run) {
  const std::string& users = run.night.settings.UsersPath;
  if (run.preview) {
    std::unique_ptr<UserFile> user_file = OpenUserFileForPreview(users);
    BeforeTheBackup(*user_file, run);
    return user_file;
  }
  return OpenUserFile(users,
                      [&run](const struct stat& opened, UserFile& user_file) {
                        RefuseRunFiles(run.night.files, &opened);
                        BeforeTheBackup(user_file, run);
                      });
}

// What a failure once the levels are kept leaves standing, in one line:
// "levels changed and kept: 36 down, 48 back; the bulletins are last
// night's"; empty before then.
std::string WhatStands(const RunState& run) {
  if (!run.levels_kept) return {};
  const RunTallies& tallies = run.night.tallies;
  std::string line =
      "levels changed and kept: " + DecimalText(tallies.Unstable) + " down, " +
      DecimalText(tallies.Stable) + " back";
  if (!run.night.bulletins) return line;
  return line + (run.bulletins_in_place ? "; the bulletins are tonight's"
                                        : "; the bulletins are last night's");
}

void RunAdjustmentPass(Console& console, RunState& run) {
  ClearScreen(console);
  ReadTheConfiguration(run);
  ResetRunState(run);
  ShowStatusScreen(console, run);
  LookForRunProblems(run);
  OpenTheBulletins(run.night);
  std::unique_ptr<UserFile> user_file = OpenTheUserFile(run);
  RemoveLeftBulletinFiles(run.night);
  try {
    RunThePass(console, *user_file, run);
    CloseTheUserFile(*user_file, run);
    run.levels_kept = true;
    PutTheBulletinsInPlace(run.night);
    run.bulletins_in_place = true;
  } catch (...) {
    // The entry says how the run ended; what ended it still ends the run.
    try {
      EndTheJournalEntry(run.night, std::current_exception(), WhatStands(run));
    } catch (const RunTimeError&) {
    }
    throw;
  }
  EndTheJournalEntry(run.night, nullptr);
  Wipe(console);
  // The single-run lock goes with the user file, once the bulletins are in
  // place.
}

// The run's end says it as a sentence, on standard output.
std::string RunTimeErrorText(const RunTimeError& error) {
  return RunTimeErrorLine(error) + ".";
}

// Standard output may be a file or a mail pipe that nobody reads until the
// morning, so standard error always says what ended the run too, with its
// cause, and says it is the same error, so that a mail holding both
// outputs is not read as two failures.
std::string RunTimeErrorReason(const RunTimeError& error) {
  std::string reason = "quevis: " + RunTimeErrorText(error);
  if (!error.detail().empty()) reason += " (" + error.detail() + ")";
  return reason + "; the same error as the line on standard output";
}

// Lines that never reached standard output (a full disk, /dev/full) make
// the run a failure, though the user file is done.
void CheckStandardOutput(const Console& console) {
  if (int error = console.OutputError()) {
    ThrowIoError(error, IoDirection::kWrite, "WriteOutput", "standard output");
  }
}

// What the summary says of this run, timed to now.
RunSummary SummaryOf(const RunState& run) {
  const Night& night = run.night;
  const auto elapsed = std::chrono::steady_clock::now() - run.started;
  return {
      .preview = run.preview,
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
void PrintSummary(Console& console, RunState& run) {
  if (run.headed) {
    if (!run.moves_heading_said) console.PrintLine("Moves: none");
    SpillFile& rows = run.listed_rows.lines;
    console.PrintLine(rows.empty() ? "Listed users: none" : "Listed users:");
    rows.ReadBack([&console](std::string_view row) { console.PrintLine(row); });
    console.PrintLine("Counters:");
  }
  if (!console.shown() && !run.quiet && !run.moves) {
    PrintCounters(console, run.night.tallies);
  }
  if (!run.journal_trim_line.empty()) {
    console.OutputLine(run.journal_trim_line + "\n");
  }
  // -qq: a night that said nothing before its summary has no news.
  if (run.silent && !console.shown() && !console.SaidAnything() &&
      run.run_problems.empty()) {
    return;
  }
  const RunSummary summary = SummaryOf(run);
  console.OutputLine(console.shown()
                         ? TerminalSummary(summary, console.Columns())
                         : SummaryLine(summary));
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + DecimalText(signal_number);
  }
}

// What the files hold after a stop, and how to set them back.
std::string WhatAStopLeaves(const RunState& run) {
  if (run.preview) return "a dry run, so nothing was written";
  if (run.undo) {
    return "records already set back stay set back; quevis --undo again "
           "sets back the rest";
  }
  // The journal holds the levels stored so far, or without one the backup
  // the levels before: the undo takes whichever there is.
  return "records already written stay written, and quevis --undo sets "
         "them back";
}

// How a run ended, and what it still has to say once the terminal is given
// back. Every way a run can end is one of these, and EndRun alone acts on
// it, so no ending can skip a step.
struct RunEnd {
  int status = kExitDone;
  // A complete run: the held bulletin, then the summary line, then a
  // preview's problems (which decide the status).
  bool complete = false;
  // A run or an undo that reached its end: output that never reached
  // standard output fails it after all.
  bool check_output = false;
  // Stopped by this signal: "^C" in the log window first; for any signal
  // but SIGINT the program then ends by the signal itself.
  int stop_signal = 0;
  std::string output_line;  // on standard output
  std::string error_line;   // on standard error
};

RunEnd CompleteEnd() {
  RunEnd end;
  end.complete = true;
  end.check_output = true;
  return end;
}

RunEnd UndoEnd(int status) {
  RunEnd end;
  end.status = status;
  end.check_output = true;
  return end;
}

RunEnd FailureEnd(int status, std::string error_line) {
  RunEnd end;
  end.status = status;
  end.error_line = std::move(error_line);
  return end;
}

// Once the levels are kept, standard error says what stands and then the
// error in other words than the line on standard output, so that a mail
// holding both reads as one failure and standard output lost (a full disk)
// loses nothing of it.
RunEnd ErrorEnd(const RunTimeError& error, const std::string& what_stands) {
  std::string reason = RunTimeErrorReason(error);
  if (!what_stands.empty()) {
    reason = "quevis: " + what_stands + "; ended by error " +
             DecimalText(error.number(), 3) + " at " + error.location() +
             (error.detail().empty() ? "" : " (" + error.detail() + ")");
  }
  RunEnd end = FailureEnd(error.number(), std::move(reason));
  end.output_line = RunTimeErrorText(error) + "\r\n";
  return end;
}

RunEnd StopEnd(const RunState& run, int signal_number) {
  RunEnd end = FailureEnd(kExitStopped, "quevis: stopped by " +
                                            SignalName(signal_number) + "; " +
                                            WhatAStopLeaves(run));
  end.stop_signal = signal_number;
  return end;
}

// The one way out of a run: the screen as the run left it, the terminal
// given back, what the night held, then what the ending has to say.
int EndRun(Console& console, RunState& run, const RunEnd& end) {
  if (end.stop_signal != 0) {
    console.screen().WindowWrite("^C");
    console.screen().WindowNewLine();
  }
  console.Flush();
  console.Restore();
  try {
    SayHeldOutput(run.night);
    if (end.complete) PrintSummary(console, run);
    if (end.check_output) CheckStandardOutput(console);
  } catch (const RunTimeError& error) {
    // A run that had already failed ends with its first error.
    if (end.check_output) {
      return EndRun(console, run, ErrorEnd(error, WhatStands(run)));
    }
  }
  if (!end.output_line.empty()) console.OutputLine(end.output_line);
  if (!end.error_line.empty()) console.ErrorLine(end.error_line);
  if (end.stop_signal != 0 && end.stop_signal != SIGINT) {
    ExitBySignal(end.stop_signal);
  }
  if (end.complete) return ReportRunProblems(console, run);
  return end.status;
}

// The run (or the undo) up to the moment it ends, whichever way that is.
RunEnd RunToItsEnd(Console& console, RunState& run,
                   const CommandLine& command_line) {
  try {
    if (command_line.undo) {
      return UndoEnd(UndoLastRun(run.night, command_line,
                                 run.configuration_source, StopIfAsked));
    }
    RunAdjustmentPass(console, run);
    return CompleteEnd();
  } catch (const BoxedError& error) {
    if (ShowErrorBox(console, error.box()) == KeyWait::kStopped) {
      return StopEnd(run, PendingStopSignal());
    }
    return FailureEnd(kExitRefused,
                      "quevis: " + ErrorBoxLine(error.box(), error.detail()));
  } catch (const RunTimeError& error) {
    return ErrorEnd(error, WhatStands(run));
  } catch (const UserFileReplacedError& error) {
    return FailureEnd(kExitUserFileReplaced,
                      std::string("quevis: ") + error.what());
  } catch (const StopRequest& stop) {
    return StopEnd(run, stop.signal_number);
  } catch (const std::exception& error) {
    return FailureEnd(kExitInternalError,
                      std::string("quevis: internal error: ") + error.what());
  }
}

int Run(const CommandLine& command_line, ConfigurationSource configuration) {
  InstallSignalHandlers();
  // An undo has no status screen: its plain lines are the whole output.
  std::unique_ptr<Console> console =
      command_line.undo ? Console::OpenPlain() : Console::Open();
  Night night(*console);
  night.dry_run = command_line.action == CommandAction::kPreview;
  RunState run(night, command_line, std::move(configuration));
  const RunEnd end = RunToItsEnd(*console, run, command_line);
  return EndRun(*console, run, end);
}

// --help and --version: a text that did not reach standard output is a
// failure.
int PrintText(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("quevis: cannot write to standard output\n", stderr);
    return kExitRefused;
  }
  return kExitDone;
}

// --check: plain text on standard output, never the screen, and nothing
// written; kExitDone when a run could proceed and no setting is warned
// about, kExitRefused otherwise.
int Check(const CommandLine& command_line,
          const ConfigurationSource& configuration) {
  const SetupCheck check = CheckSetup(configuration);
  const int printed = PrintText(SetupCheckText(check, command_line.quiet));
  return SetupCheckStatus(check) == kExitDone ? printed : kExitRefused;
}

}  // namespace

int RealMain(int argc, char** argv) {
  // Nothing can be said when even /dev/null is missing, only the status.
  if (!posix::OpenClosedStandardDescriptors()) return kExitRefused;
  CommandLine command_line = ParseCommandLine(argc, argv);
  switch (command_line.action) {
    case CommandAction::kRun:
    case CommandAction::kPreview:
      // A stop asked for while root reads the configuration is acted on.
      InstallSignalHandlers();
      return Run(command_line, TakeRunAccount(command_line));
    case CommandAction::kCheck:
      return Check(command_line, TakeRunAccount(command_line));
    case CommandAction::kHistory:
      return ShowHistory(command_line, TakeRunAccount(command_line));
    case CommandAction::kHelp:
      return PrintText(HelpText());
    case CommandAction::kVersion:
      return PrintText(VersionText());
    case CommandAction::kUsageError:
      std::fputs(UsageErrorText(command_line).c_str(), stderr);
      return kExitUsage;
  }
  return kExitUsage;
}

}  // namespace quevis
