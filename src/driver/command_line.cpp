#include "driver/command_line.h"

#include <string_view>

#include "quevis_version.h"

namespace quevis {

namespace {

// The argument as it can be shown on a terminal: control bytes and DEL as
// \xNN, everything else as given.
std::string Printable(std::string_view argument) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char character : argument) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0x0F];
    } else {
      shown += character;
    }
  }
  return shown;
}

CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandAction::kUsageError;
  result.error = std::move(error);
  return result;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--help" || argument == "-h" || argument == "--version") {
      // Alone or not at all.
      if (index > 1)
        return UsageError("extra argument '" + Printable(argument) + "'");
      if (argc > 2)
        return UsageError("extra argument '" + Printable(argv[2]) + "'");
      result.action = argument == "--version" ? CommandAction::kVersion
                                              : CommandAction::kHelp;
    } else if (argument == "--dry-run" || argument == "-n" ||
               argument == "--check") {
      const CommandAction action = argument == "--check"
                                       ? CommandAction::kCheck
                                       : CommandAction::kPreview;
      if (result.action == action) {
        return UsageError("extra argument '" + Printable(argument) + "'");
      }
      if (result.action != CommandAction::kRun) {
        // A check runs no pass, so there is nothing for -n to hold back.
        return UsageError("--check and --dry-run do not go together");
      }
      if (action == CommandAction::kCheck && result.undo) {
        return UsageError("--check and --undo do not go together");
      }
      result.action = action;
    } else if (argument == "--quiet" || argument == "-q") {
      if (result.quiet) {
        return UsageError("extra argument '" + Printable(argument) + "'");
      }
      result.quiet = true;
    } else if (argument == "--undo") {
      if (result.undo) {
        return UsageError("extra argument '" + Printable(argument) + "'");
      }
      if (result.action == CommandAction::kCheck) {
        return UsageError("--check and --undo do not go together");
      }
      result.undo = true;
    } else if (argument == "--config" || argument == "-c") {
      if (result.configuration_path) {
        return UsageError("extra argument '" + Printable(argument) + "'");
      }
      if (index + 1 == argc || argv[index + 1][0] == '\0') {
        return UsageError("option '" + Printable(argument) +
                          "' needs a file name");
      }
      result.configuration_path = argv[++index];
    } else if (argument == "--user" || argument == "-u") {
      if (result.user) {
        return UsageError("extra argument '" + Printable(argument) + "'");
      }
      if (index + 1 == argc || argv[index + 1][0] == '\0') {
        return UsageError("option '" + Printable(argument) +
                          "' needs an account name");
      }
      result.user = argv[++index];
    } else if (argument.size() > 1 && argument.front() == '-') {
      return UsageError("unknown option '" + Printable(argument) + "'");
    } else if (index > 1) {
      return UsageError("extra argument '" + Printable(argument) + "'");
    } else {
      return UsageError("unexpected argument '" + Printable(argument) +
                        "' (the settings come from QUEVIS.CFG; name another "
                        "file with -c FILE)");
    }
  }
  return result;
}

std::string UsageText() {
  return "usage: quevis [--undo] [-n | --check] [-q] [-c FILE] [-u NAME] | -h "
         "| --version\n";
}

std::string UsageErrorText(const CommandLine& command_line) {
  return "quevis: " + command_line.error + "\n" + UsageText() +
         "Try 'quevis --help' for more information.\n";
}

std::string VersionText() {
  return std::string("quevis ") + kQuevisVersion + "\n";
}

std::string HelpText() {
  return UsageText() +
         R"(
quevis keeps a bulletin-board system's user file honest. It backs up the
user file, then for every watched security level L moves each user between
L and L-1 by the download threshold and the download/upload ratio:
  - a user at L who has downloaded at least the threshold and whose ratio
    is at least the minimum drops to L-1;
  - a user at L-1 whose ratio is below the minimum, or whose downloads are
    below the threshold, returns to L.
A total of 0 counts as 1. Last it writes two bulletins, plain and in ANSI
colour, listing the users who stand one level below a watched level.

Options:
  -n, --dry-run        run the whole pass and list the level changes it
                       would make, but write nothing: no backup, no
                       record, no bulletin; what a real run would fail on
                       goes to standard error, and the status is then 1
      --undo           set back the levels the last run changed, from the
                       backup, and nothing else; rewrite the bulletins to
                       match. Run it with the watched levels of that run.
                       With --dry-run, list what it would set back and
                       leave alone, and write nothing
      --check          read the configuration as a run would and say, on
                       standard output, which QUEVIS.CFG was used, each
                       setting as read, and whether each file a run would
                       use is usable; nothing is written or locked, and
                       the status is 0 when a run could proceed, 1 if not
  -q, --quiet          without a terminal, print only warnings, errors and
                       the summary line (no listed users, level changes or
                       counters, or with --undo the records set back or
                       left alone); on a terminal the screen is the same
  -c, --config FILE    read FILE instead of searching for QUEVIS.CFG;
                       relative paths inside it still name files from
                       the current folder, not from FILE's folder
  -u, --user NAME      started as root, work as the account NAME; without
                       it a root run works as the owner of QUEVIS.CFG, or
                       of the user file when root owns QUEVIS.CFG, and
                       only --user root keeps root's rights
  -h, --help           show this text and exit
      --version        show the version and exit

Configuration: the file named with -c, or else QUEVIS.CFG in the current
folder, or else in the first folder of PATH that holds one (an empty entry
is the current folder). Its five lines:
  1  the user file's path
  2  the plain bulletin's path (the colour one has "G" added), or NONE for
     no bulletins; an empty line sends the plain bulletin to standard
     output and writes the colour one to a file named G
  3  the download threshold, a number
  4  the minimum ratio, an integer from 0 to 255 ($ before hexadecimal)
  5  the watched levels, separated by spaces
A line that reads as something other than it most likely means (such as
"500 " or "1,000" read as 0, or "1000" read as level 100) is read all the
same, with a warning on standard error.

Files written: the backup, the user file's path with ".BAK" added, complete
and on disk before any record changes; each changed user's level, in place
in the user file; the two bulletins, each replaced whole.

The status screen needs an 80x25 terminal; when standard output is not a
terminal, quevis prints plain lines instead. A complete run ends with one
summary line: records handled, users moved down and back, users listed,
where the bulletins went and the time taken (on a terminal, once the
screen is gone).

Exit status: 0 after a complete run, 1 after an error box, 2 after a usage
error, N after run-time error N, 255 after an interrupt (Ctrl-C), 9 after
an undo that could set back only part of the run (no backup, or records of
the backup with no match in the user file).
)";
}

}  // namespace quevis
