#include "driver/run.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "adjust/run_tallies.h"
#include "config/config_reader.h"
#include "config/settings.h"
#include "driver/command_line.h"
#include "driver/error_box.h"
#include "driver/setup_check.h"
#include "driver/undo.h"
#include "files/posix_io.h"
#include "present/bulletins.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "terminal/console.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "text/number_text.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

// A record of the block in hand and what was decided for it.
struct BlockRecord {
  UserRecord record;
  Adjustment adjustment;
};

// Everything the run keeps, created at start and kept until the end.
struct RunState {
  bool preview = false;
  // -q: without a terminal, only warnings, errors and the summary line.
  bool quiet = false;
  std::chrono::steady_clock::time_point started;
  std::optional<std::string> configuration_path;  // -c FILE
  Settings settings;
  std::string configuration_read;  // the QUEVIS.CFG the settings came from
  double user_ratio = 1;
  RunTallies tallies;
  // The block in hand: its records, how many, and the levels to store.
  std::vector<BlockRecord> block = std::vector<BlockRecord>(kRecordsPerBlock);
  int64_t block_count = 0;
  std::vector<LevelStore> stores;
  std::exception_ptr unread;  // what ended the block early, if anything
  // Where a line about the record in hand is built (a change, a log line).
  std::string line;
  // The entries of the record in hand, passed on to the bulletins after it.
  CurrentEntries current_entries;
  int64_t users_listed = 0;  // report entries made, for the summary
  // Both bulletins, made before the first change and written as users are
  // listed; none in a preview or for "NONE".
  std::unique_ptr<Bulletins> bulletins;
  // What a preview found that would stop the real run, one line each.
  std::vector<std::string> run_problems;
  // A line for each level stored that a node wrote over before the sync,
  // said with the summary.
  std::vector<std::string> not_kept_lines;
  // Warnings about QUEVIS.CFG, held while a terminal shows the screen.
  std::vector<std::string> held_warnings;
};

// Every cell a blank, light grey on black (the colours a terminal starts
// in), the cursor at (1,1) and hidden while the run draws.
void ClearScreen(Console& console) {
  console.screen().Clear(Attribute(7, 0));
  console.screen().SetCursorVisible(false);
  console.Flush();
}

// Warnings go to standard error at once without a terminal; with one they
// would be lost under the status screen, so they are held and written once
// the terminal is given back (PrintHeldWarnings), on every way the run ends.
void ReadTheConfiguration(Console& console, RunState& run) {
  Configuration configuration = ReadConfiguration(run.configuration_path);
  run.settings = std::move(configuration.settings);
  run.configuration_read = configuration.path;
  for (const ConfigurationWarning& warning : configuration.warnings) {
    std::string line =
        "quevis: " + ConfigurationWarningLine(configuration.path, warning);
    if (console.shown()) {
      run.held_warnings.push_back(std::move(line));
    } else {
      console.ErrorLine(line);
    }
  }
}

// After Restore.
void PrintHeldWarnings(Console& console, RunState& run) {
  for (const std::string& line : run.held_warnings) console.ErrorLine(line);
  run.held_warnings.clear();
}

void ResetRunState(RunState& run) {
  ResetTallies(run.tallies);
  run.current_entries.count = 0;
}

void ShowStatusScreen(Console& console, const RunState& run) {
  PaintStatusScreen(console.screen());
  if (run.preview) MarkPreview(console.screen());
  console.Flush();
}

std::unique_ptr<UserFile> OpenTheUserFile(const RunState& run) {
  if (run.preview) return OpenUserFileForPreview(run.settings.UsersPath);
  return OpenUserFile(run.settings.UsersPath);
}

// "record 41 JOHN DOE: 20 -> 19", one line for each change, in the plain
// output of a run and of a preview; "record 41 JOHN DOE: left alone, its
// level changed to 25 during the run" for a record another program moved,
// "record 41 JOHN DOE: left alone, a node holds it" for one a node kept
// locked.
void PrintLevelChanges(Console& console, const UserRecord& record,
                       const Adjustment& adjustment, RunState& run) {
  if (console.shown()) return;
  const int64_t n = run.tallies.RecordNumber;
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
  if (run.quiet) return;
  for (const LevelChange& change : adjustment.changes) {
    line.clear();
    AppendLevelChangeLine(line, n, record, change.old_level, change.new_level);
    console.PrintLine(line);
  }
}

