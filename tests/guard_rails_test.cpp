// The guard rails of a night run, through the real binary without a
// terminal: --check's status for a QUEVIS.CFG read other than it looks,
// --strict ending such a run before anything is written, --max-moves
// refusing a run that would move too many users, and the exit status of
// each way a run fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

using test::FolderImage;
using test::ReadFileBytes;
using test::ReadFolder;
using test::RunProgram;
using test::RunResult;
using test::WriteFileBytes;

class GuardRailsTest : public ::testing::Test {
 protected:
  test::BbsFolder bbs_{"quevis-guard"};
  const std::string folder_ = bbs_.path();

  std::string Path(const std::string& name) const { return bbs_.Path(name); }
  // Ten users: at 30 with a high ratio (moves down), at 29 below the
  // threshold (moves back), and at 30 without downloads (stays), so that
  // with threshold 100, ratio 10 and levels 20 30 exactly 6 of 10 move.
  void WriteBoard(const std::string& configuration) {
    WriteFileBytes(Path("QUEVIS.CFG"), configuration);
    unlink(Path("USERS.quevis-journal").c_str());  // a new board's
    std::vector<UserSpec> users;
    for (int i = 0; i < 3; ++i) users.push_back({"DOWN", 30, 1000, 10});
    for (int i = 0; i < 3; ++i) users.push_back({"BACK", 29, 0, 5});
    for (int i = 0; i < 4; ++i) users.push_back({"STAY", 30, 0, 1});
    const std::vector<uint8_t> image = BuildUserFileImage(users);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  }
  RunResult Run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) {
    return bbs_.Quevis(arguments, environment);
  }
};

