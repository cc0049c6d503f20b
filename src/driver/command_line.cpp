/*
 * Turns the argument vector into one CommandLine, or into a usage error with its message, and
 * holds the usage, help and version texts. ParseCommandLine lets getopt_long walk the options and
 * refuses repeats and bad values as it meets them; then it takes the operand of --history or
 * --undo, and last it judges which options may stand together and picks the action. The helpers
 * before it read counts and sizes from text and word the messages. Errors are returned in the
 * result, not printed, and the first one found ends the parse.
 */
#include "driver/command_line.h"

#include <getopt.h>

#include <string_view>
#include <vector>

#include "quevis_version.h"
#include "text/errors.h"

namespace quevis {

namespace {

// The long-only options, outside the range of a short option's byte.
enum : int {
  // The names after it count up from here, to 264. A new one must stay below 512, the size of the
  // table of seen options in ParseCommandLine, and needs a row in kLongOptions and a case in the
  // switch.
  kUndoOption = 256,
  kCheckOption,
  kVersionOption,
  kStrictOption,
  kMaxMovesOption,
  kJournalRunsOption,
  kJournalBytesOption,
  kHistoryOption,
  kMovesOption,
};

// The leading colon makes getopt_long return ':' for a missing value and '?' for other errors,
// which is how ParseCommandLine tells them apart. A colon after a letter means that the option
// takes a value.
constexpr char kShortOptions[] = ":nqhc:u:";

// With a null flag pointer getopt_long returns the last column, so a long option that has a short
// form arrives as the same value and shares its case. The row of zeros must stay last: getopt_long
// and the loops below stop at its null name.
constexpr option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"undo", no_argument, nullptr, kUndoOption},
    {"check", no_argument, nullptr, kCheckOption},
    {"history", no_argument, nullptr, kHistoryOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"moves", no_argument, nullptr, kMovesOption},
    {"config", required_argument, nullptr, 'c'},
    {"user", required_argument, nullptr, 'u'},
    {"strict", no_argument, nullptr, kStrictOption},
    {"max-moves", required_argument, nullptr, kMaxMovesOption},
    {"journal-runs", required_argument, nullptr, kJournalRunsOption},
    {"journal-bytes", required_argument, nullptr, kJournalBytesOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// The argument between single quotes, every byte visible.
std::string Quoted(std::string_view argument) {
  return QuotedText(argument, '\'');
}

// The result points into the static table, so it stays valid, and it is null for a value without a
// row.
const option* LongOptionFor(int value) {
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (entry->val == value) return entry;
  }
  return nullptr;
}

// The colon is in kShortOptions as a marker, not as an option, so it is ruled out by hand. The
// range test comes before the cast, which would otherwise fold a long-only value onto some byte:
// 366, for example, would look like 'n'.
bool IsShortOption(int value) {
  return value > 0 && value < 256 && value != ':' &&
         std::string_view(kShortOptions).find(static_cast<char>(value)) !=
             std::string_view::npos;
}

// How a message names the option: as it was spelled, short or long.
std::string OptionName(int value, bool spelled_long) {
  // A long-only option gets its long name even when spelled_long is false. A shortened long option
  // is named in full: "--dry" is reported as "--dry-run".
  if (!spelled_long && IsShortOption(value)) {
    return std::string("-") + static_cast<char>(value);
  }
  const option* entry = LongOptionFor(value);
  return entry ? std::string("--") + entry->name : std::string("?");
}

// The long options that begin with name.
std::vector<std::string> LongOptionsStartingWith(std::string_view name) {
  // The order is that of the table, and so is the order in the message about an ambiguous name. An
  // empty name would match each row, so LongOptionError deals with it before calling.
  std::vector<std::string> found;
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (std::string_view(entry->name).starts_with(name)) {
      found.push_back(std::string("--") + entry->name);
    }
  }
  return found;
}

// An argument getopt_long refused, spelled "--name" or "--name=value".
std::string LongOptionError(std::string_view argument) {
  // Drops the two dashes, so the argument must have them; ParseCommandLine calls this for
  // arguments that start with "--" only.
  std::string_view name = argument.substr(2);
  // Without a '=' find returns npos, and substr then keeps the whole name.
  name = name.substr(0, name.find('='));
  // For an argument such as "--=x" nothing is left to look up, so it is quoted whole.
  if (name.empty()) return "unknown option " + Quoted(argument);
  const std::vector<std::string> found = LongOptionsStartingWith(name);
  if (found.size() < 2) {
    // Adding 2 puts the dashes back and leaves out the value: "--foo=1" is reported as '--foo'.
    return "unknown option " + Quoted(argument.substr(0, name.size() + 2));
  }
  std::string error = "ambiguous option " +
                      Quoted(argument.substr(0, name.size() + 2)) +
                      " (could be ";
  for (size_t index = 0; index < found.size(); ++index) {
    // Commas separate the names, with "or" before the last. For "--jo" the message ends in "(could
    // be --journal-runs or --journal-bytes)".
    if (index > 0) error += index + 1 == found.size() ? " or " : ", ";
    error += found[index];
  }
  return error + ")";
}