std::vector<std::string> FilesNoBulletinMayBe(const RunState& run) {
  return quevis::FilesNoBulletinMayBe(run.settings.UsersPath,
                                      run.configuration_read);
}

// The bulletins are made before anything changes, so a bulletin the run
// could not write ends it before the backup.
void OpenTheBulletins(RunState& run) {
  if (!run.preview) {
    run.bulletins = OpenBulletins(run.settings, run.configuration_read);
  }
}

// Once the run holds the user file's lock: what a killed run left of the
// bulletins' new files.
void RemoveLeftBulletinFiles(RunState& run) {
  if (run.bulletins) run.bulletins->RemoveLeftNewFiles();
}

// A preview looks, without changing anything, for what the real run would
// fail on: the user file, its backup and the bulletins.
void LookForRunProblems(RunState& run) {
  if (!run.preview) return;
  run.run_problems = UserFileProblems(run.settings.UsersPath);
  for (std::string& problem :
       BulletinProblems(run.settings.BulletinPath, FilesNoBulletinMayBe(run))) {
    run.run_problems.push_back(std::move(problem));
  }
}

// After a preview: each problem on standard error; status 1 when there is
// one, as the real run would not complete.
int ReportRunProblems(Console& console, const RunState& run) {
  if (run.run_problems.empty()) return 0;
  for (const std::string& problem : run.run_problems) {
    console.ErrorLine("quevis: a run would fail: " + problem);
  }
  return 1;
}

// The record's entries go to the bulletins at once, so the list never
// holds more than one record's.
void PassEntriesToBulletins(RunState& run) {
  const std::span<const ReportEntry> listed = run.current_entries.listed();
  run.users_listed += static_cast<int64_t>(listed.size());
  if (run.bulletins) {
    for (const ReportEntry& entry : listed) run.bulletins->AddEntry(entry);
  }
  run.current_entries.count = 0;
}

// Reads the block's records, from the one after the last handled to the
// block's last or the file's, and decides each; nothing is written. A
// record that could not be read (a partial one at the end) ends the block
// before it, and its error is kept for EndTheBlock, so the records before
// it are still stored and reported.
void DecideTheBlock(UserFile& user_file, RunState& run) {
  const int64_t first = run.tallies.RecordNumber + 1;
  run.block_count = 0;
  do {
    BlockRecord& in_block = run.block[run.block_count];
    try {
      user_file.ReadUserRecord(first + run.block_count, in_block.record);
    } catch (const RunTimeError&) {
      run.unread = std::current_exception();
      return;
    }
    DecideCurrentUser(run.settings, in_block.record, in_block.adjustment);
    ++run.block_count;
  } while (run.block_count < kRecordsPerBlock && !user_file.UserFileAtEnd());
}

// The error that ended the block, once the records before it are done.
void EndTheBlock(RunState& run) {
  if (run.unread) std::rethrow_exception(run.unread);
}

// The block's decided levels, stored together; a record whose bytes had
// changed is decided again from the bytes found and stored alone.
void StoreTheBlock(UserFile& user_file, RunState& run) {
  const int64_t first = run.tallies.RecordNumber + 1;
  run.stores.clear();
  for (int64_t i = 0; i < run.block_count; ++i) {
    BlockRecord& in_block = run.block[i];
    const int level = LevelToStore(in_block.adjustment, in_block.record);
    if (level < 0) continue;
    run.stores.push_back(LevelStore{
        first + i, &in_block.record, static_cast<uint8_t>(level), {}});
  }
  if (run.stores.empty()) return;
  user_file.WriteSecurityLevels(run.stores);
  for (const LevelStore& store : run.stores) {
    BlockRecord& in_block = run.block[store.record_number - first];
    if (TakeLevelWrite(store.outcome, store.new_level, in_block.record,
                       in_block.adjustment)) {
      DecideCurrentUser(run.settings, in_block.record, in_block.adjustment);
      StoreDecidedLevel(run.settings, in_block.record, store.record_number,
                        user_file, in_block.adjustment);
    }
  }
}

