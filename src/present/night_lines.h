// What a night says of how it ended or why it would not start: the
// refusals of --strict and --max-moves, a dry run's problems and journal
// trim, a stop, a run-time error and what a failure after the stores left
// standing. Built from plain facts, so a run and an undo that say the same
// thing say it in the same words.
#ifndef QUEVIS_PRESENT_NIGHT_LINES_H_
#define QUEVIS_PRESENT_NIGHT_LINES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/errors.h"

namespace quevis {

// What kind of night a line speaks for.
enum class NightKind { kRun, kUndo, kDryRun };

// The detail of the line a run refused by --strict ends with; the
// warnings themselves come just before it.
std::string StrictRefusalDetail(size_t warnings);

// Why --max-moves refuses a night, as the journal keeps it: "5 users would
// move, more than --max-moves 4 allows, at most 4 of the 40 records".
std::string TooManyMovesWhy(int64_t users, int64_t allowed, int64_t records,
                            std::string_view limit);
// What a run refused by --max-moves says, or a dry run says of the run.
std::string TooManyMovesDetail(const std::string& why, bool dry_run);

// "quevis: a run would fail: ...", one problem a dry run found that would
// stop the real night of kind (a run or an undo).
std::string WouldFailLine(NightKind kind, std::string_view problem);

// What a dry run read of the journal's trim the run would make.
struct JournalTrimFacts {
  std::optional<int64_t> runs;   // --journal-runs, when given
  std::optional<int64_t> bytes;  // --journal-bytes, when given
  std::string path;              // the journal's, as named
  bool trims = false;            // the run would drop entries
  std::optional<int64_t> held;   // the entries the journal holds, if known
  int64_t kept_entries = 0;      // the entries the run would keep
};
// What a dry run says of the journal's trim, so that a bound given once by
// hand is no silent cut for good: the entries the run would drop, or with
// a bound given that it would drop none; empty otherwise.
std::string JournalTrimLine(const JournalTrimFacts& trim);

// What a failure once the levels are kept leaves standing, in one line:
// "levels changed and kept: 36 down, 48 back; the bulletins are last
// night's" (nothing of the bulletins when the night writes none).
struct StandingFacts {
  int64_t moved_down = 0;
  int64_t moved_back = 0;
  bool has_bulletins = false;
  bool bulletins_in_place = false;
};
std::string WhatStands(const StandingFacts& standing);

// "quevis: stopped by SIGTERM; " and what the files hold after a stop of
// a night of kind, and how to set them back.
std::string StopLine(int signal_number, NightKind kind);

// The run-time error as the run's end says it on standard output:
// "Runtime error 101 at WriteBulletins.".
std::string RunTimeErrorText(const RunTimeError& error);
// The same error on standard error, with its cause, in other words than
// the line on standard output, so that a mail holding both outputs reads
// as one failure; after the stores it begins with what_stands (WhatStands).
std::string RunTimeErrorReason(const RunTimeError& error,
                               const std::string& what_stands);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_NIGHT_LINES_H_