std::string LastLine(const std::string& text) {
  if (text.empty()) return "";
  const size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

const char kClean[] = "USERS\r\nBLT3\r\n100\r\n10\r\n20 30\r\n";

// Each typo a sysop makes, and a clean file: --check passes only the clean
// one and names the lines; --strict writes nothing for a typo; a plain run
// goes on as it always has, with the warning.
TEST_F(GuardRailsTest, TyposFailTheCheckAndStopAStrictRun) {
  const struct {
    const char* what;
    std::string configuration;
    std::string check_last_line;
  } cases[] = {
      {"a clean file", kClean, "a run could proceed\n"},
      {"a threshold ending in a blank",
       "USERS\r\nBLT3\r\n500 \r\n10\r\n20 30\r\n", "on line 3"},
      {"a threshold with a comma", "USERS\r\nBLT3\r\n1,000\r\n10\r\n20 30\r\n",
       "on line 3"},
      {"a threshold with a no-break space",
       "USERS\r\nBLT3\r\n500\xC2\xA0\r\n10\r\n20 30\r\n", "on line 3"},
      {"levels run together", "USERS\r\nBLT3\r\n100\r\n10\r\n20,30\r\n",
       "on line 5"},
      {"no line 5", "USERS\r\nBLT3\r\n100\r\n10\r\n",
       "as a whole and on line 5"},
      {"levels next to each other", "USERS\r\nBLT3\r\n100\r\n10\r\n30 31\r\n",
       "on line 5"},
      {"a negative threshold", "USERS\r\nBLT3\r\n-500\r\n10\r\n20 30\r\n",
       "on line 3"},
      {"a negative ratio", "USERS\r\nBLT3\r\n100\r\n-10\r\n20 30\r\n",
       "on line 4"},
      {"a level line cut at 255 characters",
       "USERS\r\nBLT3\r\n100\r\n10\r\n20" + std::string(252, ' ') + "30\r\n",
       "on line 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool clean = c.configuration == kClean;
    WriteBoard(c.configuration);
    unlink(Path("USERS.BAK").c_str());
    unlink(Path("BLT3").c_str());
    unlink(Path("BLT3G").c_str());
    const FolderImage before = ReadFolder(folder_);

    const RunResult check = Run({"--check"});
    EXPECT_EQ(check.exit_status(), clean ? 0 : 1) << check.Describe();
    const std::string last = LastLine(check.out);
    if (clean) {
      EXPECT_EQ(last, c.check_last_line);
    } else {
      EXPECT_TRUE(
          last.starts_with("a run could proceed, but QUEVIS.CFG reads "
                           "other than it looks "))
          << last;
      EXPECT_NE(last.find(c.check_last_line), std::string::npos) << last;
    }
    EXPECT_EQ(ReadFolder(folder_), before);

    const RunResult strict = Run({"--strict"});
    if (clean) {
      EXPECT_EQ(strict.exit_status(), 0) << strict.Describe();
      EXPECT_NE(ReadFolder(folder_), before);
      WriteBoard(c.configuration);
    } else {
      EXPECT_EQ(strict.exit_status(), 1) << strict.Describe();
      EXPECT_EQ(ReadFolder(folder_), before) << "nothing written";
      EXPECT_NE(strict.err.find("quevis: warning: QUEVIS.CFG"),
                std::string::npos)
          << strict.err;
      EXPECT_TRUE(strict.err.ends_with(
          "; nothing was written; mend the line named, then try it with "
          "quevis --check)\n"))
          << strict.err;
      EXPECT_NE(strict.err.find("quevis: QUEVIS.CFG draws a warning! "
                                "(--strict: the "),
                std::string::npos)
          << strict.err;
    }

    const RunResult plain = Run({});
    EXPECT_EQ(plain.exit_status(), 0) << plain.Describe();
    EXPECT_EQ(plain.err.find("warning") == std::string::npos, clean)
        << plain.err;
    EXPECT_TRUE(test::Exists(Path("USERS.BAK")));
  }
}

// Line 2 of 264 characters whose first 255 name an unrelated file beside
// the board's (RATIO, through "./" 125 times): no job goes on, --check
// says why and exits 1, and every file stays as it was.
TEST_F(GuardRailsTest, APathLineLongerThanALineKeepsRefusesEveryJob) {
  std::string dots;
  for (int i = 0; i < 125; ++i) dots += "./";
  const std::string line_2 = dots + "RATIO.BULLETIN";
  ASSERT_EQ(line_2.size(), 264u);
  WriteBoard("USERS\r\n" + line_2 + "\r\n100\r\n10\r\n20 30\r\n");
  WriteFileBytes(Path("RATIO"), "the sysop's own notes\n");
  WriteFileBytes(Path("USERS.BAK"), "an older backup\n");
  const FolderImage before = ReadFolder(folder_);
  const std::string refusal =
      "line 2 holds 264 characters, more than the 255 a line keeps; its "
      "first 255 end in \"/./././././././RATIO\" and would name a file "
      "other than the line does; nothing was written";
  const std::vector<std::string> jobs[] = {
      {}, {"--strict"}, {"-n"}, {"--undo"}, {"--history"}, {"--check"}};
  for (const std::vector<std::string>& job : jobs) {
    SCOPED_TRACE(job.empty() ? "a plain run" : job[0]);
    const RunResult result = Run(job);
    EXPECT_EQ(result.exit_status(), 1) << result.Describe();
    const std::string& said =
        !job.empty() && job[0] == "--check" ? result.out : result.err;
    EXPECT_NE(said.find("QUEVIS.CFG path too long!"), std::string::npos)
        << result.Describe();
    EXPECT_NE(said.find(refusal), std::string::npos) << result.Describe();
    EXPECT_EQ(ReadFolder(folder_), before);
  }
  EXPECT_EQ(LastLine(Run({"--check"}).out),
            "a run could not proceed: 1 problem\n");
}

// The limit on both sides: at the limit the run goes on, one above it the
// user file stays byte for byte, the run says how many would have moved,
// and the status is 1. Six of the ten users move.
TEST_F(GuardRailsTest, MaxMovesRefusesARunThatWouldMoveMore) {
  const struct {
    std::string limit;
    bool refused;
    std::string said;
  } cases[] = {
      {"6", false, ""},
      {"5", true,
       "6 users would move, more than --max-moves 5 allows, at most 5 of the "
       "10 records; none was moved"},
      {"60%", false, ""},
      {"59%", true,
       "6 users would move, more than --max-moves 59% allows, at most 5 of "
       "the 10 records; none was moved"},
      {"0", true, "at most 0 of the 10 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    WriteBoard(kClean);
    unlink(Path("BLT3").c_str());
    unlink(Path("BLT3G").c_str());
    WriteFileBytes(Path("USERS.BAK"), "last night's backup");
    const std::string users = ReadFileBytes(Path("USERS"));
    const RunResult run = Run({"--max-moves", c.limit});
    EXPECT_EQ(run.exit_status(), c.refused ? 1 : 0) << run.Describe();
    if (c.refused) {
      EXPECT_EQ(ReadFileBytes(Path("USERS")), users) << "byte for byte";
      EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), "last night's backup");
      EXPECT_EQ(test::NamesOf(ReadFolder(folder_)),
                "QUEVIS.CFG USERS USERS.BAK USERS.quevis-journal")
          << "no bulletin, no temporary";
      EXPECT_TRUE(run.err.starts_with("quevis: Too many users would move! ("))
          << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find(" -> "), std::string::npos) << run.out;
    } else {
      EXPECT_NE(ReadFileBytes(Path("USERS")), users);
      EXPECT_NE(run.out.find("3 moved down, 3 moved back"), std::string::npos)
          << run.out;
    }
    // A dry run with the same limit lists the moves and says whether the
    // real run would stop.
    WriteBoard(kClean);
    const RunResult preview = Run({"-n", "--max-moves=" + c.limit});
    EXPECT_EQ(preview.exit_status(), c.refused ? 1 : 0) << preview.Describe();
    EXPECT_NE(preview.out.find("record 1 DOWN: 30 -> 29"), std::string::npos);
    EXPECT_EQ(preview.err.find("a run would fail: 6 users would move") !=
                  std::string::npos,
              c.refused)
        << preview.err;
    EXPECT_EQ(ReadFileBytes(Path("USERS")), users);
  }
}

