// The real binary under a pseudo-terminal: the status screen and the error
// boxes cell by cell as a terminal shows them, and the terminal given back
// as it was found on every way out.
//
// quevis leaves the alternate screen before it exits, so the screen's last
// state is read from the snapshot the harness takes just before that switch.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "journal/journal.h"
#include "present/banner_texts.h"
#include "present/error_box.h"
#include "tests/pty_harness.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------
// The harness's snapshot of the alternate screen.

TEST(PtyScreenSnapshotTest, KeepsTheAlternateScreenAsTheChildLastLeftIt) {
  // The second way out is split across two writes, and the test reads the
  // first half before the child writes the second.
  PtyOptions options;
  options.argv = {
      "/bin/sh", "-c",
      "stty -echo; printf "
      "'normal\\033[?1049h\\033[H\\033[34;41mfirst\\033[?1049l';"
      " printf ' between\\033[?1049h\\033[H\\033[93;44msecond\\033[0m"
      "\\033[3;7H\\033[?25l\\033[?10'; read line;"
      " printf '49l after\\033[?25h'"};
  PtySession session(options);
  EXPECT_FALSE(session.LastAlternateScreen().Taken());
  session.Start();
  ASSERT_TRUE(session.WaitForText("second")) << session.ScreenText();

  const PtyScreenSnapshot& first = session.LastAlternateScreen();
  ASSERT_TRUE(first.Taken());
  EXPECT_EQ(first.TrimmedRow(1), "first");
  EXPECT_EQ(first.Cell(1, 1).foreground, 4);
  EXPECT_EQ(first.Cell(1, 1).background, 1);
  EXPECT_TRUE(session.AlternateScreen()) << "the unfinished sequence waits";

  session.Send("\r");
  ASSERT_TRUE(session.WaitForExit());
  const PtyScreenSnapshot& second = session.LastAlternateScreen();
  EXPECT_EQ(second.Columns(), 80);
  EXPECT_EQ(second.Rows(), 25);
  EXPECT_EQ(second.TrimmedRow(1), "second");
  EXPECT_EQ(second.ScreenText(), "second\n" + std::string(24, '\n'));
  EXPECT_EQ(TextModeColor(second.Cell(6, 1).foreground), 14);
  EXPECT_EQ(TextModeColor(second.Cell(6, 1).background), 1);
  EXPECT_EQ(second.Cell(7, 1).background, PtyCell::kDefaultColor);
  EXPECT_EQ(second.Cursor().column, 7);
  EXPECT_EQ(second.Cursor().row, 3);
  EXPECT_FALSE(second.Cursor().visible);

  EXPECT_FALSE(session.AlternateScreen());
  EXPECT_EQ(session.TrimmedRow(1), "normal between after");
  EXPECT_TRUE(session.Cursor().visible);
}

// ---------------------------------------------------------------------------
// What a test expects of the screen.

// The cells a test expects, painted from the screen's layout: glyph and
// text-mode colours. Compared with what the terminal showed, it names the
// first cells that differ.
class ExpectedScreen {
 public:
  struct Cell {
    std::string glyph = " ";
    int foreground = 0;
    int background = 0;
  };

  ExpectedScreen() : cells_(80 * 25) {}

