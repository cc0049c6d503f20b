// The command line: what the arguments ask for, and the texts that --help,
// --version and a usage error print.
//
// quevis is meant to run unattended, so the command line is small: no
// arguments runs the pass, --dry-run (-n) runs it without writing anything,
// --undo sets back the levels the last run changed (with --dry-run, only
// lists them), --check reads the configuration and looks at the files a run
// would use without running, --config FILE (-c FILE) names the
// configuration instead of the search, --user NAME (-u NAME) the account a
// run started as root works as, --quiet (-q) keeps plain output to
// warnings, errors and the summary (these combine in any order, but --check
// with neither -n nor --undo), --help (-h) and --version print a text and
// end, and take no other argument. ParseCommandLine only decides; the
// driver prints and picks the exit status (2 for a usage
// error).
#ifndef QUEVIS_DRIVER_COMMAND_LINE_H_
#define QUEVIS_DRIVER_COMMAND_LINE_H_

#include <optional>
#include <string>

namespace quevis {

enum class CommandAction {
  kRun,         // the whole pass
  kPreview,     // --dry-run or -n: the whole pass, nothing written
  kCheck,       // --check: the configuration and the files, no pass
  kHelp,        // --help or -h
  kVersion,     // --version
  kUsageError,  // anything else; CommandLine::error says what was wrong
};

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  // --undo: kRun and kPreview set back the last run's changes instead.
  bool undo = false;
  // For kUsageError: one line without a program prefix, for example
  // "unknown option '-x'". Control bytes of the argument are shown as \xNN.
  std::string error;
  // -c FILE or --config FILE: the configuration to read instead of the
  // search for QUEVIS.CFG.
  std::optional<std::string> configuration_path;
  // -q or --quiet: without a terminal, no listed-user, level-change or
  // counter lines; warnings, errors and the summary line stay.
  bool quiet = false;
  // -u NAME or --user NAME: the account a run started as root works as.
  std::optional<std::string> user;
};

// argv[0] is the program's name and is not looked at. Options are spelled
// out whole and given once, in any order; -c takes the next argument as its
// file.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// What quevis does, where it looks for QUEVIS.CFG, its five lines, the files
// it writes, the exit statuses and the options. Lines of at most 79
// characters, each ending in "\n".
std::string HelpText();

// "quevis 1.0.0\n": the version of the build.
std::string VersionText();

// The synopsis, one line ending in "\n".
std::string UsageText();

// What the driver writes on standard error for a usage error: the error
// after "quevis: ", the synopsis and a pointer to --help.
std::string UsageErrorText(const CommandLine& command_line);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_COMMAND_LINE_H_