// One record of the block, once its level is stored: its lines, its
// counts, the screen and the bulletins.
void ReportOneRecord(Console& console, const BlockRecord& in_block,
                     RunState& run) {
  run.tallies.RecordNumber += 1;
  const UserRecord& record = in_block.record;
  CountStoredChanges(in_block.adjustment, run.tallies);
  run.user_ratio = in_block.adjustment.UserRatio;
  PrintLevelChanges(console, record, in_block.adjustment, run);
  CountCurrentUser(run.settings, record, run.tallies);
  CurrentEntries& entries = run.current_entries;
  ListCurrentUserInPlace(run.settings, record, run.user_ratio, entries);
  if (console.shown()) {
    ShowCurrentUser(console.screen(), run.tallies, entries.listed(), run.line);
    console.Refresh();
  }
  // -q: the entries still go to the bulletins, their lines nowhere.
  if (!run.quiet) PrintListedUsers(console, entries.listed(), run.line);
  PassEntriesToBulletins(run);
}

// Record 1 to the end, a block at a time: its records decided, their levels
// stored together (so the nodes' guard is taken once a block, and never
// while a line is written), then each record reported. The end test is
// asked after each record, never before the first. A stop asked for during
// the backup ends the run before record 1.
void RunThePass(Console& console, UserFile& user_file, RunState& run) {
  do {
    StopIfAsked();
    DecideTheBlock(user_file, run);
    StoreTheBlock(user_file, run);
    for (int64_t i = 0; i < run.block_count; ++i) {
      ReportOneRecord(console, run.block[i], run);
    }
    EndTheBlock(run);
  } while (!user_file.UserFileAtEnd());
  StopIfAsked();
}

// The bulletins made again from the file as it is now, records 1 to the last
// the pass handled: after a level that did not stick, they list what the
// file holds. Rare, so the file is simply read once more.
void RemakeTheBulletins(RunState& run) {
  run.bulletins.reset();
  run.bulletins = OpenBulletins(run.settings, run.configuration_read);
  std::unique_ptr<UserFile> again =
      OpenUserFileForPreview(run.settings.UsersPath);
  UserRecord record;
  for (int64_t n = 1; n <= run.tallies.RecordNumber; ++n) {
    again->ReadUserRecord(n, record);
    CurrentEntries& entries = run.current_entries;
    ListCurrentUserInPlace(run.settings, record, ComputeUserRatio(record),
                           entries);
    for (const ReportEntry& entry : entries.listed()) {
      run.bulletins->AddEntry(entry);
    }
    entries.count = 0;
  }
}

// Synced, each level stored read back, and still the file its path names.
// A level a node wrote over since is taken off the counts and said, and the
// bulletins then list what the file holds.
void CloseTheUserFile(UserFile& user_file, RunState& run) {
  const std::vector<RevertedLevel> reverted = user_file.CloseUserFile();
  for (const RevertedLevel& level : reverted) {
    --(level.stored < level.before ? run.tallies.Unstable : run.tallies.Stable);
    run.not_kept_lines.push_back(DidNotStickLine(level));
  }
  if (!reverted.empty() && run.bulletins) RemakeTheBulletins(run);
}

// An empty bulletin path sends the plain bulletin to standard output. Without
// a terminal its bytes go out unchanged, after the lines printed so far. With
// a terminal they would be raw code page 437 on the status screen, gone when
// the terminal is given back; so the bulletin is held and shown as glyph text
// once the terminal is the user's again (PrintHeldBulletin).
void WriteTheBulletins(Console& console, RunState& run) {
  if (!run.bulletins) return;
  if (console.shown()) {
    run.bulletins->Finish(nullptr);
    return;
  }
  const StandardOutputWriter standard_output =
      [&console](std::string_view bytes) {
        return console.OutputPageText(bytes);
      };
  run.bulletins->Finish(&standard_output);
}