  void Fill(int left, int top, int right, int bottom, std::string_view glyph,
            int foreground, int background) {
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column) {
        At(column, row) = Cell{std::string(glyph), foreground, background};
      }
    }
  }
  // text is UTF-8, one glyph a cell.
  void Write(int column, int row, std::string_view text, int foreground,
             int background) {
    for (const std::string& glyph : Glyphs(text)) {
      At(column++, row) = Cell{glyph, foreground, background};
    }
  }
  // An error box: a double frame around text, all in the box colours.
  void Box(int left, int top, std::string_view text, int foreground,
           int background) {
    const int width = static_cast<int>(Glyphs(text).size());
    const int right = left + width + 1;
    Fill(left, top, right, top + 2, "═", foreground, background);
    for (int row = top; row <= top + 2; ++row) {
      At(left, row).glyph = row == top ? "╔" : row == top + 1 ? "║" : "╚";
      At(right, row).glyph = row == top ? "╗" : row == top + 1 ? "║" : "╝";
    }
    Write(left + 1, top + 1, text, foreground, background);
    const int prompt = static_cast<int>(kErrorBoxKeyPrompt.size());
    if (width >= prompt) {
      Write(left + 1 + (width - prompt) / 2, top + 2, kErrorBoxKeyPrompt,
            foreground, background);
    }
  }
  Cell& At(int column, int row) {
    return cells_[static_cast<size_t>((row - 1) * 80 + column - 1)];
  }

  // "" when every cell matches.
  template <typename Shown>
  std::string Differences(const Shown& shown) const {
    std::string report;
    int count = 0;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const Cell& want =
            cells_[static_cast<size_t>((row - 1) * 80 + column - 1)];
        PtyCell got = shown.Cell(column, row);
        int foreground = TextModeColor(got.foreground);
        int background = TextModeColor(got.background);
        // A blank's foreground does not show.
        bool same = got.text == want.glyph && background == want.background &&
                    (foreground == want.foreground || want.glyph == " ");
        if (same) continue;
        if (++count <= 8) {
          report += "(" + std::to_string(column) + "," + std::to_string(row) +
                    ") want '" + want.glyph + "' " +
                    std::to_string(want.foreground) + " on " +
                    std::to_string(want.background) + ", got '" + got.text +
                    "' " + std::to_string(foreground) + " on " +
                    std::to_string(background) + "\n";
        }
      }
    }
    if (count > 8) report += std::to_string(count) + " cells differ\n";
    return report;
  }

  static std::vector<std::string> Glyphs(std::string_view text) {
    std::vector<std::string> glyphs;
    for (size_t i = 0; i < text.size();) {
      size_t length = 1;
      while (i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
      glyphs.emplace_back(text.substr(i, length));
      i += length;
    }
    return glyphs;
  }

 private:
  std::vector<Cell> cells_;
};

// Text-mode colours.
constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kDarkGrey = 8;
constexpr int kLightCyan = 11;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr int kCounterRows[] = {3, 5, 7, 9, 11};

// The status screen as the first paint leaves it.
ExpectedScreen StatusScreen() {
  ExpectedScreen screen;
  screen.Fill(1, 1, 80, 25, " ", kWhite, kWhite);
  // Panel A and its shadow, then panel B and its shadow.
  screen.Fill(3, 2, 78, 15, " ", kBlue, kBlue);
  screen.Fill(2, 3, 2, 16, "█", kDarkGrey, kBlack);
  screen.Fill(3, 16, 76, 16, "█", kDarkGrey, kBlack);
  screen.Fill(3, 18, 78, 23, " ", kRed, kRed);
  screen.Fill(2, 19, 2, 24, "█", kDarkGrey, kBlack);
  screen.Fill(3, 24, 76, 24, "█", kDarkGrey, kBlack);
  screen.Write(7, 18,
               "Name                       Upload   /   Download    Ratio   "
               "Old    New",
               kYellow, kRed);
  screen.Write(4, 3, "       Number of Records: ", kYellow, kBlue);
  screen.Write(4, 5, "            Stable Users: ", kYellow, kBlue);
  screen.Write(4, 7, "          Unstable Users: ", kYellow, kBlue);
  screen.Write(4, 9, "      Total Stable Users: ", kYellow, kBlue);
  screen.Write(4, 11, "    Total Unstable Users: ", kYellow, kBlue);
  screen.Write(43, 3, "Z U D O Z A Z U   V E D O V U Z E", kWhite, kBlue);
  screen.Write(58, 4, "v1.0", kCyan, kBlue);
  screen.Write(56, 5, "04/16/89", kCyan, kBlue);
  screen.Write(43, 13, kScreenCopyrightNotice, kYellow, kBlue);
  screen.Write(53, 14, std::string(kContactTelephone) + " ", kYellow, kBlue);
  return screen;
}

// The five counters in their rows, after the labels.
void WriteCounters(ExpectedScreen& screen, const std::vector<int>& counters) {
  for (size_t i = 0; i < counters.size(); ++i) {
    screen.Write(30, kCounterRows[i], std::to_string(counters[i]), kWhite,
                 kBlue);
  }
}