// Worded to follow "needs" in a message. The default is the text for --max-moves, the one
// remaining option with a value, so a new option that takes a value needs a case of its own.
std::string WhatTheValueIs(int value) {
  switch (value) {
    case 'c':
      return "a file name";
    case 'u':
      return "an account name";
    case kJournalRunsOption:
      return "a number of runs from 1 to 100000";
    case kJournalBytesOption:
      return "a size in bytes, or with K, M or G, such as 200M";
    default:
      return "a number of users or a percentage of the records, such as "
             "10%";
  }
}

// "25" or "10%": digits, at most nine, then a "%" for a percentage of at
// most 100.
std::optional<MoveLimit> MoveLimitFrom(std::string_view text) {
  // Also serves as the plain digit reader for --journal-runs and --journal-bytes, whose callers
  // must refuse a percentage themselves.
  MoveLimit limit;
  if (text.ends_with('%')) {
    limit.percent = true;
    text.remove_suffix(1);
  }
  // Checked after the "%" is gone, so a lone "%" is refused as empty. Nine digits keep the count
  // at 999999999 or less, and the multiplication below cannot overflow even in 32 bits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char digit : text) {
    // Signs, blanks and points are refused here too. So is "10%%": one "%" was removed above, and
    // the other is not a digit.
    if (digit < '0' || digit > '9') return std::nullopt;
    limit.count = limit.count * 10 + (digit - '0');
  }
  // "100%" passes and "101%" does not, while a plain 101 is a valid number of users. Zero is valid
  // in both forms.
  if (limit.percent && limit.count > 100) return std::nullopt;
  return limit;
}

// "200M": digits, at most nine, then an optional K, M or G (of 1024).
std::optional<int64_t> ByteSizeFrom(std::string_view text) {
  // The shift stands for the unit, as 1 << 10 is 1024. At most one of the three tests can match,
  // and the letters must be capitals.
  int shift = 0;
  if (text.ends_with('K')) shift = 10;
  if (text.ends_with('M')) shift = 20;
  if (text.ends_with('G')) shift = 30;
  if (shift != 0) text.remove_suffix(1);
  const std::optional<MoveLimit> digits = MoveLimitFrom(text);
  // Refuses "10%" as well as "10%K", where the "%" comes to light once the K is removed.
  if (!digits || digits->percent) return std::nullopt;
  if (digits->count < 1) return std::nullopt;
  // "200M" is 200 << 20, or 209715200 bytes. The largest size, 999999999 << 30, is below 2 to the
  // power of 60 and so within the range of int64_t.
  return digits->count << shift;
}

CommandLine UsageError(std::string error) {
  // Starts from a fresh CommandLine, so settings read before the error do not reach the caller
  // along with it.
  CommandLine result;
  result.action = CommandAction::kUsageError;
  result.error = std::move(error);
  return result;
}