// After Restore: the held bulletin, a line of glyphs for each of its lines.
void PrintHeldBulletin(Console& console, const RunState& run) {
  if (!run.bulletins) return;
  run.bulletins->SendHeldPlain([&console](std::string_view bytes) {
    return console.OutputPageText(bytes);
  });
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

void RunAdjustmentPass(Console& console, RunState& run) {
  ClearScreen(console);
  ReadTheConfiguration(console, run);
  ResetRunState(run);
  ShowStatusScreen(console, run);
  LookForRunProblems(run);
  OpenTheBulletins(run);
  std::unique_ptr<UserFile> user_file = OpenTheUserFile(run);
  RemoveLeftBulletinFiles(run);
  RunThePass(console, *user_file, run);
  CloseTheUserFile(*user_file, run);
  WriteTheBulletins(console, run);
  Wipe(console);
  // The single-run lock goes with the user file, once the bulletins are in
  // place.
}

std::string RunTimeErrorText(const RunTimeError& error) {
  return "Runtime error " + DecimalText(error.number(), 3) + " at " +
         error.location() + ".";
}

// Standard output may be a file or a mail pipe that nobody reads until the
// morning, so standard error always says what ended the run too.
std::string RunTimeErrorReason(const RunTimeError& error) {
  std::string reason = "quevis: " + RunTimeErrorText(error);
  if (!error.detail().empty()) reason += " (" + error.detail() + ")";
  return reason;
}

// Lines that never reached standard output (a full disk, /dev/full) make
// the run a failure, though the user file is done.
void CheckStandardOutput(const Console& console) {
  if (int error = console.OutputError()) {
    ThrowIoError(error, IoDirection::kWrite, "WriteOutput", "standard output");
  }
}

// Where the bulletins went (or would have gone), for the summary line.
std::string BulletinsWhere(const RunState& run) {
  const std::string& path = run.settings.BulletinPath;
  if (BulletinsSuppressed(path)) return "no bulletins (line 2 is NONE)";
  const std::string where =
      path.empty() ? "standard output and G"
                   : ShownPath(path) + " and " + ShownPath(path + "G");
  return (run.preview ? "bulletins would go to " : "bulletins to ") + where;
}

// "quevis: 3000 records, 352 moved down, 523 moved back, 875 listed;
// bulletins to BLT3 and BLT3G; 410 ms", the one line a complete run leaves.
std::string SummaryLine(const RunState& run) {
  const auto elapsed = std::chrono::steady_clock::now() - run.started;
  // Whole milliseconds below a second, then seconds to a tenth.
  const int64_t milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::string time_taken =
      milliseconds < 1000 ? DecimalText(milliseconds) + " ms"
                          : DecimalText(milliseconds / 1000) + "." +
                                DecimalText(milliseconds / 100 % 10) + " s";
  const char* moved = run.preview ? " would move " : " moved ";
  std::string line = "quevis: ";
  if (run.preview) line += "preview only, nothing was written: ";
  AppendDecimal(line, run.tallies.RecordNumber);
  line += " records, ";
  AppendDecimal(line, run.tallies.Unstable);
  line += moved;
  line += "down, ";
  AppendDecimal(line, run.tallies.Stable);
  line += moved;
  line += "back, ";
  if (!run.not_kept_lines.empty()) {
    AppendDecimal(line, static_cast<int64_t>(run.not_kept_lines.size()));
    line += " did not stick, ";
  }
  AppendDecimal(line, run.users_listed);
  line += " listed; " + BulletinsWhere(run) + "; " + time_taken + "\n";
  return line;
}

// The closing lines of a complete run: without a terminal the five
// counters (not under -q), then the summary line, which on a terminal is
// written once the normal screen is back, so it stays.
void PrintSummary(Console& console, const RunState& run) {
  for (const std::string& line : run.not_kept_lines) console.PrintLine(line);
  if (!console.shown() && !run.quiet) PrintCounters(console, run.tallies);
  console.OutputLine(SummaryLine(run));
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

int StopRun(Console& console, RunState& run, int signal_number) {
  Screen& screen = console.screen();
  screen.WindowWrite("^C");
  screen.WindowNewLine();
  console.Flush();
  console.Restore();
  PrintHeldWarnings(console, run);
  console.ErrorLine("quevis: stopped by " + SignalName(signal_number) +
                    "; records already written stay written");
  if (signal_number == SIGINT) return 255;
  ExitBySignal(signal_number);
}

// An undo has no status screen: its plain lines are the whole output.
int Undo(Console& console, const CommandLine& command_line) {
  const int status = UndoLastRun(console, command_line, StopIfAsked);
  console.Restore();
  CheckStandardOutput(console);
  return status;
}

int Run(const CommandLine& command_line) {
  RunState run;
  run.started = std::chrono::steady_clock::now();
  InstallSignalHandlers();
  std::unique_ptr<Console> console =
      command_line.undo ? Console::OpenPlain() : Console::Open();
  run.preview = command_line.action == CommandAction::kPreview;
  run.quiet = command_line.quiet;
  run.configuration_path = command_line.configuration_path;
  try {
    if (command_line.undo) return Undo(*console, command_line);
    RunAdjustmentPass(*console, run);
    console->Restore();
    PrintHeldWarnings(*console, run);
    PrintHeldBulletin(*console, run);
    PrintSummary(*console, run);
    CheckStandardOutput(*console);
    return ReportRunProblems(*console, run);
  } catch (const BoxedError& error) {
    KeyWait wait = ShowErrorBox(*console, error.box());
    if (wait == KeyWait::kStopped) {
      return StopRun(*console, run, PendingStopSignal());
    }
    console->Restore();
    PrintHeldWarnings(*console, run);
    console->ErrorLine("quevis: " + ErrorBoxLine(error.box(), error.detail()));
    return 1;
  } catch (const RunTimeError& error) {
    console->Flush();  // the screen as the last record left it
    console->Restore();
    PrintHeldWarnings(*console, run);
    try {
      PrintHeldBulletin(*console, run);  // written before the colour one failed
    } catch (const RunTimeError&) {
      // The run already ends with the first error.
    }
    console->OutputLine(RunTimeErrorText(error) + "\r\n");
    console->ErrorLine(RunTimeErrorReason(error));
    return error.number();
  } catch (const UserFileReplacedError& error) {
    console->Flush();
    console->Restore();
    console->ErrorLine(std::string("quevis: ") + error.what());
    return kUserFileReplacedStatus;
  } catch (const StopRequest& stop) {
    return StopRun(*console, run, stop.signal_number);
  } catch (const std::exception& error) {
    console->Flush();
    console->Restore();
    PrintHeldWarnings(*console, run);
    console->ErrorLine(std::string("quevis: internal error: ") + error.what());
    return 70;
  }
}

// --help and --version: a text that did not reach standard output is a
// failure.
int PrintText(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("quevis: cannot write to standard output\n", stderr);
    return 1;
  }
  return 0;
}

// --check: plain text on standard output, never the screen, and nothing
// written; 0 when a run could proceed, 1 when it could not.
int Check(const CommandLine& command_line) {
  const SetupCheck check = CheckSetup(command_line.configuration_path);
  const int printed = PrintText(SetupCheckText(check, command_line.quiet));
  return RunCouldProceed(check) ? printed : 1;
}

}  // namespace

int RealMain(int argc, char** argv) {
  // Nothing can be said when even /dev/null is missing, only the status.
  if (!posix::OpenClosedStandardDescriptors()) return 1;
  CommandLine command_line = ParseCommandLine(argc, argv);
  switch (command_line.action) {
    case CommandAction::kRun:
    case CommandAction::kPreview:
      return Run(command_line);
    case CommandAction::kCheck:
      return Check(command_line);
    case CommandAction::kHelp:
      return PrintText(HelpText());
    case CommandAction::kVersion:
      return PrintText(VersionText());
    case CommandAction::kUsageError:
      std::fputs(UsageErrorText(command_line).c_str(), stderr);
      return 2;
  }
  return 2;
}

}  // namespace quevis
