/*
 * Checks the status screen cell by cell, from the painted picture through the per-record updates
 * to the closing wipe. Picture is a separate model of the 80 by 25 cells, filled from numbers
 * written out here, and ExpectScreenShows compares it with a Screen. The ShowCurrentUserTest
 * fixture paints a screen and then takes each record through listing, showing and plain printing
 * in the order the display needs. Its screen, tallies and kept entries carry over from one record
 * to the next, so later calls build on earlier ones.
 */
#include "present/status_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "present/banner_texts.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

// The report line of entry without a palette: the log line.
std::string LogLine(const ReportEntry& entry) {
  std::string line;
  AppendReportLine(line, entry);
  return line;
}

// An expected picture, set cell by cell from the screen's layout.
class Picture {
 public:
  // Starts as the blanks, white on white, that PaintStatusScreen clears the screen to.
  Picture() { cells_.fill(Cell{' ', Attribute(15, 15)}); }
  // Both corners are included, and a later Fill or Text covers an earlier one, so a picture is
  // built from the back to the front.
  void Fill(int left, int top, int right, int bottom, Cell cell) {
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column) At(column, row) = cell;
    }
  }
  void Text(int column, int row, std::string_view text, uint8_t attribute) {
    for (char c : text) {
      // The cast is needed for bytes above 127, which are negative where char is signed.
      At(column++, row) = Cell{static_cast<uint8_t>(c), attribute};
    }
  }
  // Columns and rows count from 1: (1, 1) is cell 0 and (80, 25) is cell 1999. Nothing checks the
  // range, so callers have to stay on the screen.
  Cell& At(int column, int row) {
    return cells_[(row - 1) * kScreenColumns + (column - 1)];
  }

 private:
  std::array<Cell, kScreenColumns * kScreenRows> cells_;
};

Picture PaintedPicture() {
  Picture picture;
  const Cell shadow{219, Attribute(8, 0)};
  picture.Fill(3, 2, 78, 15, Cell{' ', Attribute(1, 1)});
  picture.Fill(2, 3, 2, 16, shadow);
  // The shadow below ends at column 76, two short of the panel's right edge at 78.
  picture.Fill(3, 16, 76, 16, shadow);
  picture.Fill(3, 18, 78, 23, Cell{' ', Attribute(4, 4)});
  picture.Fill(2, 19, 2, 24, shadow);
  picture.Fill(3, 24, 76, 24, shadow);
  picture.Text(7, 18,
               "Name                       Upload   /   Download    Ratio   Old"
               "    New",
               Attribute(14, 4));
  const uint8_t label = Attribute(14, 1);
  picture.Text(4, 3, "       Number of Records: ", label);
  picture.Text(4, 5, "            Stable Users: ", label);
  picture.Text(4, 7, "          Unstable Users: ", label);
  picture.Text(4, 9, "      Total Stable Users: ", label);
  picture.Text(4, 11, "    Total Unstable Users: ", label);
  picture.Text(43, 3, "Z U D O Z A Z U   V E D O V U Z E", Attribute(15, 1));
  picture.Text(58, 4, "v1.0", Attribute(3, 1));
  picture.Text(56, 5, "04/16/89", Attribute(3, 1));
  picture.Text(43, 13, kScreenCopyrightNotice, label);
  picture.Text(53, 14, std::string(kContactTelephone) + " ", label);
  return picture;
}

void ExpectScreenShows(const Screen& screen, Picture& picture) {
  int differences = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& shown = screen.At(column, row);
      const Cell& expected = picture.At(column, row);
      // The count goes up only for cells that differ, and just the first ten are described, so a
      // picture that is wrong all over does not flood the output. The check after the loops still
      // gives the full number.
      if (shown != expected && ++differences <= 10) {
        ADD_FAILURE() << "(" << column << "," << row << ") shows "
                      << int{shown.character} << "/" << int{shown.attribute}
                      << ", expected " << int{expected.character} << "/"
                      << int{expected.attribute};
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

// The text of a row from column to column + length - 1.
std::string RowText(const Screen& screen, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    text += static_cast<char>(screen.At(c, row).character);
  }
  return text;
}

TEST(PaintStatusScreenTest, PanelsShadowsLabelsTitleAndHeader) {
  Screen screen;
  // Something already on the screen, outside both panels, which the painting has to clear away.
  screen.WriteText(1, 1, "left over", Attribute(7, 0));
  PaintStatusScreen(screen);
  Picture picture = PaintedPicture();
  ExpectScreenShows(screen, picture);

  // The shadow's corners, spelt out.
  EXPECT_EQ(screen.At(2, 2), (Cell{' ', Attribute(15, 15)}));
  EXPECT_EQ(screen.At(2, 3), (Cell{219, Attribute(8, 0)}));
  EXPECT_EQ(screen.At(76, 16), (Cell{219, Attribute(8, 0)}));
  EXPECT_EQ(screen.At(77, 16), (Cell{' ', Attribute(15, 15)}));
  EXPECT_EQ(screen.At(2, 24), (Cell{219, Attribute(8, 0)}));
}

// Two screens are painted alike and one is marked; rows 1 to 24 must then be equal in character
// and colour, which shows that the mark touches the bottom row alone.
TEST(PaintStatusScreenTest, APreviewIsMarkedOnTheBottomRowOnly) {
  Screen marked;
  PaintStatusScreen(marked);
  MarkPreview(marked);
  Screen plain;
  PaintStatusScreen(plain);
  const std::string mark = " DRY RUN - a preview: nothing is written ";
  const int column = 1 + (80 - static_cast<int>(mark.size())) / 2;
  EXPECT_EQ(RowText(marked, 25, column, static_cast<int>(mark.size())), mark);
  EXPECT_EQ(marked.At(column, 25).attribute, Attribute(14, 4));
  for (int row = 1; row <= 24; ++row) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(marked.At(c, row), plain.At(c, row)) << c << "," << row;
    }
  }
  EXPECT_EQ(plain.At(column, 25), (Cell{' ', Attribute(15, 15)}));
}