// The options seen, for the combinations refused after the last one.
struct Given {
  // Flags for options that choose an action. They wait here because the choice is made after the
  // last option, which makes the order on the command line irrelevant. --undo is kept in the
  // result instead, since the caller needs it beside the action.
  bool preview = false;
  bool check = false;
  bool history = false;
  bool help = false;
  bool version = false;
};

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  Given given;
  // Without even a program name there is nothing to parse, and the result keeps its defaults.
  if (argc < 1) return result;
  // getopt_long reorders the vector it is given; the caller's stays as it
  // was.
  std::vector<char*> arguments;
  for (int index = 0; index < argc; ++index) {
    // Just the pointers are copied. The cast is there because getopt_long wants char* elements; it
    // moves the pointers about and leaves the characters alone.
    arguments.push_back(const_cast<char*>(argv[index]));
  }
  // getopt_long expects a null pointer after the last argument, as main's own vector has. It is
  // not counted in argc.
  arguments.push_back(nullptr);
  // This and the other opt variables are global to the process, so two threads must not parse at
  // the same time.
  optind = 0;  // glibc: start afresh, also after an earlier parse
  opterr = 0;  // the errors below, never getopt's own
  // Indexed by the value getopt_long returns. Both spellings of an option share one entry, so "-n
  // --dry-run" counts as the same option given twice.
  std::vector<bool> seen(512, false);
  // Counts different options; the second -q is left out. The tests after the loop use it to tell
  // whether an option stood alone.
  int options_given = 0;
  while (true) {
    // Set again for each option, because getopt_long writes it for long options only. If it is
    // still -1 afterwards, the option was spelled short.
    int long_index = -1;
    const int value = getopt_long(argc, arguments.data(), kShortOptions,
                                  kLongOptions, &long_index);
    if (value == -1) break;
    if (value == '?' || value == ':') {
      // The argument getopt_long stopped at; for a short option in a
      // bundle it may not have moved past it yet, but then optopt names it.
      const std::string_view argument =
          optind > 0 && optind <= argc ? arguments[optind - 1] : "";
      const bool spelled_long = argument.starts_with("--");
      if (value == ':') {
        // For a missing value optopt holds the option's own value, so "-c" at the end gives:
        // option '-c' needs a file name.
        return UsageError("option " + Quoted(OptionName(optopt, spelled_long)) +
                          " needs " + WhatTheValueIs(optopt));
      }
      if (spelled_long) {
        // A value given to a long option that takes none, or a name that is
        // no option's or the start of more than one.
        if (optopt != 0) {
          // Here optopt is the value of an option that was recognised: "--undo=3" ends up here,
          // while for an unknown or ambiguous name optopt is 0.
          return UsageError("option " + Quoted(OptionName(optopt, true)) +
                            " takes no value");
        }
        return UsageError(LongOptionError(argument));
      }
      // Named from optopt and not from the argument, so for a bundle such as "-nx" the message
      // names '-x' alone.
      return UsageError("unknown option " +
                        Quoted(std::string("-") + static_cast<char>(optopt)));
    }
    const std::string name = OptionName(value, long_index >= 0);
    // -qq (or --quiet twice): quieter still.
    if (value == 'q' && seen[value] && !result.silent) {
      // The first -q has already set quiet, so silent comes on top of it. A third one finds silent
      // set, falls through to the test below and is refused as given more than twice.
      result.silent = true;
      continue;
    }
    if (seen[value]) {
      return UsageError("option " + Quoted(name) + " given " +
                        (value == 'q' ? "more than twice" : "twice"));
    }
    seen[value] = true;
    // Comes after the test for repeats, so each option adds 1 at most.
    ++options_given;
    switch (value) {
      case 'n':
        given.preview = true;
        break;
      case kUndoOption:
        result.undo = true;
        break;
      case kCheckOption:
        given.check = true;
        break;
      case kHistoryOption:
        given.history = true;
        break;
      case 'q':
        result.quiet = true;
        break;
      case kStrictOption:
        result.strict = true;
        break;
      case kMovesOption:
        result.moves = true;
        break;
      case 'h':
        given.help = true;
        break;
      case kVersionOption:
        given.version = true;
        break;
      case kJournalRunsOption: {
        const std::optional<MoveLimit> runs = MoveLimitFrom(optarg);
        // MoveLimitFrom accepts percentages and 0, which make no sense as a number of runs, so
        // both are refused here along with numbers above 100000.
        if (!runs || runs->percent || runs->count < 1 || runs->count > 100000) {
          return UsageError("option " + Quoted(name) + " needs " +
                            WhatTheValueIs(value) + ", not " + Quoted(optarg));
        }
        result.journal_runs = runs->count;
        break;
      }
      case kJournalBytesOption: {
        const std::optional<int64_t> bytes = ByteSizeFrom(optarg);
        // Empty covers malformed text, a percentage and a size of 0 alike. The message quotes the
        // value and repeats the accepted forms.
        if (!bytes) {
          return UsageError("option " + Quoted(name) + " needs " +
                            WhatTheValueIs(value) + ", not " + Quoted(optarg));
        }
        result.journal_bytes = *bytes;
        break;
      }
      case 'c':
      case 'u':
      case kMaxMovesOption: {
        const std::string_view text = optarg;
        // Catches "--config=" and an empty argument after -c. There is no text worth quoting, so
        // this message leaves out the "not" part.
        if (text.empty()) {
          return UsageError("option " + Quoted(name) + " needs " +
                            WhatTheValueIs(value));
        }
        if (value == 'c') {
          // Makes a copy, so the result does not depend on the caller's arguments staying in
          // memory.
          result.configuration_path = std::string(text);
        } else if (value == 'u') {
          result.user = std::string(text);
        } else {
          // The value is parsed into its final place. If that fails, UsageError builds a separate
          // result, so the empty limit is not returned.
          result.max_moves = MoveLimitFrom(text);
          if (!result.max_moves) {
            // A unit file writes "%%" for one "%", and a crontab "\%".
            const char* escaped =
                text.ends_with("%%") || text.ends_with("\\%")
                    ? " (systemd writes % as %% and cron as \\%; the "
                      "program is given one %)"
                    : "";
            return UsageError("option " + Quoted(name) + " needs " +
                              WhatTheValueIs(value) + ", not " + Quoted(text) +
                              escaped);
          }
        }
        break;
      }
    }
  }
  // getopt_long has moved the operands behind the options, so "--undo 12 -n" still sees -n and
  // leaves 12 here (unless POSIXLY_CORRECT is set, which stops it at the first operand). One
  // operand is taken at most. With both --history and --undo the first branch takes it, and the
  // pair is refused further down.
  if (given.history && optind < argc) {
    result.history_query = std::string(arguments[optind++]);
  } else if (result.undo && optind < argc) {
    result.undo_run = std::string(arguments[optind++]);
  }
  // What is left is an operand that no option claimed, or a second one after --history or --undo.
  if (optind < argc) {
    return UsageError("unexpected argument " + Quoted(arguments[optind]) +
                      " (the settings come from QUEVIS.CFG; name another "
                      "file with -c FILE)");
  }
  // Both flags together count as two options, so that pair is refused too, in the name of --help.
  if ((given.help || given.version) && options_given > 1) {
    return UsageError(std::string(given.help ? "--help" : "--version") +
                      " takes no other option");
  }
  if (given.history) {
    // It reads the journal and nothing else.
    const int allowed =
        1 + (result.configuration_path ? 1 : 0) + (result.user ? 1 : 0);
    // Works by counting: --history itself, plus -c and -u where given, is all that may have been
    // seen. "--history -c F -q" has 3 options against 2 allowed and is refused, and a newly added
    // option is refused here without further code.
    if (options_given > allowed) {
      return UsageError("--history takes no option but -c and -u");
    }
    // Returns before the tests below, which concern checks, undos and passes.
    result.action = CommandAction::kHistory;
    return result;
  }
  if (given.check && given.preview) {
    // A check runs no pass, so there is nothing for -n to hold back.
    return UsageError("--check and --dry-run do not go together");
  }
  if (given.check || result.undo) {
    // Names the one action present in the messages below. When both are present, the next test
    // returns before the name is used.
    const char* action = given.check ? "--check" : "--undo";
    if (given.check && result.undo) {
      return UsageError("--check and --undo do not go together");
    }
    // They belong to the pass, which a check and an undo do not run.
    if (result.strict) {
      return UsageError(std::string("--strict and ") + action +
                        " do not go together");
    }
    if (result.max_moves) {
      return UsageError(std::string("--max-moves and ") + action +
                        " do not go together");
    }
  }
  // At most one of these flags is still set here, as the tests above refused the other
  // combinations. --undo has no action of its own: it comes out as kRun, or as kPreview with -n,
  // with undo set in the result.
  result.action = given.help      ? CommandAction::kHelp
                  : given.version ? CommandAction::kVersion
                  : given.check   ? CommandAction::kCheck
                  : given.preview ? CommandAction::kPreview
                                  : CommandAction::kRun;
  return result;
}

