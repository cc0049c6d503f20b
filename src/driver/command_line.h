// The command line: what the arguments ask for, and the texts that --help,
// --version and a usage error print.
//
// quevis is meant to run unattended, so the command line is small: no
// arguments runs the pass, --dry-run (-n) runs it without writing anything,
// --undo sets back the levels the last run changed (with --dry-run, only
// lists them), --check reads the configuration and looks at the files a run
// would use without running, --config FILE (-c FILE) names the
// configuration instead of the search, --quiet (-q) keeps plain output to
// warnings, errors and the summary (-qq: and nothing on a night with
// nothing to say), --strict ends a run on any warning
// about QUEVIS.CFG, --max-moves N or P% ends a run that would move more
// users than that before it moves any, --user NAME (-u NAME) names the
// account a root run becomes, and --help (-h) and --version print a text
// and end. Options are read as GNU tools read them (getopt_long): bundled
// short options (-qn), --config=FILE, an unambiguous prefix of a long
// option, "--" ending the options. ParseCommandLine only decides; the
// driver prints and picks the exit status (64 for a usage error).
#ifndef QUEVIS_DRIVER_COMMAND_LINE_H_
#define QUEVIS_DRIVER_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace quevis {

enum class CommandAction {
  kRun,         // the whole pass
  kPreview,     // --dry-run or -n: the whole pass, nothing written
  kCheck,       // --check: the configuration and the files, no pass
  kHistory,     // --history [NAME | RECORD]: what the journal holds
  kHelp,        // --help or -h
  kVersion,     // --version
  kUsageError,  // anything else; CommandLine::error says what was wrong
};

// --max-moves: at most count users moved, or at most count percent of the
// records when percent is set.
struct MoveLimit {
  int64_t count = 0;
  bool percent = false;
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  // --undo: kRun and kPreview set back the last run's changes instead.
  bool undo = false;
  // For kUsageError: one line without a program prefix, for example
  // "unknown option '-x'". Bytes outside printable ASCII of an argument are
  // shown as \xNN.
  std::string error;
  // -c FILE or --config FILE: the configuration to read instead of the
  // search for QUEVIS.CFG.
  std::optional<std::string> configuration_path;
  // -q or --quiet: without a terminal, no listed-user, level-change or
  // counter lines; warnings, errors and the summary line stay.
  bool quiet = false;
  // -qq or --quiet twice: as -q, and without a terminal nothing at all from
  // a run with nothing to say (no warning, error, record left alone, level
  // that did not stick, or move printed by --moves).
  bool silent = false;
  // --moves: without a terminal, each level change with its reason, the
  // records left alone and the summary line; no listed users or counters.
  bool moves = false;
  // --strict: a warning about QUEVIS.CFG ends the run before the backup.
  bool strict = false;
  // --max-moves N or P%: a run that would move more moves none.
  std::optional<MoveLimit> max_moves;
  // -u NAME or --user NAME: the account a run started as root switches to.
  std::optional<std::string> user;
  // --undo RUN: the journal's run to set back, by number or date.
  std::optional<std::string> undo_run;
  // --history NAME or RECORD: the record whose moves to show.
  std::optional<std::string> history_query;
  // --journal-runs N: the entries the journal beside the user file keeps
  // (at least 1).
  std::optional<int64_t> journal_runs;
  // --journal-bytes SIZE: the bytes it keeps (at least 1).
  std::optional<int64_t> journal_bytes;
};

// argv[0] is the program's name and is not looked at. Each option is given
// at most once; --help and --version stand alone. Can be called any number
// of times (getopt's state is reset first); argv itself is left unchanged.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The largest number of users limit allows to move among records records.
// A percentage is of the records, rounded down.
int64_t MovesAllowed(const MoveLimit& limit, int64_t records);

// "10%" or "25": the limit as it is written on the command line.
std::string MoveLimitText(const MoveLimit& limit);

// What quevis does, where it looks for QUEVIS.CFG, its five lines, the files
// it writes, the exit statuses and the options. Lines of at most 79
// characters, each ending in "\n".
std::string HelpText();

// "quevis 1.0.0\n": the version of the build.
std::string VersionText();

// The synopsis: the combinations accepted, lines ending in "\n".
std::string UsageText();

// What the driver writes on standard error for a usage error: the error
// after "quevis: ", the synopsis and a pointer to --help.
std::string UsageErrorText(const CommandLine& command_line);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_COMMAND_LINE_H_