// The titles and labels are written after the window is set, so this also fixes that WriteText
// does not move the window's cursor.
TEST(PaintStatusScreenTest, LogWindowWaitsAtItsTopLeft) {
  Screen screen;
  PaintStatusScreen(screen);
  EXPECT_EQ(screen.window().left, 4);
  EXPECT_EQ(screen.window().top, 19);
  EXPECT_EQ(screen.window().right, 78);
  EXPECT_EQ(screen.window().bottom, 23);
  EXPECT_EQ(screen.cursor_column(), 4);
  EXPECT_EQ(screen.cursor_row(), 19);
}

class ShowCurrentUserTest : public ::testing::Test {
 protected:
  // With 20 and 30 watched, users at 19 and 29 are listed and others are not. A test may call this
  // again for a newly painted screen, but tallies, lines and lists are left as they are.
  void SetUp() override {
    PaintStatusScreen(screen_);
    settings_.LevelList = {20, 30};
  }

  // Shows a user at level, named "USER n" after the number of records so far.
  void Show(uint8_t level, double ratio = 12.5) {
    // Counted before the name is made, so the first user is "USER 1" and the counter on the screen
    // agrees with the name.
    ++tallies_.RecordNumber;
    const std::string name = "USER " + std::to_string(tallies_.RecordNumber);
    record_ = BuildUserRecord(UserSpec{name, level, 250, 20}, 1);
    ShowRecord(ratio);
  }

  // The display step for record_, as the run takes it: the entries, the
  // screen, the plain lines.
  void ShowRecord(double ratio) {
    ListCurrentUser(settings_, record_, ratio, current_);
    ShowCurrentUser(screen_, tallies_, current_.listed(), line_);
    PrintListedUsers(lines_, current_.listed(), line_);
    // The entries are copied out because the next ListCurrentUser writes over the ones in
    // current_.
    list_.insert(list_.end(), current_.listed().begin(),
                 current_.listed().end());
  }

  // Has to build the user just as Show does, with the same name pattern, totals of 250 and 20 and
  // default ratio; a change in one needs the same change in the other.
  static std::string LogLineOf(int record_number, uint8_t level = 19,
                               double ratio = 12.5) {
    const std::string name = "USER " + std::to_string(record_number);
    ReportEntry fields;
    FormatCurrentFields(BuildUserRecord(UserSpec{name, level, 250, 20}, 1),
                        ratio, fields);
    return LogLine(fields);
  }

  // The 73 characters of a log line in light cyan on red, and blanks after.
  void ExpectLogRow(int row, const std::string& line) {
    // A failure here leaves only this helper; the test that called it goes on.
    ASSERT_EQ(line.size(), 73u);
    EXPECT_EQ(RowText(screen_, row, 4, 75), line + "  ") << "row " << row;
    // 73 characters from column 4 end at column 76; columns 77 and 78 are the two blanks compared
    // above.
    for (int column = 4; column <= 76; ++column) {
      EXPECT_EQ(screen_.At(column, row).attribute, Attribute(11, 4))
          << "(" << column << "," << row << ")";
    }
  }

  Screen screen_;
  RecordingLineSink lines_;
  Settings settings_;
  // A member, so that a test can put its own record here and call ShowRecord directly.
  UserRecord record_;
  RunTallies tallies_;
  CurrentEntries current_;
  ReportList list_;  // every record's entries
  std::string line_;
};