std::string LeftJustified(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}
std::string RightJustified(const std::string& text, size_t width) {
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

// A log line: the six report fields with the blanks between them.
std::string LogLine(const std::string& name, const std::string& upload,
                    const std::string& download, const std::string& ratio,
                    const std::string& old_level,
                    const std::string& new_level) {
  return LeftJustified(name, 25) + "    " + RightJustified(upload, 8) +
         "      " + LeftJustified(download, 8) + "     " + ratio + "    " +
         LeftJustified(old_level, 3) + "    " + LeftJustified(new_level, 3);
}

template <typename Shown>
std::string CellsText(const Shown& shown, int column, int row, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += shown.Cell(column + i, row).text;
  return text;
}

template <typename Shown>
std::pair<int, int> Colours(const Shown& shown, int column, int row) {
  PtyCell cell = shown.Cell(column, row);
  return {TextModeColor(cell.foreground), TextModeColor(cell.background)};
}

// The terminal as quevis found it: normal screen, cursor shown, termios.
void ExpectTerminalGivenBack(const PtySession& session) {
  EXPECT_EQ(session.TerminalProblems(), "");
}

// ---------------------------------------------------------------------------
// Whole runs under the terminal.

// Threshold 100, minimum ratio 10, levels 20 and 30.
const char kConfiguration[] = "USERS\r\nBLT3\r\n100\r\n10\r\n20 30\r\n";

class TerminalScreenTest : public ::testing::Test {
 protected:
  TempFolder temporary_{"quevis-screen"};
  const std::string folder_ = temporary_.path();

  std::string Path(const std::string& name) const {
    return folder_ + "/" + name;
  }
  void WriteConfiguration(const std::string& text = kConfiguration) {
    WriteFileBytes(Path("QUEVIS.CFG"), text);
  }
  void WriteUsers(const std::vector<UserSpec>& users, size_t extra_bytes = 0) {
    std::vector<uint8_t> image = BuildUserFileImage(users);
    image.resize(image.size() + extra_bytes, 0x5A);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    // A new user file: no journal of runs on another.
    unlink(Path("USERS.quevis-journal").c_str());
  }
  // quevis in the folder, with PATH at an empty folder so that only the
  // folder itself is searched for QUEVIS.CFG.
  PtyOptions Quevis(int columns = 80, int rows = 25) const {
    PtyOptions options;
    options.argv = {QUEVIS_BINARY};
    options.working_directory = folder_;
    options.environment = {"PATH=" + folder_ + "/nowhere"};
    options.columns = columns;
    options.rows = rows;
    return options;
  }

  // A run that meets the missing user file after the status screen is up:
  // started as root, a run without --user takes its account from the user
  // file and stops before the screen when there is none, so root names
  // itself.
  PtyOptions QuevisWithoutUserFile(int columns = 80, int rows = 25) const {
    PtyOptions options = Quevis(columns, rows);
    if (geteuid() == 0) options.argv.insert(options.argv.end(), {"-u", "root"});
    return options;
  }
};

// A box around a text of width glyphs has arrived: its first and its last
// corner, which a frame draws first and last.
bool BoxShown(const PtySession& session, int left, int top, int width) {
  return session.AlternateScreen() && session.Cell(left, top).text == "╔" &&
         session.Cell(left + width + 1, top + 2).text == "╝";
}

// The box waits: the run is still there a moment later.
void ExpectStillWaiting(PtySession& session) {
  EXPECT_FALSE(session.WaitFor([](const PtySession& s) { return s.Ended(); },
                               milliseconds(200)));
}

TEST_F(TerminalScreenTest,
       MissingConfigurationBoxWaitsForAKeyThenGivesTheTerminalBack) {
  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    return BoxShown(s, 28, 12, 26);
  })) << session.ScreenText();
  // Drawn over the cleared screen.
  ExpectedScreen with_box;
  with_box.Box(28, 12, " QUEVIS.CFG file missing! ", kYellow, kBlack);
  EXPECT_EQ(with_box.Differences(session), "");
  EXPECT_EQ(CellsText(session, 28, 12, 3), "╔══");
  EXPECT_EQ(CellsText(session, 29, 13, 26), " QUEVIS.CFG file missing! ");
  EXPECT_FALSE(session.Cursor().visible);
  termios taken = session.CurrentTermios();
  EXPECT_EQ(taken.c_lflag & (ICANON | ECHO), 0u);

  ExpectStillWaiting(session);
  EXPECT_EQ(session.Cell(28, 12).text, "╔") << "the box is still shown";

  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 1);
  // The box is gone from the screen it was drawn on: a blank screen.
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  ASSERT_TRUE(last.Taken());
  EXPECT_EQ(last.ScreenText(), std::string(25, '\n'));
  ExpectTerminalGivenBack(session);
  EXPECT_TRUE(session.ScreenContains("QUEVIS.CFG file missing!"))
      << session.ScreenText();
  EXPECT_EQ(session.Bells(), 0);
}

