/*
 * Builds the sentences a night ends or is refused with, from facts the caller has already
 * gathered. The functions do no input or output and change nothing: each returns a string, and the
 * caller chooses where it goes. The text makes promises about the files, such as that nothing was
 * written, so a caller has to pick the function and the flags that match what really happened.
 */
#include "present/night_lines.h"

#include <signal.h>

#include "text/number_text.h"

namespace quevis {
namespace {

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
std::string WhatAStopLeaves(NightKind kind) {
  switch (kind) {
    case NightKind::kDryRun:
      return "a dry run, so nothing was written";
    case NightKind::kUndo:
      return "records already set back stay set back; quevis --undo again "
             "sets back the rest";
    // Leaves the switch for the return below it, which also gives the function a result after the
    // last case.
    case NightKind::kRun:
      break;
  }
  // The journal holds the levels stored so far, or without one the backup
  // the levels before: the undo takes whichever there is.
  return "records already written stay written, and quevis --undo sets "
         "them back";
}

}  // namespace

std::string StrictRefusalDetail(size_t warnings) {
  return "--strict: " +
         (warnings == 1 ? std::string("the warning above")
                        : "the " + DecimalText(static_cast<int64_t>(warnings)) +
                              " warnings above") +
         "; nothing was written; mend the line named, then try it with "
         "quevis --check";
}

// limit is shown just as it is passed, for example "59%", while allowed is the count it came to.
// Nothing here compares the two or checks that users is above allowed.
std::string TooManyMovesWhy(int64_t users, int64_t allowed, int64_t records,
                            std::string_view limit) {
  return Plural(users, "user", "users") +
         " would move, more than --max-moves " + std::string(limit) +
         " allows, at most " + DecimalText(allowed) + " of the " +
         DecimalText(records) + " records";
}

std::string TooManyMovesDetail(const std::string& why, bool dry_run) {
  if (dry_run) return why + "; the run would move none";
  // This holds only for a refusal made before the first level is stored and before the backup is
  // replaced.
  return why +
         "; none was moved and the backup is last night's; if so many moves "
         "are meant, run once with a higher --max-moves or without it";
}

std::string WouldFailLine(NightKind kind, std::string_view problem) {
  return std::string(kind == NightKind::kUndo ? "quevis: an undo would fail: "
                                              : "quevis: a run would fail: ") +
         std::string(problem);
}

std::string JournalTrimLine(const JournalTrimFacts& trim) {
  std::string bounds;
  if (trim.runs) bounds = "--journal-runs " + DecimalText(*trim.runs);
  if (trim.bytes) {
    if (!bounds.empty()) bounds += " and ";
    bounds += "--journal-bytes " + DecimalText(*trim.bytes);
  }
  const std::string path = ShownPath(trim.path);
  // Without a trim there is something to say only when a bound was given: the reader then learns
  // that it would drop nothing.
  if (!trim.trims) {
    if (bounds.empty()) return {};
    return "quevis: " + bounds + ": " + path + " holds " +
           Plural(trim.held.value_or(0), "entry", "entries") +
           "; the run would drop none";
  }
  std::string line =
      "quevis: the run would cut " + path + " back to its last " +
      Plural(trim.kept_entries, "entry", "entries") + " before its own";
  // With 7 entries held and 1 kept this says "dropping 6 of 7". When the number held is unknown
  // the clause is left out, as the difference cannot be worked out.
  if (trim.held) {
    line += ", dropping " + DecimalText(*trim.held - trim.kept_entries) +
            " of " + DecimalText(*trim.held) + " for good";
  }
  return line + " (" +
         (bounds.empty() ? "the journal's usual bounds" : bounds) + ")";
}

std::string WhatStands(const StandingFacts& standing) {
  std::string line =
      "levels changed and kept: " + DecimalText(standing.moved_down) +
      " down, " + DecimalText(standing.moved_back) + " back";
  // bulletins_in_place counts only past this point; a night without bulletins ignores it.
  if (!standing.has_bulletins) return line;
  return line + (standing.bulletins_in_place
                     ? "; the bulletins are tonight's"
                     : "; the bulletins are last night's");
}

std::string StopLine(int signal_number, NightKind kind) {
  return "quevis: stopped by " + SignalName(signal_number) + "; " +
         WhatAStopLeaves(kind);
}

std::string RunTimeErrorText(const RunTimeError& error) {
  return RunTimeErrorLine(error) + ".";
}

std::string RunTimeErrorReason(const RunTimeError& error,
                               const std::string& what_stands) {
  // The leading space belongs to the cause, so an error without detail leaves no gap behind.
  const std::string cause =
      error.detail().empty() ? "" : " (" + error.detail() + ")";
  if (what_stands.empty()) {
    return "quevis: " + RunTimeErrorText(error) + cause +
           "; the same error as the line on standard output";
  }
  // Puts the number and the location in a new sentence instead of reusing RunTimeErrorText, so the
  // two outputs differ in wording.
  return "quevis: " + what_stands + "; ended by error " +
         DecimalText(error.number(), 3) + " at " + error.location() + cause;
}

}  // namespace quevis
