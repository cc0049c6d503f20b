#include "driver/night.h"

#include <signal.h>

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "driver/error_box.h"
#include "driver/exit_status.h"
#include "driver/setup_check.h"
#include "files/io_errors.h"
#include "present/error_box.h"
#include "present/night_lines.h"
#include "present/report.h"
#include "terminal/signals.h"
#include "text/errors.h"

namespace quevis {
namespace {

void Hold(Night& night, bool error, const std::string& line) {
  night.held.push_back(HeldLine{error, line});
}

// The bulletins made again from the file as it is now, after a level that
// did not stick, and the listed users counted again. Rare, so the file is
// simply read once more.
void RemakeTheBulletins(Night& night) {
  night.bulletins.reset();
  night.bulletins = OpenBulletins(night.settings, night.files);
  night.listed = 0;
  std::unique_ptr<UserFile> again =
      OpenUserFileForPreview(night.settings.UsersPath);
  UserRecord record;
  for (int64_t n = 1; n <= night.tallies.RecordNumber; ++n) {
    again->ReadUserRecord(n, record);
    ListForTheBulletins(night, record);
  }
}

}  // namespace

size_t ReadTheSettings(
    Night& night, const ConfigurationSource& source,
    std::vector<std::string> first_lines,
    const std::function<bool(const ConfigurationWarning&)>& keep) {
  Configuration configuration = ReadConfiguration(source);
  night.settings = std::move(configuration.settings);
  night.configuration_path = configuration.path;
  night.files = RunFileNamesOf(night.settings, night.configuration_path);
  for (const std::string& line : first_lines) Warn(night, line);
  for (const ConfigurationWarning& warning : configuration.warnings) {
    if (keep && !keep(warning)) continue;
    Warn(night,
         "quevis: " + ConfigurationWarningLine(configuration.path, warning));
  }
  return configuration.warnings.size();
}

void Say(Night& night, const std::string& line) {
  if (night.console.shown()) {
    Hold(night, false, line + "\r\n");
  } else {
    night.console.PrintLine(line);
  }
}

void Warn(Night& night, const std::string& line) {
  if (night.console.shown()) {
    Hold(night, true, line);
  } else {
    night.console.ErrorLine(line);
  }
}

void OpenTheBulletins(Night& night) {
  if (night.dry_run) return;
  night.bulletins = OpenBulletins(night.settings, night.files);
}

void RemoveLeftBulletinFiles(Night& night) {
  if (night.bulletins) night.bulletins->RemoveLeftNewFiles();
}

std::span<const ReportEntry> ListTheUser(Night& night, const UserRecord& record,
                                         double user_ratio) {
  ListCurrentUser(night.settings, record, user_ratio, night.entries);
  return night.entries.listed();
}

void PassToTheBulletins(Night& night) {
  const std::span<const ReportEntry> listed = night.entries.listed();
  night.listed += static_cast<int64_t>(listed.size());
  if (night.bulletins) {
    for (const ReportEntry& entry : listed) night.bulletins->AddEntry(entry);
  }
  night.entries.count = 0;
}

void ListForTheBulletins(Night& night, const UserRecord& record) {
  ListTheUser(night, record, ComputeUserRatio(record));
  PassToTheBulletins(night);
}

void CloseTheUserFile(Night& night, UserFile& users) {
  const std::vector<RevertedLevel> reverted = users.CloseUserFile();
  for (const RevertedLevel& level : reverted) {
    RunTallies& tallies = night.tallies;
    --(level.stored < level.before ? tallies.Unstable : tallies.Stable);
    ++night.not_stuck;
    Say(night, DidNotStickLine(level));
    if (night.journal) {
      night.journal->AddLeftAlone(level.record_number, level.record,
                                  kDidNotStick);
    }
  }
  if (night.journal) night.journal->Sync();
  if (!reverted.empty() && night.bulletins) RemakeTheBulletins(night);
}

void PutTheBulletinsInPlace(Night& night) {
  if (!night.bulletins) return;
  // Raw code page 437 would land on the status screen and go with it: a
  // plain bulletin for standard output is held as glyph text instead.
  const StandardOutputWriter standard_output =
      [&night](std::string_view bytes) {
        if (!night.console.shown()) return night.console.OutputPageText(bytes);
        Hold(night, false, std::string(bytes));
        return 0;
      };
  night.bulletins->Finish(&standard_output);
}

void EndTheJournalEntry(Night& night, std::exception_ptr ended,
                        const std::string& what_stands) {
  if (!night.journal) return;
  JournalCounts counts;
  counts.records = night.tallies.RecordNumber;
  counts.moved_down = night.tallies.Unstable;
  counts.moved_back = night.tallies.Stable;
  counts.not_stuck = night.not_stuck;
  counts.listed = night.listed;
  std::string outcome = JournalOutcome(ended);
  if (!what_stands.empty()) outcome += "; " + what_stands;
  night.journal->End(outcome, counts);
}

void LookForProblems(Night& night, NightKind kind) {
  if (!night.dry_run) return;
  for (FileCheck& file : RunFileChecks(night.files)) {
    if (kind == NightKind::kUndo && file.role == "backup") continue;
    for (std::string& problem : file.problems) {
      night.problems.push_back(std::move(problem));
    }
  }
}

int ReportTheProblems(const Night& night, NightKind kind) {
  for (const std::string& problem : night.problems) {
    night.console.ErrorLine(WouldFailLine(kind, problem));
  }
  return night.problems.empty() ? kExitDone : kExitRefused;
}

void SayHeldOutput(Night& night) {
  std::vector<HeldLine> held = std::move(night.held);
  night.held.clear();
  for (const HeldLine& line : held) {
    if (line.error) {
      night.console.ErrorLine(line.text);
    } else {
      night.console.OutputPageText(line.text);
    }
  }
}

namespace {

// Lines that never reached standard output (a full disk, /dev/full) make
// the night a failure, though the user file is done.
void CheckStandardOutput(const Console& console) {
  if (int error = console.OutputError()) {
    ThrowIoError(error, IoDirection::kWrite, "WriteOutput", "standard output");
  }
}

// How a night ended, and what it still has to say once the terminal is
// given back. Every way a night can end is one of these, and EndTheNight
// alone acts on it, so no ending can skip a step.
struct NightEnd {
  int status = kExitDone;
  // A complete night: the job's closing lines, then (once they reached
  // standard output) its status.
  bool complete = false;
  // Stopped by this signal: "^C" in the log window first; for any signal
  // but SIGINT the program then ends by the signal itself.
  int stop_signal = 0;
  std::string output_line;  // on standard output
  std::string error_line;   // on standard error
};

NightEnd FailureEnd(int status, std::string error_line) {
  NightEnd end;
  end.status = status;
  end.error_line = std::move(error_line);
  return end;
}

// Once the levels are kept, standard error says what stands and then the
// error in other words than the line on standard output, so that a mail
// holding both reads as one failure and standard output lost (a full disk)
// loses nothing of it.
NightEnd ErrorEnd(const RunTimeError& error, const std::string& what_stands) {
  NightEnd end =
      FailureEnd(error.number(), RunTimeErrorReason(error, what_stands));
  end.output_line = RunTimeErrorText(error) + "\r\n";
  return end;
}

// What a stop leaves: a dry night wrote nothing; an undo or a run what it
// set back or wrote so far.
NightEnd StopEnd(const Night& night, NightKind kind, int signal_number) {
  NightEnd end = FailureEnd(
      kExitStopped,
      StopLine(signal_number, night.dry_run ? NightKind::kDryRun : kind));
  end.stop_signal = signal_number;
  return end;
}

// The night up to the moment it ends, whichever way that is.
NightEnd GoToTheEnd(Night& night, NightKind kind, NightJob& job) {
  try {
    job.Go();
    NightEnd end;
    end.complete = true;
    return end;
  } catch (const BoxedError& error) {
    if (ShowErrorBox(night.console, error.box()) == KeyWait::kStopped) {
      return StopEnd(night, kind, PendingStopSignal());
    }
    return FailureEnd(kExitRefused,
                      "quevis: " + ErrorBoxLine(error.box(), error.detail()));
  } catch (const RunTimeError& error) {
    return ErrorEnd(error, job.WhatStands());
  } catch (const UserFileReplacedError& error) {
    return FailureEnd(kExitUserFileReplaced,
                      std::string("quevis: ") + error.what());
  } catch (const StopRequest& stop) {
    return StopEnd(night, kind, stop.signal_number);
  } catch (const std::exception& error) {
    return FailureEnd(kExitInternalError,
                      std::string("quevis: internal error: ") + error.what());
  }
}

// The one way out of a night: the screen as the night left it, the
// terminal given back, what the night held, then what the ending has to
// say.
int EndTheNight(Night& night, NightJob& job, const NightEnd& end) {
  Console& console = night.console;
  if (end.stop_signal != 0) {
    console.screen().WindowWrite("^C");
    console.screen().WindowNewLine();
  }
  console.Flush();
  console.Restore();
  try {
    SayHeldOutput(night);
    if (end.complete) {
      job.SayTheEnd();
      CheckStandardOutput(console);
    }
  } catch (const RunTimeError& error) {
    // A night that had already failed ends with its first error.
    if (end.complete) {
      return EndTheNight(night, job, ErrorEnd(error, job.WhatStands()));
    }
  }
  if (!end.output_line.empty()) console.OutputLine(end.output_line);
  if (!end.error_line.empty()) console.ErrorLine(end.error_line);
  if (end.stop_signal != 0 && end.stop_signal != SIGINT) {
    ExitBySignal(end.stop_signal);
  }
  if (end.complete) return job.CompleteStatus();
  return end.status;
}

}  // namespace

int LiveTheNight(Night& night, NightKind kind, NightJob& job) {
  const NightEnd end = GoToTheEnd(night, kind, job);
  return EndTheNight(night, job, end);
}

}  // namespace quevis