TEST_F(TerminalScreenTest,
       MissingUserFileBoxIsDrawnOverTheStatusScreenAndRemoved) {
  WriteConfiguration();
  PtySession session(QuevisWithoutUserFile());
  session.Start();
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    return BoxShown(s, 30, 12, 23);
  })) << session.ScreenText();
  // Around the box the status screen is whole.
  const ExpectedScreen expected = StatusScreen();
  ExpectedScreen with_box = expected;
  with_box.Box(30, 12, " USERS file not found! ", kYellow, kBlack);
  EXPECT_EQ(with_box.Differences(session), "");
  EXPECT_EQ(CellsText(session, 53, 14, 4), "═╝55") << "over the telephone";
  ExpectStillWaiting(session);

  session.Send("\r");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 1);
  // The copyright line and the telephone number, which the box covered in
  // part, are back.
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  EXPECT_EQ(expected.Differences(last), "");
  ExpectTerminalGivenBack(session);
  EXPECT_TRUE(session.ScreenContains("USERS file not found!"))
      << session.ScreenText();
  EXPECT_FALSE(fs::exists(Path("USERS.BAK")));
}

TEST_F(TerminalScreenTest,
       UserFileThatCannotBeReadShowsItsCodeInTheTopLeftBox) {
  // A folder opens but cannot be read, as for every user: code 5.
  WriteConfiguration();
  fs::create_directory(Path("USERS"));
  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    return BoxShown(s, 1, 1, 19);
  })) << session.ScreenText();
  ExpectedScreen with_box = StatusScreen();
  with_box.Box(1, 1, "•File Access Denied", kWhite, kRed);
  EXPECT_EQ(with_box.Differences(session), "");
  EXPECT_EQ(session.Cell(2, 2).code_point, 0x2022u) << "the code-7 glyph";
  EXPECT_EQ(CellsText(session, 20, 2, 3), "d║ ") << "the box ends at column 21";

  session.Send("q");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 1);
  EXPECT_EQ(session.Bells(), 0) << "the code-7 character is only a glyph";
  EXPECT_EQ(StatusScreen().Differences(session.LastAlternateScreen()), "");
  ExpectTerminalGivenBack(session);
  EXPECT_TRUE(session.ScreenContains("File Access Denied"))
      << session.ScreenText();
}

// Nine users, five of them listed; the last record is cut short.
const std::vector<UserSpec> kNineUsers = {
    {"ALICE", 20, 250, 20},   // ratio 12.5: drops to 19, listed
    {"BOB", 20, 50, 1},       // below the threshold: stays at 20
    {"CAROL", 19, 500, 100},  // ratio 5: returns to 20
    {"DAVE", 19, 50, 0},      // below the threshold: returns to 20
    {"ERIN", 19, 1000, 50},   // ratio 20: stays at 19, listed
    {"FRANK", 30, 100, 10},   // threshold and ratio met: 29, listed
    {"GRACE", 29, 1234, 10},  // ratio 123.4: stays at 29, listed
    {"HEIDI", 19, 345, 10},   // ratio 34.5: stays at 19, listed
    {"IVAN", 25, 1e6, 1},     // not a watched level
};

TEST_F(TerminalScreenTest,
       PartialLastRecordLeavesTheScreenAsTheLastRecordLeftIt) {
  // The nine records all fall within one throttled frame, so this shows
  // that the frame held back is shown before the terminal is given back.
  WriteConfiguration();
  WriteUsers(kNineUsers, 10);
  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 100);

  // Record 9 was the last one handled: its counters, the last four of the
  // five log lines, and the cursor waiting on row 23.
  ExpectedScreen expected = StatusScreen();
  WriteCounters(expected, {9, 2, 2, 5, 7});
  const std::string lines[] = {
      LogLine("ERIN", "50", "1000", " 20", "20", "19"),
      LogLine("FRANK", "10", "100", " 10", "30", "29"),
      LogLine("GRACE", "10", "1234", "123", "30", "29"),
      LogLine("HEIDI", "10", "345", " 34", "20", "19"),
  };
  for (int i = 0; i < 4; ++i) {
    expected.Write(4, 19 + i, lines[i], kLightCyan, kRed);
  }
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  ASSERT_TRUE(last.Taken());
  EXPECT_EQ(expected.Differences(last), "") << last.ScreenText();
  EXPECT_EQ(CellsText(last, 3, 23, 76), std::string(76, ' '));

  ExpectTerminalGivenBack(session);
  EXPECT_TRUE(session.ScreenContains("Runtime error 100 at ReadUserRecord 10."))
      << session.ScreenText();
}