int64_t MovesAllowed(const MoveLimit& limit, int64_t records) {
  // Multiplies before dividing, so the integer division rounds down once, at the end: 5% of 30
  // records is 150 / 100 = 1. On a small file the result can be 0, as for 10% of 9 records, and
  // then no move is within the limit.
  return limit.percent ? records * limit.count / 100 : limit.count;
}

std::string MoveLimitText(const MoveLimit& limit) {
  // Gives back a form that MoveLimitFrom accepts, though not always the user's own spelling:
  // "010%" becomes "10%".
  return std::to_string(limit.count) + (limit.percent ? "%" : "");
}

// Shared by the help text and the usage errors. It must end in a line end, since both append to it
// directly.
std::string UsageText() {
  return "usage: quevis [-n] [-q|-qq] [--moves] [--strict] [--max-moves N|P%]\n"
         "              [--journal-runs N] [-c FILE] [-u NAME]\n"
         "       quevis --undo [-n] [-q] [--moves] [-c FILE] [-u NAME] [RUN]\n"
         "       quevis --check [-q] [-c FILE] [-u NAME]\n"
         "       quevis --history [-c FILE] [-u NAME] [NAME | RECORD]\n"
         "       quevis --help | --version\n";
}
std::string UsageErrorText(const CommandLine& command_line) {
  // The error comes first and the usage after it. The text makes sense for a result whose action
  // is kUsageError, where error has been filled in.
  return "quevis: " + command_line.error + "\n" + UsageText() +
         "Try 'quevis --help' for more information.\n";
}

