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

CommandLine Parse(std::vector<std::string> arguments) {
  std::vector<const char*> argv = {"quevis"};
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(ParseCommandLineTest, ArgumentsGiveActionOrError) {
  const struct {
    std::vector<std::string> arguments;
    CommandAction action;
    std::string error;
    std::optional<std::string> configuration_path = std::nullopt;
    bool undo = false;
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
      // No abbreviations, no values, no bundling, no other spelling.
      {{"--dry"}, CommandAction::kUsageError, "unknown option '--dry'"},
      {{"--dry-run=yes"},
       CommandAction::kUsageError,
       "unknown option '--dry-run=yes'"},
      {{"-nh"}, CommandAction::kUsageError, "unknown option '-nh'"},
      {{"--DRY-RUN"}, CommandAction::kUsageError, "unknown option '--DRY-RUN'"},
      {{"-V"}, CommandAction::kUsageError, "unknown option '-V'"},
      {{"--"}, CommandAction::kUsageError, "unknown option '--'"},
      {{"extra"},
       CommandAction::kUsageError,
       "unexpected argument 'extra' (the settings come from QUEVIS.CFG; name "
       "another file with -c FILE)"},
      {{"-"},
       CommandAction::kUsageError,
       "unexpected argument '-' (the settings come from QUEVIS.CFG; name "
       "another file with -c FILE)"},
      {{""},
       CommandAction::kUsageError,
       "unexpected argument '' (the settings come from QUEVIS.CFG; name "
       "another file with -c FILE)"},
      {{"--dry-run", "extra"},
       CommandAction::kUsageError,
       "extra argument 'extra'"},
      {{"-n", "-n"}, CommandAction::kUsageError, "extra argument '-n'"},
      {{"--help", "--version"},
       CommandAction::kUsageError,
       "extra argument '--version'"},
      {{"extra", "--help"},
       CommandAction::kUsageError,
       "unexpected argument 'extra' (the settings come from QUEVIS.CFG; name "
       "another file with -c FILE)"},
      // -c names the configuration; it combines with -n in either order.
      {{"-c", "/etc/bbs.cfg"}, CommandAction::kRun, "", "/etc/bbs.cfg"},
      {{"--config", "rel.cfg"}, CommandAction::kRun, "", "rel.cfg"},
      {{"-n", "-c", "x"}, CommandAction::kPreview, "", "x"},
      {{"--config", "x", "--dry-run"}, CommandAction::kPreview, "", "x"},
      // The next argument is the file, whatever it looks like.
      {{"-c", "-n"}, CommandAction::kRun, "", "-n"},
      {{"-c", " odd name "}, CommandAction::kRun, "", " odd name "},
      {{"-c"}, CommandAction::kUsageError, "option '-c' needs a file name"},
      {{"-n", "--config"},
       CommandAction::kUsageError,
       "option '--config' needs a file name"},
      {{"-c", ""}, CommandAction::kUsageError, "option '-c' needs a file name"},
      {{"-c", "a", "-c", "b"},
       CommandAction::kUsageError,
       "extra argument '-c'"},
      {{"-c", "a", "b"}, CommandAction::kUsageError, "extra argument 'b'"},
      {{"--config=a"},
       CommandAction::kUsageError,
       "unknown option '--config=a'"},
      {{"-n", "--help"}, CommandAction::kUsageError, "extra argument '--help'"},
      {{"-c", "a", "--version"},
       CommandAction::kUsageError,
       "extra argument '--version'"},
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
      {{"-q", "-q"}, CommandAction::kUsageError, "extra argument '-q'"},
      {{"-q", "--quiet"},
       CommandAction::kUsageError,
       "extra argument '--quiet'"},
      {{"--check", "--check"},
       CommandAction::kUsageError,
       "extra argument '--check'"},
      {{"--check", "-n"},
       CommandAction::kUsageError,
       "--check and --dry-run do not go together"},
      {{"--dry-run", "--check"},
       CommandAction::kUsageError,
       "--check and --dry-run do not go together"},
      {{"-qn"}, CommandAction::kUsageError, "unknown option '-qn'"},
      {{"--check=yes"},
       CommandAction::kUsageError,
       "unknown option '--check=yes'"},
      {{"-q", "--help"}, CommandAction::kUsageError, "extra argument '--help'"},
      {{"--version", "--check"},
       CommandAction::kUsageError,
       "extra argument '--check'"},
      {{"--undo"}, CommandAction::kRun, "", std::nullopt, true},
      {{"--undo", "-n"}, CommandAction::kPreview, "", std::nullopt, true},
      {{"--dry-run", "--undo"},
       CommandAction::kPreview,
       "",
       std::nullopt,
       true},
      {{"--undo", "--undo"},
       CommandAction::kUsageError,
       "extra argument '--undo'"},
      {{"--undo", "-n", "--dry-run"},
       CommandAction::kUsageError,
       "extra argument '--dry-run'"},
      {{"--undo", "--help"},
       CommandAction::kUsageError,
       "extra argument '--help'"},
      {{"--version", "--undo"},
       CommandAction::kUsageError,
       "extra argument '--undo'"},
      {{"--undo", "USERS"},
       CommandAction::kUsageError,
       "extra argument 'USERS'"},
      {{"--undo", "-x"}, CommandAction::kUsageError, "unknown option '-x'"},
      {{"--undo=yes"},
       CommandAction::kUsageError,
       "unknown option '--undo=yes'"},
      // --undo combines with -n and -c in any order.
      {{"--undo", "-n", "-c", "FILE"},
       CommandAction::kPreview,
       "",
       "FILE",
       true},
      {{"-c", "FILE", "--undo"}, CommandAction::kRun, "", "FILE", true},
      // --check takes no --undo; -q combines with --undo.
      {{"--check", "--undo"},
       CommandAction::kUsageError,
       "--check and --undo do not go together"},
      {{"--undo", "--check"},
       CommandAction::kUsageError,
       "--check and --undo do not go together"},
      {{"--undo", "-q", "-n"},
       CommandAction::kPreview,
       "",
       std::nullopt,
       true,
       true},
      // An argument never reaches the terminal with its control bytes.
      {{"-\x1b[2J\x7f"},
       CommandAction::kUsageError,
       "unknown option '-\\x1B[2J\\x7F'"},
      {{"--dry-run", "\n"},
       CommandAction::kUsageError,
       "extra argument '\\x0A'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.arguments).user, std::nullopt);
    std::string shown;
    for (const std::string& argument : c.arguments)
      shown += " [" + argument + "]";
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

// -u NAME names the account a root run works as; it combines with every
// action that reads the configuration.
TEST(ParseCommandLineTest, UserNamesTheAccount) {
  const struct {
    std::vector<std::string> arguments;
    CommandAction action;
    std::optional<std::string> user;
    std::string error;
  } cases[] = {
      {{"-u", "bbs"}, CommandAction::kRun, "bbs", ""},
      {{"--user", "root", "-n"}, CommandAction::kPreview, "root", ""},
      {{"--check", "-u", "-c"}, CommandAction::kCheck, "-c", ""},
      {{"--undo", "--user", "bbs"}, CommandAction::kRun, "bbs", ""},
      {{"-u"},
       CommandAction::kUsageError,
       std::nullopt,
       "option '-u' needs an account name"},
      {{"--user", ""},
       CommandAction::kUsageError,
       std::nullopt,
       "option '--user' needs an account name"},
      {{"-u", "a", "-u", "b"},
       CommandAction::kUsageError,
       std::nullopt,
       "extra argument '-u'"},
  };
  for (const auto& c : cases) {
    const CommandLine result = Parse(c.arguments);
    EXPECT_EQ(result.action, c.action) << c.arguments[0];
    EXPECT_EQ(result.error, c.error);
    if (c.action != CommandAction::kUsageError) {
      EXPECT_EQ(result.user, c.user);
    }
  }
}

TEST(ParseCommandLineTest, NoArgumentVectorAtAllRuns) {
  const char* argv[] = {nullptr};
  EXPECT_EQ(ParseCommandLine(0, argv).action, CommandAction::kRun);
}

TEST(UsageErrorTextTest, NamesTheErrorThenTheSynopsis) {
  EXPECT_EQ(UsageErrorText(Parse({"-x"})),
            "quevis: unknown option '-x'\n"
            "usage: quevis [--undo] [-n | --check] [-q] [-c FILE] [-u NAME] | "
            "-h | --version\n"
            "Try 'quevis --help' for more information.\n");
}

TEST(VersionTextTest, IsTheProgramNameAndADottedVersion) {
  EXPECT_TRUE(std::regex_match(VersionText(),
                               std::regex("quevis [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << VersionText();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(HelpTextTest, FitsAnEightyColumnTerminal) {
  const std::string help = HelpText();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  for (const std::string& line : Lines(help)) {
    EXPECT_LT(line.size(), 80u) << line;
    EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
  }
}

TEST(HelpTextTest, CoversTheConfigurationFilesAndExitStatuses) {
  const std::string help = HelpText();
  for (const char* needed :
       {"QUEVIS.CFG", "PATH", "NONE", "\"G\"", ".BAK", "$", "80x25",
        "standard output", "0 after a complete run", "1 after an error box",
        "2 after a usage", "N after run-time error N", "255 after an interrupt",
        "9 after\nan undo"}) {
    EXPECT_NE(help.find(needed), std::string::npos) << needed;
  }
  for (const char* line_number :
       {"  1  ", "  2  ", "  3  ", "  4  ", "  5  "}) {
    EXPECT_NE(help.find(line_number), std::string::npos) << line_number;
  }
}

// Every option the help and the synopsis show is one the parser takes, and
// every option the parser takes is shown.
TEST(HelpTextTest, ShowsExactlyTheOptionsTheParserTakes) {
  const std::string texts[] = {HelpText(), UsageText()};
  const std::regex option("(^|[ \\[,|])(--?[a-z][-a-z]*)");
  std::vector<std::string> shown;
  for (const std::string& text : texts) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
      shown.push_back((*it)[2]);
    }
  }
  for (const std::string& word : shown) {
    const bool takes_file =
        word == "-c" || word == "--config" || word == "-u" || word == "--user";
    EXPECT_NE(Parse(takes_file ? std::vector<std::string>{word, "FILE"}
                               : std::vector<std::string>{word})
                  .action,
              CommandAction::kUsageError)
        << word;
  }
  for (const char* accepted :
       {"-n", "--dry-run", "--undo", "--check", "-q", "--quiet", "-c",
        "--config", "-u", "--user", "-h", "--help", "--version"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), accepted), shown.end())
        << accepted;
  }
}

}  // namespace
}  // namespace quevis