TEST_F(TerminalScreenTest,
       CompleteRunEndsOnTheWipedScreenAndGivesTheTerminalBack) {
  WriteConfiguration();
  WriteUsers(kNineUsers);
  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 0);

  ExpectedScreen wiped;
  wiped.Fill(1, 1, 80, 25, " ", kWhite, kBlack);
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  ASSERT_TRUE(last.Taken());
  EXPECT_EQ(wiped.Differences(last), "");
  EXPECT_EQ(last.ScreenText(), std::string(25, '\n'));
  ExpectTerminalGivenBack(session);
  EXPECT_FALSE(session.ScreenContains("Runtime error"));
}

// The summary is written once the normal screen is back, so it stays there
// after the run; -q changes nothing on a terminal; --check draws no screen.
// It fits the terminal's width, whatever it is from 40 columns up: broken
// after a comma or semicolon (or, for a long path, before "and") into
// indented rows that leave the last column free, so the terminal never
// wraps it in a word; a path too long for a row is cut from the left.
TEST_F(TerminalScreenTest, ACompleteRunLeavesItsSummaryOnTheNormalScreen) {
  const std::string deep =
      "a-folder-with-a-name-long-enough-to-push-the-summary-past-80/b";
  ASSERT_TRUE(fs::create_directories(folder_ + "/" + deep));
  // Relative to the folder, so its length is the same in any clone.
  const std::string deep_bulletin = deep + "/BLT3";
  // A path cut from the left to its last characters.
  auto Tail = [](const std::string& path, size_t characters) {
    return "..." + path.substr(path.size() - characters);
  };
  const struct {
    std::vector<std::string> arguments;
    int columns;
    std::string bulletin_path;
    std::string first_row;
    std::string summary;  // the rows joined, the indentation taken out
  } cases[] = {
      {{},
       80,
       "BLT3",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed;",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to BLT3 and BLT3G; "},
      {{"-q"},
       80,
       "BLT3",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed;",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to BLT3 and BLT3G; "},
      {{"-n"},
       80,
       "BLT3",
       "quevis: preview only, nothing was written: 9 records, 2 would move "
       "down,",
       "quevis: preview only, nothing was written: 9 records, 2 would "
       "move down, 2 would move back, 5 listed; bulletins would go to "
       "BLT3 and BLT3G; "},
      {{},
       40,
       "BLT3",
       "quevis: 9 records, 2 moved down,",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to BLT3 and BLT3G; "},
      // A long path: cut to what a row holds at 40 and 80, whole at 132.
      {{},
       40,
       deep_bulletin,
       "quevis: 9 records, 2 moved down,",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to " +
           Tail(deep_bulletin, 23) + " and " + Tail(deep_bulletin + "G", 23) +
           "; "},
      {{},
       80,
       deep_bulletin,
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; bulletins to",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to " +
           Tail(deep_bulletin, 63) + " and " + Tail(deep_bulletin + "G", 63) +
           "; "},
      {{},
       132,
       deep_bulletin,
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed;",
       "quevis: 9 records, 2 moved down, 2 moved back, 5 listed; "
       "bulletins to " +
           deep_bulletin + " and " + deep_bulletin + "G; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " +
                 (c.arguments.empty() ? c.bulletin_path : c.arguments[0]));
    WriteFileBytes(Path("QUEVIS.CFG"), "USERS\r\n" + c.bulletin_path +
                                           "\r\n100\r\n10\r\n20 30\r\n");
    WriteUsers(kNineUsers);
    PtyOptions options = Quevis(c.columns);
    options.argv.insert(options.argv.end(), c.arguments.begin(),
                        c.arguments.end());
    PtySession session(options);
    session.Start();
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);
    ExpectTerminalGivenBack(session);
    // The status screen was shown and wiped as always.
    ASSERT_TRUE(session.LastAlternateScreen().Taken());
    if (c.columns >= 80) {
      EXPECT_EQ(session.LastAlternateScreen().ScreenText(),
                std::string(25, '\n'));
    }
    int row = 1;
    // Lines the run wrote to standard error (the account a preview works
    // as) may stand above it.
    while (row <= 25 &&
           !session.Row(row).starts_with(c.first_row.substr(0, 12)))
      ++row;
    ASSERT_LE(row, 25) << session.ScreenText();
    EXPECT_EQ(session.TrimmedRow(row), c.first_row);
    std::string joined = session.TrimmedRow(row);
    for (++row; row <= 25 && session.Row(row).starts_with("        ") &&
                session.TrimmedRow(row).size() > 8;
         ++row) {
      const std::string next = session.TrimmedRow(row);
      // A full row would have been the terminal's own wrap.
      EXPECT_LT(next.size(), static_cast<size_t>(c.columns)) << next;
      joined += " " + next.substr(8);
    }
    EXPECT_TRUE(joined.starts_with(c.summary)) << joined;
    EXPECT_TRUE(joined.ends_with(" ms") || joined.ends_with(" s")) << joined;
    const std::string& raw = session.RawOutput();
    const size_t left = raw.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_GT(raw.find(c.first_row), left);
    EXPECT_EQ(raw.find("Number of Records: 9"), std::string::npos)
        << "the counters as plain lines are for a run without a terminal";
  }
}