std::string VersionText() {
  return std::string("quevis ") + kQuevisVersion + "\n";
}

// The raw literal starts with a line end, which leaves an empty line after the usage. Quotes and
// backslashes stand in it as typed, but a closing parenthesis directly before a double quote would
// end it early. Nothing ties the text to kLongOptions or to the limits checked above, so a changed
// option has to be described here by hand.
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
      --undo [RUN]     set back, from the journal, the levels the last
                       run not yet undone stored, or those of RUN (its
                       number, or its date and time as --history shows
                       it), where the record still holds them for the
                       same user and no later run changed it again, and
                       nothing else; rewrite the bulletins to match. Only
                       when the journal holds no run, set back from the
                       backup the levels the watched levels could have
                       made from it. With --dry-run, list what it would
                       set back and leave alone, and write nothing
      --check          read the configuration as a run would and say, on
                       standard output, which QUEVIS.CFG was used, each
                       setting as read, and whether each file a run would
                       use is usable; nothing is written or locked, and
                       the status is 0 when a run could proceed and no
                       setting is warned about, 1 if not
      --history [NAME | RECORD]
                       show the journal: one line for each run kept, or
                       every move of one user (by name, in any case, or
                       by record number) with its date and reason;
                       nothing is written or locked
  -q, --quiet          without a terminal, print only warnings, errors and
                       the summary line (no listed users, level changes or
                       counters, or with --undo the records set back or
                       left alone); on a terminal the screen is the same
  -qq                  as -q, and a run without a terminal that has
                       nothing to say (no warning, no error, no record
                       left alone, no level that did not stick, and no
                       move printed by --moves) prints nothing at all
      --moves          without a terminal, print each level change with
                       the rule that made it, the records left alone and
                       the summary line, and no listed users: the output
                       for a nightly job's mail; with --undo, each record
                       left alone on a line of its own, not counted by
                       reason
      --strict         end the run before the backup, with status 1, when
                       QUEVIS.CFG draws a warning (a line read other than
                       it looks); --check lists the warnings
      --max-moves N, --max-moves P%
                       when the run would move more than N users (or more
                       than P% of the records), move none: before the
                       backup, count the moves, say how many there would
                       be, keep a refused entry in the journal and exit
                       with status 1
      --journal-runs N keep the last N runs (and undos) in the journal
                       beside the user file; 60 unless given
      --journal-bytes SIZE  keep the journal within SIZE (200M, 2G); four
                       times the user file's size unless given
  -c, --config FILE    read FILE instead of searching for QUEVIS.CFG;
                       relative paths inside it still name files from
                       the current folder, not from FILE's folder
  -u, --user NAME      started as root, work as the account NAME; without
                       it a root run works as the owner of QUEVIS.CFG, or
                       of the user file when root owns QUEVIS.CFG, and
                       only --user root keeps root's rights
  -h, --help           show this text and exit
      --version        show the version and exit
Short options bundle (-qn), a long option may be shortened to any start
that names it alone (--dry), a value may follow "=" (--config=FILE), and
"--" ends the options.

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
same, with a warning on standard error; --check then exits with 1, and
--strict refuses the run.

Files written: the backup, the user file's path with ".BAK" added, complete
and on disk before any record changes; each changed user's level, in place
in the user file; the two bulletins, each replaced whole; the journal,
the user file's path with ".quevis-journal" added, one entry for each run
that changes a level (each level stored with the rule that moved it, and
the records left alone) or that --max-moves refused (why).

The status screen needs an 80x25 terminal; when standard output is not a
terminal, quevis prints plain lines instead. A complete run ends with one
summary line: records handled, users moved down and back, records left
alone (held by a node, changed by another program), users listed, where
the bulletins went and the time taken (on a terminal, once the
screen is gone).

Exit status:
  0    a complete run; --check: a run could proceed, no setting warned about
  1    an error box; a run refused by --strict or --max-moves; --check: a
       run could not proceed, or a setting is read other than it looks;
       --dry-run: the real run would fail; --undo: nothing set back (no
       such run in the journal, or, without one, no usable backup)
  N    run-time error N (2 to 5, 100 to 158, 207), after "Runtime error"
  8    the user file was replaced or removed during the run
  9    an undo that could set back only part of the run (records of the
       backup with no match in the user file)
  64   a usage error
  70   an internal error
  75   a node held every record due to move, so none moved: try again later
  255  an interrupt (Ctrl-C); SIGTERM and SIGHUP end quevis as that signal
)";
}

}  // namespace quevis