// A wrapper tells each way a run ends by its status alone.
TEST_F(GuardRailsTest, EachFailureKindHasItsOwnStatus) {
  const struct {
    const char* what;
    std::string configuration;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"a complete run", kClean, {}, 0},
      {"a usage error", kClean, {"--frobnicate"}, 64},
      {"a usage error of getopt's", kClean, {"-c"}, 64},
      {"an error box: no user file",
       "NOUSERS\r\nBLT3\r\n100\r\n10\r\n20\r\n",
       {},
       1},
      {"a bulletin folder missing: run-time error 2",
       "USERS\r\nabsent/BLT3\r\n100\r\n10\r\n20 30\r\n",
       {},
       2},
      {"a threshold out of range: run-time error 207",
       "USERS\r\nBLT3\r\n1e10\r\n10\r\n20 30\r\n",
       {},
       207},
      {"refused by --strict",
       "USERS\r\nBLT3\r\n500 \r\n10\r\n20 30\r\n",
       {"--strict"},
       1},
      {"refused by --max-moves", kClean, {"--max-moves", "1"}, 1},
      {"an undo without a backup", kClean, {"--undo"}, 1},
      {"a dry run the real run would fail", kClean, {"-n", "--max-moves=1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBoard(c.configuration);
    unlink(Path("USERS.BAK").c_str());
    const RunResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status(), c.status) << result.Describe();
    if (c.status == 64) {
      // The program's own line, the six-line usage and the pointer to
      // --help; none of getopt's messages.
      EXPECT_TRUE(result.err.starts_with("quevis: ")) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 8)
          << result.err;
      EXPECT_EQ(result.err.find(QUEVIS_BINARY), std::string::npos)
          << result.err;
    }
  }
}

// A no-break space typed into QUEVIS.CFG shows as the same plain ASCII in
// every locale: in the warning, on --check's lines and in a quoted path.
TEST_F(GuardRailsTest, ANoBreakSpaceShowsAsHexInEveryLocale) {
  WriteBoard("USERS\r\nBLT3\xC2\xA0\r\n500\xC2\xA0\r\n10\r\n20 30\r\n");
  const std::string warnings =
      "quevis: warning: QUEVIS.CFG line 3: \"500\\xC2\\xA0\" is not a number "
      "(it holds a byte outside ASCII, such as a no-break space); read as "
      "threshold 0\n";
  std::string seen_err;
  std::string seen_check;
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const RunResult run = Run({"-n"}, {locale});
    EXPECT_NE(run.err.find(warnings), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("bulletins would go to \"BLT3\\xC2\\xA0\" and "
                           "\"BLT3\\xC2\\xA0G\""),
              std::string::npos)
        << run.out;
    const RunResult check = Run({"--check"}, {locale});
    EXPECT_NE(check.out.find("  line 2, bulletins: \"BLT3\\xC2\\xA0\" and "
                             "\"BLT3\\xC2\\xA0G\"\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("    warning: \"500\\xC2\\xA0\" is not a number"),
              std::string::npos)
        << check.out;
    for (const std::string* text : {&run.out, &run.err, &check.out}) {
      for (char byte : *text) {
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_TRUE(value == '\n' || value == '\r' ||
                    (value >= 0x20 && value < 0x7F))
            << "byte " << int{value};
      }
    }
    if (seen_err.empty()) {
      seen_err = run.err;
      seen_check = check.out;
    } else {
      EXPECT_EQ(run.err, seen_err) << "the same bytes in both locales";
      EXPECT_EQ(check.out, seen_check);
    }
  }
}

// The shipped unit and cron.d example run with both guard rails, as the
// program reads their command lines once systemd or cron has undone its
// escape of "%".
TEST(ShippedCommandLinesTest, UseStrictAndATenthAsTheLimit) {
  const std::string source = QUEVIS_SOURCE_DIR;
  const struct {
    std::string file;
    std::string starts;  // the text before the program's path
    std::string escaped_percent;
  } shipped[] = {
      {"/packaging/quevis.service", "ExecStart=", "%%"},
      {"/packaging/quevis.cron", "30 3 * * * bbs cd /srv/bbs && ", "\\%"},
  };
  for (const auto& s : shipped) {
    SCOPED_TRACE(s.file);
    std::istringstream lines(ReadFileBytes(source + s.file));
    std::string command;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(s.starts) && line.size() > s.starts.size()) {
        command = line.substr(s.starts.size());
      }
    }
    ASSERT_FALSE(command.empty());
    for (size_t at;
         (at = command.find(s.escaped_percent)) != std::string::npos;) {
      command.replace(at, s.escaped_percent.size(), "%");
    }
    std::vector<std::string> words;
    std::istringstream split(command);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    const CommandLine parsed =
        ParseCommandLine(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(parsed.action, CommandAction::kRun) << parsed.error;
    EXPECT_TRUE(parsed.strict);
    EXPECT_TRUE(parsed.moves);
    ASSERT_TRUE(parsed.max_moves.has_value()) << command;
    EXPECT_EQ(parsed.max_moves->count, 10);
    EXPECT_TRUE(parsed.max_moves->percent);
    EXPECT_EQ(parsed.configuration_path, "/srv/bbs/QUEVIS.CFG");
  }
}

}  // namespace
}  // namespace quevis
