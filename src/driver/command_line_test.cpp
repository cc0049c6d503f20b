/*
 * Feeds argument lists to the command-line parser and compares the decisions and texts it returns
 * with expected ones. Parse turns a list of strings into the argv that a program's main would
 * receive, so a test row states just the arguments after the program's name. The results are then
 * checked by a large table of actions and error texts, and by shorter tests for repeated -q,
 * option values and repeated calls. The last tests tie the printed texts to the parser: options
 * found in the help and synopsis are parsed again, so adding or renaming an option touches both
 * sides.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quevis {
namespace {

// Builds an argument vector shaped like main's and parses it. The pointers in argv point into the
// strings of arguments, which is taken by value and so lives until the call has returned. The
// result can outlive them because CommandLine holds strings and numbers, no pointers into argv.
CommandLine Parse(std::vector<std::string> arguments) {
  std::vector<const char*> argv = {"quevis"};
  // The loop variable has to be a reference: c_str() of a copy would dangle as soon as its
  // iteration ended.
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  // main's argv ends in a null pointer at argv[argc], and code written for it, getopt included,
  // may expect one here too.
  argv.push_back(nullptr);
  // The closing null is in the vector but is not counted: {"-c", "x"} makes four entries,
  // "quevis", "-c", "x" and null, and argc is 3.
  return ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

// Checks one row per argument list, in the order arguments, action, error, configuration path,
// undo, quiet. Rows for options without a column here, such as --strict or -u, prove just that the
// combination is accepted or refused; the values those options store are checked in tests further
// down.
TEST(ParseCommandLineTest, ArgumentsGiveActionOrError) {
  // The ending shared by the errors about an unexpected argument. It is a std::string rather than
  // a literal so that the rows can append it to a literal with +.
  const std::string settings_hint =
      " (the settings come from QUEVIS.CFG; name another file with -c FILE)";
  // Rows may stop early, as the last three fields have defaults. The fields are filled by
  // position, so a row that sets undo but no path has to spell out std::nullopt first, and a new
  // field belongs at the end unless the rows are changed with it.
  const struct {
    // The arguments without the program's name, which Parse adds. An empty list stands for a call
    // with no arguments, while a list holding "" passes one empty argument, which is a usage
    // error.
    std::vector<std::string> arguments;
    // --undo has no action of its own: its rows expect kRun, or kPreview together with -n, and set
    // the undo field as well.
    CommandAction action;
    // The exact text, empty for accepted rows. A repeated option is named in the spelling that
    // repeated it, so "-n --dry-run" blames '--dry-run', whereas a shortened one appears in full
    // in a conflict: "--undo --max 5" speaks of --max-moves. An unknown short option is one byte,
    // so of "-\x1b[2J\x7f" just \x1B is shown, but the same bytes after "--" are shown to the end.
    std::string error;
    // Compared for usage errors too. The row "-c a b" leaves this empty, so a path read before the
    // error must not show up in the result.
    std::optional<std::string> configuration_path = std::nullopt;
    // Compared for accepted rows alone, so a usage error may carry either value.
    bool undo = false;
    // Compared for usage errors too: "-q --help" expects false although -q came first.
    bool quiet = false;
  } cases[] = {
      {{}, CommandAction::kRun, ""},
      {{"-n"}, CommandAction::kPreview, ""},
      {{"--dry-run"}, CommandAction::kPreview, ""},
      {{"--help"}, CommandAction::kHelp, ""},
      {{"-h"}, CommandAction::kHelp, ""},
      {{"--version"}, CommandAction::kVersion, ""},
      {{"-x"}, CommandAction::kUsageError, "unknown option '-x'"},
      {{"--bogus"}, CommandAction::kUsageError, "unknown option '--bogus'"},
      {{"--bogus=1"}, CommandAction::kUsageError, "unknown option '--bogus'"},
      // A long option may be shortened to any start that names it alone.
      {{"--dry"}, CommandAction::kPreview, ""},
      {{"--d"}, CommandAction::kPreview, ""},
      {{"--che", "--q"}, CommandAction::kCheck, "", std::nullopt, false, true},
      {{"--un"}, CommandAction::kRun, "", std::nullopt, true},
      {{"--conf", "x"}, CommandAction::kRun, "", "x"},
      {{"--ver"}, CommandAction::kVersion, ""},
      {{"--u"},
       CommandAction::kUsageError,
       "ambiguous option '--u' (could be --undo or --user)"},
      {{"--u=x"},
       CommandAction::kUsageError,
       "ambiguous option '--u' (could be --undo or --user)"},
      {{"--dry-run=yes"},
       CommandAction::kUsageError,
       "option '--dry-run' takes no value"},
      {{"--check=yes"},
       CommandAction::kUsageError,
       "option '--check' takes no value"},
      {{"--undo=yes"},
       CommandAction::kUsageError,
       "option '--undo' takes no value"},
      {{"--DRY-RUN"}, CommandAction::kUsageError, "unknown option '--DRY-RUN'"},
      {{"-V"}, CommandAction::kUsageError, "unknown option '-V'"},
      // Short options bundle; an unknown one in a bundle is named alone.
      {{"-qn"}, CommandAction::kPreview, "", std::nullopt, false, true},
      {{"-nq"}, CommandAction::kPreview, "", std::nullopt, false, true},
      {{"-qnx"}, CommandAction::kUsageError, "unknown option '-x'"},
      {{"-nh"}, CommandAction::kUsageError, "--help takes no other option"},
      {{"-qcFILE"}, CommandAction::kRun, "", "FILE", false, true},
      {{"-qc", "FILE"}, CommandAction::kRun, "", "FILE", false, true},
      // "--" ends the options: alone it is nothing, after it all is an
      // argument.
      {{"--"}, CommandAction::kRun, ""},
      {{"-n", "--"}, CommandAction::kPreview, ""},
      {{"--", "-n"},
       CommandAction::kUsageError,
       "unexpected argument '-n'" + settings_hint},
      {{"extra"},
       CommandAction::kUsageError,
       "unexpected argument 'extra'" + settings_hint},
      {{"-"},
       CommandAction::kUsageError,
       "unexpected argument '-'" + settings_hint},
      {{""},
       CommandAction::kUsageError,
       "unexpected argument ''" + settings_hint},
      {{"--dry-run", "extra"},
       CommandAction::kUsageError,
       "unexpected argument 'extra'" + settings_hint},
      {{"extra", "--help"},
       CommandAction::kUsageError,
       "unexpected argument 'extra'" + settings_hint},
      {{"-n", "-n"}, CommandAction::kUsageError, "option '-n' given twice"},
      {{"-n", "--dry-run"},
       CommandAction::kUsageError,
       "option '--dry-run' given twice"},
      {{"--help", "--version"},
       CommandAction::kUsageError,
       "--help takes no other option"},
      {{"--version", "-q"},
       CommandAction::kUsageError,
       "--version takes no other option"},
      // -c names the configuration, in every spelling getopt takes.
      {{"-c", "/etc/bbs.cfg"}, CommandAction::kRun, "", "/etc/bbs.cfg"},
      {{"--config", "rel.cfg"}, CommandAction::kRun, "", "rel.cfg"},
      {{"--config=rel.cfg"}, CommandAction::kRun, "", "rel.cfg"},
      {{"--config=a=b"}, CommandAction::kRun, "", "a=b"},
      {{"-n", "-c", "x"}, CommandAction::kPreview, "", "x"},
      {{"--config", "x", "--dry-run"}, CommandAction::kPreview, "", "x"},
      // The next argument is the file, whatever it looks like.
      {{"-c", "-n"}, CommandAction::kRun, "", "-n"},
      {{"-c", "--"}, CommandAction::kRun, "", "--"},
      {{"-c", " odd name "}, CommandAction::kRun, "", " odd name "},
      {{"-c"}, CommandAction::kUsageError, "option '-c' needs a file name"},
      {{"-n", "--config"},
       CommandAction::kUsageError,
       "option '--config' needs a file name"},
      {{"-c", ""}, CommandAction::kUsageError, "option '-c' needs a file name"},
      {{"--config="},
       CommandAction::kUsageError,
       "option '--config' needs a file name"},
      {{"-c", "a", "-c", "b"},
       CommandAction::kUsageError,
       "option '-c' given twice"},
      {{"-c", "a", "b"},
       CommandAction::kUsageError,
       "unexpected argument 'b'" + settings_hint},
      {{"-n", "--help"},
       CommandAction::kUsageError,
       "--help takes no other option"},
      {{"-c", "a", "--version"},
       CommandAction::kUsageError,
       "--version takes no other option"},
      // --check and -q combine with -c and each other in any order; -q
      // with -n too, but --check runs no pass for -n to hold back.
      {{"--check"}, CommandAction::kCheck, ""},
      {{"--check", "-c", "x"}, CommandAction::kCheck, "", "x"},
      {{"-c", "x", "--check"}, CommandAction::kCheck, "", "x"},
      {{"-q"}, CommandAction::kRun, "", std::nullopt, false, true},
      {{"--quiet"}, CommandAction::kRun, "", std::nullopt, false, true},
      {{"-q", "-n"}, CommandAction::kPreview, "", std::nullopt, false, true},
      {{"-c", "x", "--dry-run", "--quiet"},
       CommandAction::kPreview,
       "",
       "x",
       false,
       true},
      {{"--check", "-q"}, CommandAction::kCheck, "", std::nullopt, false, true},
      {{"-q", "-c", "x", "--check"},
       CommandAction::kCheck,
       "",
       "x",
       false,
       true},
      {{"-q", "-q", "--quiet"},
       CommandAction::kUsageError,
       "option '--quiet' given more than twice"},
      {{"-qqq"},
       CommandAction::kUsageError,
       "option '-q' given more than twice"},
      {{"--check", "--check"},
       CommandAction::kUsageError,
       "option '--check' given twice"},
      {{"--check", "-n"},
       CommandAction::kUsageError,
       "--check and --dry-run do not go together"},
      {{"--dry-run", "--check"},
       CommandAction::kUsageError,
       "--check and --dry-run do not go together"},
      {{"-q", "--help"},
       CommandAction::kUsageError,
       "--help takes no other option"},
      {{"--undo"}, CommandAction::kRun, "", std::nullopt, true},
      {{"--undo", "-n"}, CommandAction::kPreview, "", std::nullopt, true},
      {{"--dry-run", "--undo"},
       CommandAction::kPreview,
       "",
       std::nullopt,
       true},
      {{"--undo", "--undo"},
       CommandAction::kUsageError,
       "option '--undo' given twice"},
      {{"--undo", "3", "USERS"},
       CommandAction::kUsageError,
       "unexpected argument 'USERS'" + settings_hint},
      {{"--history", "JOHN DOE", "3"},
       CommandAction::kUsageError,
       "unexpected argument '3'" + settings_hint},
      {{"--history", "-n"},
       CommandAction::kUsageError,
       "--history takes no option but -c and -u"},
      {{"--journal-runs", "0"},
       CommandAction::kUsageError,
       "option '--journal-runs' needs a number of runs from 1 to 100000, not "
       "'0'"},
      {{"--undo", "-x"}, CommandAction::kUsageError, "unknown option '-x'"},
      {{"--undo", "-n", "-c", "FILE"},
       CommandAction::kPreview,
       "",
       "FILE",
       true},
      {{"-c", "FILE", "--undo"}, CommandAction::kRun, "", "FILE", true},
      {{"--check", "--undo"},
       CommandAction::kUsageError,
       "--check and --undo do not go together"},
      {{"--undo", "--check"},
       CommandAction::kUsageError,
       "--check and --undo do not go together"},
      {{"--undo", "-qn"},
       CommandAction::kPreview,
       "",
       std::nullopt,
       true,
       true},
      // --strict and --max-moves belong to the pass: a run or a dry run.
      {{"--strict"}, CommandAction::kRun, ""},
      {{"--strict", "-n"}, CommandAction::kPreview, ""},
      {{"--max-moves", "10%"}, CommandAction::kRun, ""},
      {{"--max-moves=25", "-n"}, CommandAction::kPreview, ""},
      {{"--strict", "--check"},
       CommandAction::kUsageError,
       "--strict and --check do not go together"},
      {{"--undo", "--strict"},
       CommandAction::kUsageError,
       "--strict and --undo do not go together"},
      {{"--max-moves", "5", "--check"},
       CommandAction::kUsageError,
       "--max-moves and --check do not go together"},
      {{"--undo", "--max", "5"},
       CommandAction::kUsageError,
       "--max-moves and --undo do not go together"},
      {{"--max-moves"},
       CommandAction::kUsageError,
       "option '--max-moves' needs a number of users or a percentage of the "
       "records, such as 10%"},
      {{"--max-moves", "ten"},
       CommandAction::kUsageError,
       "option '--max-moves' needs a number of users or a percentage of the "
       "records, such as 10%, not 'ten'"},
      {{"--max-moves", "101%"},
       CommandAction::kUsageError,
       "option '--max-moves' needs a number of users or a percentage of the "
       "records, such as 10%, not '101%'"},
      {{"--max-moves=-1"},
       CommandAction::kUsageError,
       "option '--max-moves' needs a number of users or a percentage of the "
       "records, such as 10%, not '-1'"},
      {{"--max-moves=10%%"},
       CommandAction::kUsageError,
       "option '--max-moves' needs a number of users or a percentage of the "
       "records, such as 10%, not '10%%' (systemd writes % as %% and cron as "
       "\\%; the program is given one %)"},
      {{"--=x"}, CommandAction::kUsageError, "unknown option '--=x'"},
      {{"--strict", "--strict"},
       CommandAction::kUsageError,
       "option '--strict' given twice"},
      // -u names an account, with every action.
      {{"-u", "bbs"}, CommandAction::kRun, ""},
      {{"--user=bbs", "--check"}, CommandAction::kCheck, ""},
      {{"-u"}, CommandAction::kUsageError, "option '-u' needs an account name"},
      {{"--user", ""},
       CommandAction::kUsageError,
       "option '--user' needs an account name"},
      {{"-u", "a", "--user", "b"},
       CommandAction::kUsageError,
       "option '--user' given twice"},
      // An argument never reaches the terminal with a byte outside
      // printable ASCII.
      {{"-\x1b[2J\x7f"}, CommandAction::kUsageError, "unknown option '-\\x1B'"},
      {{"--\x1b[2J\x7f"},
       CommandAction::kUsageError,
       "unknown option '--\\x1B[2J\\x7F'"},
      {{"-\xc3"}, CommandAction::kUsageError, "unknown option '-\\xC3'"},
      {{"--dry-run", "\n"},
       CommandAction::kUsageError,
       "unexpected argument '\\x0A'" + settings_hint},
      {{"caf\xc3\xa9's"},
       CommandAction::kUsageError,
       "unexpected argument 'caf\\xC3\\xA9\\'s'" + settings_hint},
  };
  // The checks in the loop are EXPECT, not ASSERT, so one failing row does not hide the ones after
  // it.
  for (const auto& c : cases) {
    // The brackets make blanks and empty arguments visible: {"-c", " odd name "} is shown as "
    // [-c] [ odd name ]" and {""} as " []".
    std::string shown;
    for (const std::string& argument : c.arguments)
      shown += " [" + argument + "]";
    // Adds the row's command line to the failures reported below; the trace ends with the
    // iteration, so it never names an earlier row.
    SCOPED_TRACE("quevis" + shown);
    const CommandLine result = Parse(c.arguments);
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.error, c.error);
    if (c.action != CommandAction::kUsageError) {
      EXPECT_EQ(result.undo, c.undo);
    }
    EXPECT_EQ(result.configuration_path, c.configuration_path);
    EXPECT_EQ(result.quiet, c.quiet);
  }
}

// -q once keeps the summary; twice, in any spelling, a night with nothing
// to say is silent.
TEST(ParseCommandLineTest, QuietTwiceIsSilent) {
  // A row needs at least one argument, because arguments[0] labels its failures. Silence comes on
  // top of quiet: a second -q must set silent and leave quiet true, whether it is bundled with -n,
  // spelled out or separated from other options.
  const struct {
    std::vector<std::string> arguments;
    bool silent;
  } cases[] = {
      {{"-q"}, false},           {{"--quiet"}, false},
      {{"-qq"}, true},           {{"-q", "-q"}, true},
      {{"-q", "--quiet"}, true}, {{"--moves", "-qq", "--strict"}, true},
      {{"-nqq"}, true},
  };
  for (const auto& c : cases) {
    const CommandLine parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.error, "") << c.arguments[0];
    EXPECT_TRUE(parsed.quiet) << c.arguments[0];
    EXPECT_EQ(parsed.silent, c.silent) << c.arguments[0];
  }
}

// Looks at the stored values, which the table above leaves out. The second parse also shows that
// nothing carries over from the first: strict is false again and user is empty.
TEST(ParseCommandLineTest, ValuesOfTheNewOptions) {
  CommandLine parsed = Parse({"--strict", "--max-moves", "10%", "-u", "bbs"});
  EXPECT_TRUE(parsed.strict);
  // Has to be ASSERT: reading through an empty optional on the next lines would be undefined.
  ASSERT_TRUE(parsed.max_moves.has_value());
  EXPECT_EQ(parsed.max_moves->count, 10);
  EXPECT_TRUE(parsed.max_moves->percent);
  EXPECT_EQ(parsed.user, "bbs");
  // Zero is a limit in its own right, "move nobody", and must stay distinct from an absent
  // max_moves, which sets no limit.
  parsed = Parse({"--max-moves=0"});
  ASSERT_TRUE(parsed.max_moves.has_value());
  EXPECT_EQ(parsed.max_moves->count, 0);
  EXPECT_FALSE(parsed.max_moves->percent);
  EXPECT_FALSE(parsed.strict);
  EXPECT_EQ(parsed.user, std::nullopt);
}

// getopt keeps its place between calls; each parse starts afresh and
// leaves the caller's vector as it was.
TEST(ParseCommandLineTest, ParsesAfreshEachTimeAndKeepsTheVector) {
  // Called without the Parse helper so that the array can be inspected afterwards. The stray
  // argument stands before an option on purpose: GNU getopt moves such arguments behind the
  // options in the vector it is given, which would swap argv[1] and argv[2].
  const char* argv[] = {"quevis", "extra", "-q", nullptr};
  EXPECT_EQ(ParseCommandLine(3, argv).action, CommandAction::kUsageError);
  EXPECT_STREQ(argv[1], "extra");
  EXPECT_STREQ(argv[2], "-q");
  // Fails because -c has no file after it, so getopt's state is left at the end of a vector that
  // no longer exists. The two parses that follow must start from the first argument again, and
  // "-qn" must be read from its first letter.
  EXPECT_EQ(Parse({"-q", "-c"}).action, CommandAction::kUsageError);
  EXPECT_EQ(Parse({"-qn"}).action, CommandAction::kPreview);
  EXPECT_EQ(Parse({"-n"}).action, CommandAction::kPreview);
}

// A plain count ignores the number of records: 25 stays 25 with 3000 of them. A percentage depends
// on it: 10% of 3000 is 300.
TEST(MovesAllowedTest, ACountOrAPercentageOfTheRecordsRoundedDown) {
  EXPECT_EQ(MovesAllowed({25, false}, 3000), 25);
  EXPECT_EQ(MovesAllowed({10, true}, 3000), 300);
  // 39 * 10 / 100 is 3.9, so 3 moves are allowed; rounding up would let a run exceed the
  // percentage asked for.
  EXPECT_EQ(MovesAllowed({10, true}, 39), 3);
  EXPECT_EQ(MovesAllowed({100, true}, 7), 7);
  EXPECT_EQ(MovesAllowed({0, true}, 7), 0);
  EXPECT_EQ(MoveLimitText({10, true}), "10%");
  EXPECT_EQ(MoveLimitText({25, false}), "25");
}

TEST(ParseCommandLineTest, NoArgumentVectorAtAllRuns) {
  // A program can be started with argc 0 and no name at all. argv[0] is null here, so a parser
  // that read it as a string or began counting at 1 without a check would fail.
  const char* argv[] = {nullptr};
  EXPECT_EQ(ParseCommandLine(0, argv).action, CommandAction::kRun);
}

// Compares the whole text, spacing and line breaks included, so a change to the synopsis has to be
// repeated here. The error comes from a real parse of "-x", which also covers the "quevis: "
// prefix being added by UsageErrorText and not by the parser.
TEST(UsageErrorTextTest, NamesTheErrorThenTheSynopsis) {
  EXPECT_EQ(
      UsageErrorText(Parse({"-x"})),
      "quevis: unknown option '-x'\n"
      "usage: quevis [-n] [-q|-qq] [--moves] [--strict] "
      "[--max-moves N|P%]\n"
      "              [--journal-runs N] [-c FILE] [-u NAME]\n"
      "       quevis --undo [-n] [-q] [--moves] [-c FILE] [-u NAME] [RUN]\n"
      "       quevis --check [-q] [-c FILE] [-u NAME]\n"
      "       quevis --history [-c FILE] [-u NAME] [NAME | RECORD]\n"
      "       quevis --help | --version\n"
      "Try 'quevis --help' for more information.\n");
}

TEST(VersionTextTest, IsTheProgramNameAndADottedVersion) {
  // regex_match has to cover the entire string, so extra text or a missing final newline fails.
  // The digits are left open: "quevis 1.0.0\n" passes, and so does any later version of three
  // numbers.
  EXPECT_TRUE(std::regex_match(VersionText(),
                               std::regex("quevis [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << VersionText();
}

// Splits text at "\n" and drops the newlines. Empty lines in between are kept, and a final newline
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(HelpTextTest, FitsAnEightyColumnTerminal) {
  const std::string help = HelpText();
  // Stops the test on an empty text, since back() on an empty string is undefined.
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  for (const std::string& line : Lines(help)) {
    // size() counts bytes, which equals columns as long as the help stays ASCII; a character of
    // several bytes would count more than once.
    EXPECT_LT(line.size(), 80u) << line;
    // A tab would be wider on the screen than the one byte counted above, and getline leaves a
    // "\r" at the end of a line.
    EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
    // Blank lines are allowed; empty() is tested first because back() needs a character.
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
  }
}

TEST(HelpTextTest, CoversTheConfigurationFilesAndExitStatuses) {
  const std::string help = HelpText();
  // The needles for exit statuses begin with "\n", so they match at the start of a line and fix
  // the indentation and the column of the description as well.
  for (const char* needed :
       {"QUEVIS.CFG", "PATH", "NONE", "\"G\"", ".BAK", "$", "80x25",
        "standard output", "\n  0    a complete run", "\n  1    an error box",
        "\n  N    run-time error N", "\n  8    the user file was replaced",
        "\n  9    an undo", "\n  64   a usage error", "\n  70   an internal",
        "\n  255  an interrupt"}) {
    EXPECT_NE(help.find(needed), std::string::npos) << needed;
  }
  // The spaces on both sides keep a digit from being found inside a longer number, such as the 5
  // in 255.
  for (const char* line_number :
       {"  1  ", "  2  ", "  3  ", "  4  ", "  5  "}) {
    EXPECT_NE(help.find(line_number), std::string::npos) << line_number;
  }
}

// Every option the help and the synopsis show is one the parser takes, and
// every option the parser takes is shown.
TEST(HelpTextTest, ShowsExactlyTheOptionsTheParserTakes) {
  const std::string texts[] = {HelpText(), UsageText()};
  // Group 1 wants a line or word start, "[", "," or "|" before the dashes, so the hyphen inside a
  // word such as "run-time" is no option. From "[-q|-qq]" it picks "-q" and then "-qq". The regex
  // needs a name because sregex_iterator keeps a pointer to it and would be left with a dangling
  // one from a temporary.
  const std::regex option("(^|[ \\[,|])(--?[a-z][-a-z]*)");
  std::vector<std::string> shown;
  for (const std::string& text : texts) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
      // Takes group 2, the option without the character before it, and copies it into a string. An
      // option shown several times is stored and parsed several times, which does no harm.
      shown.push_back((*it)[2]);
    }
  }
  for (const std::string& word : shown) {
    // Options that cannot stand without a value. One added to the help or synopsis must be added
    // here too, or it is parsed bare and reported as a usage error. --undo and --history are left
    // out because their value is optional.
    const bool takes_value =
        word == "-c" || word == "--config" || word == "-u" ||
        word == "--user" || word == "--max-moves" || word == "--journal-runs" ||
        word == "--journal-bytes";
    // "5" suits all the options listed above: it is a valid count of moves, runs or bytes and also
    // passes as a file or account name. --help and --version have actions of their own, so they
    // pass this check as well.
    EXPECT_NE(Parse(takes_value ? std::vector<std::string>{word, "5"}
                                : std::vector<std::string>{word})
                  .action,
              CommandAction::kUsageError)
        << word;
  }
  // The opposite direction, from a fixed list to the texts. Appearing in either the help or the
  // synopsis is enough, as shown holds the options of both.
  for (const char* accepted :
       {"-n", "--dry-run", "--undo", "--check", "-q", "--quiet", "-c",
        "--config", "-u", "--user", "--strict", "--max-moves", "-h", "--help",
        "--version"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), accepted), shown.end())
        << accepted;
  }
}

}  // namespace
}  // namespace quevis
