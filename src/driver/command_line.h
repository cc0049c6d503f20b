// The command line: what the arguments ask for, and the texts that --help,
// --version and a usage error print.
//
// quevis is meant to run unattended, so the command line is small: no
// arguments runs the pass, --dry-run (-n) runs it without writing anything,
// --undo sets back the levels the last run changed (with --dry-run, only
// lists them), --help (-h) and --version print a text and end. ParseCommandLine only
// decides; the driver prints and picks the exit status (2 for a usage
// error).
#ifndef QUEVIS_DRIVER_COMMAND_LINE_H_
#define QUEVIS_DRIVER_COMMAND_LINE_H_

#include <string>

namespace quevis {

enum class CommandAction {
  kRun,         // no arguments: the whole pass
  kPreview,     // --dry-run or -n: the whole pass, nothing written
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
};

// --dry-run and --undo each at most once, in either order; --help and
// --version alone. argv[0] is the program's name and is not looked at.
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