TEST_F(TerminalScreenTest, CheckWritesPlainTextAndNoScreen) {
  WriteConfiguration();
  WriteUsers(kNineUsers);
  PtyOptions options = Quevis();
  options.argv.push_back("--check");
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  // Four of the nine stand at 19 and two at 20: the check warns of it, and
  // a warning is status 1.
  EXPECT_EQ(session.ExitCode(), 1);
  EXPECT_FALSE(session.LastAlternateScreen().Taken());
  EXPECT_EQ(session.RawOutput().find('\x1b'), std::string::npos)
      << session.RawOutput();
  EXPECT_TRUE(session.ScreenContains("more users stand at 19 (4) than at 20"))
      << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains("a run could proceed"))
      << session.ScreenText();
  ExpectTerminalGivenBack(session);
}

TEST_F(TerminalScreenTest, ControlAndHighBytesInANameShowAsTheirGlyphs) {
  // ESC [ 2 J would clear a terminal that got it raw. Codes 7, 8, 10 and 13
  // act in the log window, so they are left out here.
  const std::string name =
      std::string("EV\x1b[2JIL\x01\x1f\x7f\x80\x9b\xe1\xff", 15) + "END";
  WriteConfiguration();
  // The listed user, then enough plain users that the run is still going
  // when a frame shows the log line: every change is drawn (no throttle),
  // and the frames of the pass are far more than the pseudo-terminal holds,
  // so the harness reads some of them while the line is shown, whatever the
  // machine's speed.
  std::vector<UserSpec> users = {{name, 19, 1000, 50}};
  users.resize(100'000, UserSpec{"PLAIN", 40, 1, 1});
  WriteUsers(users);
  PtyOptions options = Quevis();
  options.environment.push_back("QUEVIS_FRAME_INTERVAL_MS=0");
  PtySession session(options);
  session.Start();
  // Byte 255, a no-break space, shows as a plain one.
  const std::string shown = "EV←[2JIL☺▼⌂Ç¢ß END";
  ASSERT_TRUE(session.WaitFor([&shown](const PtySession& s) {
    return s.AlternateScreen() && CellsText(s, 4, 19, 18) == shown;
  })) << session.ScreenText();
  EXPECT_EQ(session.Cell(6, 19).code_point, 0x2190u);
  EXPECT_EQ(Colours(session, 6, 19), std::make_pair(kLightCyan, kRed));
  EXPECT_EQ(CellsText(session, 22, 19, 7), "       ") << "the name's blanks";
  EXPECT_EQ(session.Cell(7, 18).text, "N") << "the header is untouched";
  EXPECT_TRUE(session.ScreenContains("Number of Records:"))
      << "nothing cleared the screen";

  ASSERT_TRUE(session.WaitForExit(milliseconds(20'000)));
  EXPECT_EQ(session.ExitCode(), 0);
}

TEST_F(TerminalScreenTest,
       TooSmallTerminalShowsOneLineAndTheRunStillCompletes) {
  WriteConfiguration();
  WriteUsers(kNineUsers);
  PtySession session(Quevis(60, 20));
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 0);
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  ASSERT_TRUE(last.Taken());
  EXPECT_EQ(last.ScreenText(),
            "quevis runs on; its screen waits for 80 x 25 (now 60 x 20)\n" +
                std::string(19, '\n'));
  ExpectTerminalGivenBack(session);
  // The user file was worked through all the same.
  EXPECT_EQ(static_cast<uint8_t>(ReadFileBytes(
                Path("USERS"))[kRecordSize + kSecurityLevelOffset]),
            19);
}

TEST_F(TerminalScreenTest,
       GrowingTheTerminalToFullSizeRepaintsTheBoxAndTheScreen) {
  WriteConfiguration();  // and no user file: the box waits
  PtySession session(QuevisWithoutUserFile(60, 20));
  session.Start();
  // The one line, cut to 60 cells, says what the waiting box says.
  ASSERT_TRUE(session.WaitForText(
      "USERS file not found! Press a key. (quevis needs 80 x 25; th"))
      << session.ScreenText();
  ExpectStillWaiting(session);

  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    // The repaint is whole when its last row has come.
    return BoxShown(s, 30, 12, 23) &&
           TextModeColor(s.Cell(80, 25).background) == kWhite;
  })) << session.ScreenText();
  ExpectedScreen with_box = StatusScreen();
  with_box.Box(30, 12, " USERS file not found! ", kYellow, kBlack);
  EXPECT_EQ(with_box.Differences(session), "");
  EXPECT_FALSE(session.ScreenContains("quevis needs 80 x 25"));

  session.Send("k");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 1);
  EXPECT_EQ(StatusScreen().Differences(session.LastAlternateScreen()), "");
  ExpectTerminalGivenBack(session);
}