TEST_F(ShowCurrentUserTest, CountersAtColumnThirtyInWhiteOnBlue) {
  // Show adds one to the 39 before drawing, hence the 40 expected below. The 6 belongs to no row
  // on the screen and must not appear.
  tallies_ = RunTallies{39, 3, 2, 6, 3, 9, 5};
  Show(20);  // at a watched level: no log line
  const struct {
    int row;
    const char* text;
  } cases[] = {{3, "40"}, {5, "3"}, {7, "2"}, {9, "9"}, {11, "5"}};
  for (const auto& c : cases) {
    const std::string text = c.text;
    // One character more than the number is read, to show that it is followed by a blank.
    EXPECT_EQ(RowText(screen_, c.row, 30, text.size() + 1), text + " ");
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      EXPECT_EQ(screen_.At(30 + i, c.row).attribute, Attribute(15, 1));
    }
  }
  EXPECT_TRUE(lines_.lines.empty());
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(screen_.cursor_row(), 19);
  EXPECT_EQ(RowText(screen_, 19, 4, 75), std::string(75, ' '));
}

TEST_F(ShowCurrentUserTest, FirstRecordAtAWatchedLevelShowsOne) {
  Show(30);
  // The 26 characters of the label, the digit and a blank make 28.
  EXPECT_EQ(RowText(screen_, 3, 4, 28), "       Number of Records: 1 ");
  EXPECT_TRUE(list_.empty());
}

TEST_F(ShowCurrentUserTest, ThreeLinesLeaveTheCursorOnRowTwentyTwo) {
  for (int i = 0; i < 3; ++i) Show(19);
  // User n is on row 18 + n, so the three lines fill rows 19 to 21.
  for (int n = 1; n <= 3; ++n) ExpectLogRow(18 + n, LogLineOf(n));
  EXPECT_EQ(screen_.cursor_column(), 4);
  EXPECT_EQ(screen_.cursor_row(), 22);
  EXPECT_EQ(RowText(screen_, 22, 4, 75), std::string(75, ' '));
}

// The window has five rows and each line is followed by a line end. Four lines fill rows 19 to 22
// without scrolling; the fifth is written on row 23 and its line end moves everything up by one,
// so row 23 is blank again.
TEST_F(ShowCurrentUserTest, FromFourLinesOnTheLastFourShowAboveABlankRow) {
  for (int total : {4, 5, 9}) {
    SCOPED_TRACE(total);
    // Each total needs a new picture and names counted from 1 again, so the screen is repainted
    // here and the tallies are reset below.
    SetUp();
    tallies_ = RunTallies{};
    for (int i = 0; i < total; ++i) Show(19);
    // With nine users, rows 19 to 22 show users 6 to 9: 9 - 3 + 0 = 6 for the first row.
    for (int k = 0; k < 4; ++k) ExpectLogRow(19 + k, LogLineOf(total - 3 + k));
    EXPECT_EQ(RowText(screen_, 23, 4, 75), std::string(75, ' '));
    EXPECT_EQ(screen_.cursor_row(), 23);
    Picture picture = PaintedPicture();
    // Row 18, with the column header, lies just above the window and must not scroll with it.
    for (int column = 1; column <= kScreenColumns; ++column) {
      EXPECT_EQ(screen_.At(column, 18), picture.At(column, 18)) << column;
    }
  }
}

TEST_F(ShowCurrentUserTest, EachMatchingLevelLogsAndListsTheUser) {
  // A level that is watched twice lists its user twice: 19 matches both 20s, 6 matches the 7, and
  // 20 matches nothing because 21 is not watched. That makes the three lines expected below.
  settings_.LevelList = {20, 7, 20};
  Show(19, 2.25);
  Show(6, 9.96);
  Show(20);
  const std::vector<std::string> expected = {
      LogLineOf(1, 19, 2.25), LogLineOf(1, 19, 2.25), LogLineOf(2, 6, 9.96)};
  EXPECT_EQ(lines_.lines, expected);
  ASSERT_EQ(list_.size(), 3u);
  EXPECT_EQ(list_[0].Ratio, "2.3");
  EXPECT_EQ(list_[1].Ratio, "2.3");
  EXPECT_EQ(list_[2].Ratio, " 10");
  EXPECT_EQ(list_[2].Name.substr(0, 6), "USER 2");
  EXPECT_EQ(list_.back().Old, "7  ");
  EXPECT_EQ(list_.back().New, "6  ");
}