TEST_F(TerminalScreenTest,
       ConfigurationWarningsAreWrittenOnceTheTerminalIsGivenBack) {
  WriteConfiguration("USERS\r\nBLT3\r\n1,000\r\n10\r\n20 30\r\n");
  WriteUsers(kNineUsers);
  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 0);
  ExpectTerminalGivenBack(session);
  const std::string warning =
      "quevis: warning: QUEVIS.CFG line 3: \"1,000\" is not a number (it "
      "holds a comma); read as threshold 0";
  // On the normal screen, where it stays, and never on the status screen.
  EXPECT_TRUE(session.ScreenContains(warning.substr(0, 60)))
      << session.ScreenText();
  EXPECT_FALSE(session.LastAlternateScreen().ScreenContains("warning"));
  const std::string& raw = session.RawOutput();
  const size_t left = raw.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_GT(raw.find(warning), left);
  // The whole run was shown before it: the terminal was not given up early.
  EXPECT_LT(raw.find("Number of Records"), left);
}

// Every way a run ends gives the held warnings back: here a user file
// renamed over while the run is stopped at its backup's sync, which ends
// the run with status 8.
TEST_F(TerminalScreenTest, WarningsAreWrittenWhenTheUserFileIsRenamedOver) {
  WriteConfiguration("USERS\r\nBLT3\r\n1,000\r\n10\r\n20 30\r\n");
  WriteUsers(kNineUsers);
  PtyOptions options = Quevis();
  for (std::string entry :
       {ShimPreload(), std::string("QUEVIS_FAULT_CALL=fsync"),
        std::string("QUEVIS_FAULT_NTH=1"),
        std::string("QUEVIS_FAULT_ERRNO=stop"),
        "QUEVIS_FAULT_UNDER=" + folder_}) {
    options.environment.push_back(std::move(entry));
  }
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForStop()) << session.ScreenText();
  WriteFileBytes(Path("USERS.NEW"), ReadFileBytes(Path("USERS")));
  ASSERT_EQ(rename(Path("USERS.NEW").c_str(), Path("USERS").c_str()), 0);
  session.SendSignal(SIGCONT);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), kExitUserFileReplaced) << session.ScreenText();
  ExpectTerminalGivenBack(session);
  EXPECT_TRUE(session.ScreenContains("USERS no longer names the file"))
      << session.ScreenText();
  const std::string& raw = session.RawOutput();
  const size_t left = raw.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  const size_t warning = raw.find("quevis: warning: QUEVIS.CFG line 3:");
  ASSERT_NE(warning, std::string::npos) << session.ScreenText();
  EXPECT_GT(warning, left);
}

// A level the last run stored that a node put back is said under the
// summary once the terminal is given back, not lost with the screen.
TEST_F(TerminalScreenTest, ALevelNoLongerHeldIsSaidAfterTheScreen) {
  WriteConfiguration();
  WriteUsers(kNineUsers);
  const RunResult first =
      RunProgram({QUEVIS_BINARY, "-q"}, folder_, {"PATH=" + folder_});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  const JournalRead journal =
      ParseJournal(ReadFileBytes(Path("USERS.quevis-journal")));
  ASSERT_EQ(journal.entries.size(), 1u);
  ASSERT_FALSE(journal.entries[0].moves.empty());
  const JournalMove& move = journal.entries[0].moves[0];
  std::string users = ReadFileBytes(Path("USERS"));
  users[move.record_number * kRecordSize + kSecurityLevelOffset] =
      static_cast<char>(move.before);
  WriteFileBytes(Path("USERS"), users);

  PtySession session(Quevis());
  session.Start();
  ASSERT_TRUE(session.WaitForExit()) << session.ScreenText();
  EXPECT_EQ(session.ExitCode(), 0) << session.ScreenText();
  ExpectTerminalGivenBack(session);
  const std::string said =
      "record " + std::to_string(move.record_number) + " " + move.name +
      ": last run's " + std::to_string(move.before) + " -> " +
      std::to_string(move.after) + " no longer holds (the file has " +
      std::to_string(move.before) + ")";
  EXPECT_TRUE(session.ScreenContains(said)) << session.ScreenText();
}

TEST_F(TerminalScreenTest,
       InterruptBetweenRecordsEndsWith255AndCaretCInTheLog) {
  WriteDemoFolder(folder_, 100'000, 11);
  PtySession session(Quevis());
  session.Start();
  // The counters show progress: the pass has started.
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    return s.AlternateScreen() && s.Cell(30, 3).text != " ";
  })) << session.ScreenText();
  session.SendSignal(SIGINT);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 255);

  // "^C" went where the log cursor was, then the line ended.
  const PtyScreenSnapshot& last = session.LastAlternateScreen();
  ASSERT_TRUE(last.Taken());
  int caret_rows = 0;
  for (int row = 19; row <= 23; ++row) {
    if (CellsText(last, 4, row, 75) == "^C" + std::string(73, ' ')) {
      ++caret_rows;
    }
  }
  EXPECT_EQ(caret_rows, 1) << last.ScreenText();
  EXPECT_LT(std::stoll(CellsText(last, 30, 3, 7)), 100'000)
      << "stopped before the end";

  ExpectTerminalGivenBack(session);
  EXPECT_FALSE(session.ScreenContains("Runtime error")) << session.ScreenText();
  EXPECT_EQ(session.RawOutput().find("Runtime error"), std::string::npos);
}

TEST_F(TerminalScreenTest,
       TooSmallTerminalSaysWhatTheBoxSaysWhileItWaitsForAKey) {
  struct Case {
    const char* name;
    bool configured;        // QUEVIS.CFG written
    bool unreadable_users;  // USERS a folder: the code-5 box
    std::string line;
  };
  const Case cases[] = {
      {"no QUEVIS.CFG", false, false,
       "QUEVIS.CFG file missing! Press a key. "
       "(quevis needs 80 x 25; this is 80 x 24)"},
      // The box's code-7 glyph is left out of the line.
      {"USERS unreadable", true, true,
       "File Access Denied Press a key. "
       "(quevis needs 80 x 25; this is 80 x 24)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    if (c.configured) WriteConfiguration();
    if (c.unreadable_users) fs::create_directory(Path("USERS"));
    PtySession session(Quevis(80, 24));
    session.Start();
    ASSERT_TRUE(session.WaitForText(c.line)) << session.ScreenText();
    EXPECT_EQ(session.TrimmedRow(1), c.line);
    EXPECT_EQ(session.ScreenText(), c.line + std::string(24, '\n'))
        << "nothing but the one line";
    ExpectStillWaiting(session);
    EXPECT_EQ(session.TrimmedRow(1), c.line) << "the line stays while it waits";

    session.Send("x");
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_TRUE(session.Exited());
    EXPECT_EQ(session.ExitCode(), 1);
    EXPECT_EQ(session.Bells(), 0);
    // Once the key came the box was gone, and the line with it.
    const PtyScreenSnapshot& last = session.LastAlternateScreen();
    ASSERT_TRUE(last.Taken());
    EXPECT_EQ(last.ScreenText(),
              "quevis runs on; its screen waits for 80 x 25 (now 80 x 24)" +
                  std::string(24, '\n'));
    ExpectTerminalGivenBack(session);
  }
}

}  // namespace
}  // namespace quevis::test