// The pass lists each record in storage kept from the record before: the
// entries are the ones fresh storage gets, however many the record before
// had and whatever they held.
TEST(ListCurrentUserTest, KeptEntriesHoldOnlyTheRecordInHand) {
  Settings settings;
  settings.LevelList = {20, 7, 20};
  const struct {
    std::string name;
    uint8_t level;
    // Download stands before upload here, as in UserSpec.
    double download, upload, ratio;
  } users[] = {
      {std::string(25, 'W'), 19, 987654321, 123456789, 1234.5},
      {"SHORT", 6, 0, 0, 0.04},
      {"NOT LISTED", 20, 5, 7, 2},
      {"X", 19, 1, 549755813887, 9.96},
      {std::string("Y") + std::string(24, ' '), 19, 250, 20, 12.5},
      {"LAST", 6, 12, 3, 4},
  };
  // Kept across all the users, while fresh is made anew for each. The users give 2, 1, 0, 2, 2 and
  // 1 entries, so the kept storage is used for fewer entries, for none, and for more again.
  CurrentEntries current;
  int record_number = 0;
  for (const auto& user : users) {
    const UserRecord record = BuildUserRecord(
        UserSpec{user.name, user.level, user.download, user.upload},
        ++record_number);
    CurrentEntries fresh;
    ListCurrentUser(settings, record, user.ratio, fresh);
    ListCurrentUser(settings, record, user.ratio, current);
    ASSERT_EQ(current.listed().size(), fresh.listed().size()) << user.name;
    for (size_t i = 0; i < fresh.listed().size(); ++i) {
      const ReportEntry& entry = current.listed()[i];
      EXPECT_EQ(entry.Name, fresh.listed()[i].Name);
      EXPECT_EQ(LogLine(entry), LogLine(fresh.listed()[i])) << user.name;
    }
  }
}

// A level of 255 is one below 256, which no watched level can be; a watched
// level 0 lists nobody.
TEST_F(ShowCurrentUserTest, LevelsCompareWithoutWrapping) {
  // If 255 + 1 were worked out in eight bits it would wrap to 0 and match the watched 0, and the
  // first user would be listed too. Only 254, one below 255, may be.
  settings_.LevelList = {0, 255};
  Show(255);
  Show(254);
  ASSERT_EQ(list_.size(), 1u);
  EXPECT_EQ(list_[0].New, "254");
  EXPECT_EQ(list_[0].Old, "255");
}

TEST_F(ShowCurrentUserTest, ControlBytesInANameActOnTheLogWindow) {
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the C would become part of the \x08.
  record_ = BuildUserRecord(UserSpec{"AB\x08"
                                     "C\x07",
                                     19, 1, 1},
                            1);
  ShowRecord(1);
  // The backspace steps back onto the B and the C replaces it. The bell byte takes up no cell, so
  // a blank of the name's padding comes next, and the bell is counted instead.
  EXPECT_EQ(RowText(screen_, 19, 4, 3), "AC ");
  EXPECT_EQ(screen_.TakeBells(), 1);
  ASSERT_EQ(lines_.lines.size(), 1u);
  // The plain line still has all five bytes as stored; they act only in the window.
  EXPECT_EQ(lines_.lines[0].substr(0, 5),
            "AB\x08"
            "C\x07");
}

TEST(PrintCountersTest, FiveLabelledLines) {
  RecordingLineSink lines;
  PrintCounters(lines, RunTallies{40, 3, 2, 6, 3, 9, 5});
  // The labels lose the blanks that align them on the screen, and the lines keep the order of the
  // rows.
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{
                "Number of Records: 40", "Stable Users: 3", "Unstable Users: 2",
                "Total Stable Users: 9", "Total Unstable Users: 5"}));
}

TEST(WipeScreenTest, SlidesRightEightyTimesThenWhiteOnBlack) {
  Screen screen;
  PaintStatusScreen(screen);
  int shifts = 0;
  WipeScreen(screen, [&] {
    ++shifts;
    if (shifts == 1) {
      // One column on: the shadow has moved from column 2 to 3, and column 1
      // has kept its blank.
      EXPECT_EQ(screen.At(3, 3), (Cell{219, Attribute(8, 0)}));
      EXPECT_EQ(screen.At(2, 3), (Cell{' ', Attribute(15, 15)}));
      EXPECT_EQ(screen.At(1, 3), (Cell{' ', Attribute(15, 15)}));
    }
    if (shifts == 40) {
      // Forty columns on, column 80 shows what was painted at (40, 3), a blank of the blue panel
      // between the counter and the title at column 43.
      EXPECT_EQ(screen.At(80, 3), (Cell{' ', Attribute(1, 1)}));
    }
  });
  EXPECT_EQ(shifts, 80);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // Both halves of the cell are compared: the shifts must have left blanks everywhere, and the
      // fill must have recoloured them.
      ASSERT_EQ(screen.At(column, row), (Cell{' ', Attribute(15, 0)}))
          << "(" << column << "," << row << ")";
    }
  }
  // An empty callback has to be skipped, since calling an empty std::function throws.
  WipeScreen(screen, nullptr);  // no caller to tell
}

}  // namespace
}  // namespace quevis
