/*
 * Exercises the Screen model without a terminal: line output in the text window, saving and
 * restoring, block moves, frames, clipping and the change counter. Most tests run the calls on one
 * Screen and then compare rows through RowText, or whole screens through DifferentCells, with
 * cells written out by hand or a second Screen built more simply. DifferentCells looks at cells
 * alone, so tests that care about the cursor check it separately.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace quevis {
namespace {

constexpr uint8_t kLogText = Attribute(11, 4);
constexpr uint8_t kBackground = Attribute(15, 15);
// 75 columns by 5 rows, the numbers behind the widths and row offsets in the log tests.
const Rect kLogWindow{4, 19, 78, 23};

// The characters of row from column left to column right.
std::string RowText(const Screen& screen, int row, int left = 1,
                    int right = kScreenColumns) {
  std::string text;
  for (int column = left; column <= right; ++column) {
    // One char per cell whatever its code, zero included, so the result is always right - left + 1
    // long.
    text += static_cast<char>(screen.At(column, row).character);
  }
  return text;
}

std::string Padded(std::string text, size_t width) {
  // Also cuts text that is longer than width.
  text.resize(width, ' ');
  return text;
}

// A screen where every cell differs from its neighbours, so that a misplaced
// cell shows.
Screen PatternScreen() {
  Screen screen;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // The character stays between 33 and 122, so no cell is a blank or a control code. One
      // column on it moves by 7 within a cycle of 90, and one row down by 3. (1,1) gets 33 + 10 =
      // 43 and attribute 17.
      screen.At(column, row) =
          Cell{static_cast<uint8_t>(33 + (column * 7 + row * 3) % 90),
               static_cast<uint8_t>(column + row * 16)};
    }
  }
  return screen;
}

// Where two screens differ, as "(column,row)" texts.
std::vector<std::string> DifferentCells(const Screen& a, const Screen& b) {
  std::vector<std::string> cells;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // Compares character and attribute. The positions are returned as text so that a failed
      // expectation prints where the screens differ.
      if (!(a.At(column, row) == b.At(column, row))) {
        cells.push_back("(" + std::to_string(column) + "," +
                        std::to_string(row) + ")");
      }
    }
  }
  return cells;
}

Screen LogScreen() {
  Screen screen;
  screen.Clear(kBackground);
  // The panel starts one column left of the window and one row above it. Those cells show whether
  // scrolling leaks out.
  screen.FillCells(Rect{3, 18, 78, 23}, Cell{' ', Attribute(4, 4)});
  screen.SetWindow(kLogWindow);
  screen.SetTextAttribute(kLogText);
  return screen;
}

TEST(WindowTest, AfterSixLinesShowsTheLastFourAndABlankBottomRow) {
  Screen screen = LogScreen();
  for (int line = 1; line <= 6; ++line) {
    screen.WindowWrite("line " + std::to_string(line));
    screen.WindowNewLine();
  }
  for (int line = 3; line <= 6; ++line) {
    EXPECT_EQ(RowText(screen, 19 + line - 3, 4, 78),
              Padded("line " + std::to_string(line), 75));
  }
  EXPECT_EQ(RowText(screen, 23, 4, 78), std::string(75, ' '));
  for (int column = 4; column <= 78; ++column) {
    // The scrolled-in row takes the text attribute, not the kBackground that Clear gave the
    // screen.
    EXPECT_EQ(screen.At(column, 23).attribute, kLogText) << column;
  }
  EXPECT_EQ(screen.cursor_column(), 4);
  EXPECT_EQ(screen.cursor_row(), 23);
  // Scrolling stays inside the window: its frame columns and the row above
  // keep their cells.
  for (int row = 18; row <= 23; ++row) {
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(screen.At(3, row), (Cell{' ', Attribute(4, 4)})) << row;
  }
  // Column 79 is just right of the window, which ends at 78.
  EXPECT_EQ(screen.At(79, 20), (Cell{' ', kBackground}));
}

TEST(WindowTest, AfterThreeLinesTheCursorWaitsOnTheFourthRow) {
  Screen screen = LogScreen();
  for (int line = 1; line <= 3; ++line) {
    screen.WindowWrite("line " + std::to_string(line));
    screen.WindowNewLine();
  }
  // Seven columns are enough to hold the text and one blank after it.
  EXPECT_EQ(RowText(screen, 19, 4, 10), "line 1 ");
  EXPECT_EQ(RowText(screen, 21, 4, 10), "line 3 ");
  EXPECT_EQ(screen.cursor_column(), 4);
  // Rows 19 to 21 hold the lines; three line breaks from row 19 end on row 22 without scrolling.
  EXPECT_EQ(screen.cursor_row(), 22);
}

TEST(WindowTest, ControlCharacters) {
  // A window of 6 columns (3..8) and 3 rows (2..4).
  const struct {
    const char* name;
    // A std::string with an explicit length can carry a zero byte, which a plain literal would end
    // at.
    std::string bytes;
    // rows[0] is screen row 2, the top of the window.
    std::string rows[3];
    // In screen coordinates, so 3 is the window's left edge. For "ab\bc", a and b fill columns 3
    // and 4, code 8 goes back from 5 to 4, c replaces b and the cursor ends on 5.
    int cursor_column;
    int cursor_row;
    int bells;
  } cases[] = {
      {"backspace", "ab\bc", {"ac    ", "      ", "      "}, 5, 2, 0},
      {"backspace stops at the left edge",
       "a\b\b\b\bx",
       {"x     ", "      ", "      "},
       4,
       2,
       0},
      {"carriage return", "abc\rX", {"Xbc   ", "      ", "      "}, 4, 2, 0},
      {"line feed keeps the column",
       "ab\ncd",
       {"ab    ", "  cd  ", "      "},
       7,
       3,
       0},
      {"bell is counted, not shown",
       "a\ab\a",
       {"ab    ", "      ", "      "},
       5,
       2,
       2},
      {"reaching the right edge wraps",
       "abcdefg",
       {"abcdef", "g     ", "      "},
       4,
       3,
       0},
      {"a full row leaves the cursor on the next",
       "abcdef",
       {"abcdef", "      ", "      "},
       3,
       3,
       0},
      {"wrapping on the bottom row scrolls",
       "\n\nabcdefgh",
       {"      ", "abcdef", "gh    "},
       5,
       4,
       0},
      {"other control bytes are glyphs",
       std::string("\x01\x1b\x7f\x00", 4),
       {std::string("\x01\x1b\x7f\x00  ", 6), "      ", "      "},
       7,
       2,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.Clear(kBackground);
    screen.SetWindow(Rect{3, 2, 8, 4});
    screen.SetTextAttribute(kLogText);
    // In the scrolling case two line feeds reach row 4 without a scroll. The f then fills column 8
    // and wraps at once, which moves "abcdef" up to row 3 and leaves "gh" on row 4.
    screen.WindowWrite(c.bytes);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(RowText(screen, 2 + row, 3, 8), c.rows[row]) << "row " << row;
    }
    // Row 5 lies just below the window and has to stay blank whatever the bytes do.
    EXPECT_EQ(RowText(screen, 5, 3, 8), "      ");
    EXPECT_EQ(screen.cursor_column(), c.cursor_column);
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.TakeBells(), c.bells);
    // The call before took the count and set it back to zero.
    EXPECT_EQ(screen.TakeBells(), 0);
  }
}

TEST(WindowTest, WritesInTheTextAttributeAndSetWindowHomesTheCursor) {
  Screen screen;
  screen.Clear(kBackground);
  // Puts the cursor away from the window's corner, so that the jump to (4,19) can only come from
  // SetWindow.
  screen.MoveCursor(40, 10);
  screen.SetWindow(kLogWindow);
  EXPECT_EQ(screen.cursor_column(), 4);
  EXPECT_EQ(screen.cursor_row(), 19);
  screen.SetTextAttribute(kLogText);
  screen.WindowWrite("Hi");
  EXPECT_EQ(screen.At(4, 19), (Cell{'H', kLogText}));
  EXPECT_EQ(screen.At(5, 19), (Cell{'i', kLogText}));
  // The cell after the text keeps its old colour: setting the text attribute or the window
  // repaints nothing.
  EXPECT_EQ(screen.At(6, 19), (Cell{' ', kBackground}));
}

TEST(ScreenTest, SaveAndRestoreGiveBackCellsAndCursor) {
  Screen screen = PatternScreen();
  screen.MoveCursor(33, 7);
  // Copied after the cursor move, so before matches the state that Save records.
  const Screen before = screen;
  const Rect box{1, 1, 17, 3};
  const SavedRegion saved = screen.Save(box);
  // Cursor position and visibility both change after Save, so the checks at the end fail if
  // Restore leaves either out.
  screen.SetCursorVisible(false);
  screen.MoveCursor(2, 2);
  screen.FillCells(box, Cell{' ', Attribute(15, 4)});
  screen.DrawFrame(box, Attribute(15, 4));
  screen.WriteText(2, 2, "\aFile Not Found", Attribute(15, 4));
  // Makes sure the box really changed cells; otherwise the comparison after Restore would pass
  // without proving anything.
  ASSERT_FALSE(DifferentCells(screen, before).empty());
  screen.Restore(saved);
  EXPECT_EQ(DifferentCells(screen, before), std::vector<std::string>{});
  EXPECT_EQ(screen.cursor_column(), 33);
  EXPECT_EQ(screen.cursor_row(), 7);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST(ScreenTest, SaveOfARectPartlyOffScreenRestoresTheVisiblePart) {
  Screen screen = PatternScreen();
  const Screen before = screen;
  // Clipped to columns 75 to 80 and rows 23 to 25, so 18 cells are saved.
  const SavedRegion saved = screen.Save(Rect{75, 23, 90, 30});
  screen.FillCells(Rect{1, 1, 80, 25}, Cell{'x', 0});
  screen.Restore(saved);
  for (int row = 23; row <= 25; ++row) {
    for (int column = 75; column <= 80; ++column) {
      EXPECT_EQ(screen.At(column, row), before.At(column, row));
    }
  }
  // The cells just left of and above the saved part keep the 'x', so Restore writes no more than
  // it saved.
  EXPECT_EQ(screen.At(74, 23), (Cell{'x', 0}));
  EXPECT_EQ(screen.At(75, 22), (Cell{'x', 0}));
}

TEST(ScreenTest, MoveBlockCopiesOverlapsInBothDirections) {
  const Screen before = PatternScreen();
  Screen right = before;
  // Source and target overlap by 78 columns. Copying from left to right in place would spread
  // column 1 across the row; a leftward move has the same trouble when copied from the right.
  right.MoveBlock(Rect{1, 1, 79, 25}, 2, 1);
  Screen left = before;
  left.MoveBlock(Rect{2, 3, 80, 4}, 1, 3);
  for (int row = 1; row <= kScreenRows; ++row) {
    // Column 1 is no target of the move, so it keeps its cells.
    EXPECT_EQ(right.At(1, row), before.At(1, row));
    for (int column = 2; column <= kScreenColumns; ++column) {
      EXPECT_EQ(right.At(column, row), before.At(column - 1, row));
    }
  }
  for (int column = 1; column < kScreenColumns; ++column) {
    EXPECT_EQ(left.At(column, 3), before.At(column + 1, 3));
    EXPECT_EQ(left.At(column, 4), before.At(column + 1, 4));
    // Row 5 is below the moved block and must not change.
    EXPECT_EQ(left.At(column, 5), before.At(column, 5));
  }
  // Column 80 moves to 79 and nothing replaces it.
  EXPECT_EQ(left.At(80, 3), before.At(80, 3));
}

TEST(ScreenTest, EightyMovesRightLeaveOnlyTheFirstColumn) {
  Screen screen = PatternScreen();
  screen.FillCells(Rect{1, 1, 1, 25}, Cell{' ', kBackground});
  // After n moves columns 1 to n + 1 hold the first column's blanks, so 79 moves fill the screen
  // and the 80th changes nothing.
  for (int step = 0; step < 80; ++step) {
    screen.MoveBlock(Rect{1, 1, 79, 25}, 2, 1);
  }
  Screen blank;
  blank.Clear(kBackground);
  EXPECT_EQ(DifferentCells(screen, blank), std::vector<std::string>{});
}

TEST(ScreenTest, DrawFrameUsesDoubleLines) {
  Screen screen;
  screen.Clear(Attribute(14, 0));
  const uint8_t box = Attribute(15, 4);
  screen.DrawFrame(Rect{1, 1, 17, 3}, box);
  // A width of 17 leaves 15 cells between the corners. Reading up to column 18 also shows that
  // nothing is drawn past the right side.
  EXPECT_EQ(RowText(screen, 1, 1, 18),
            "\xC9" + std::string(15, '\xCD') + "\xBB ");
  EXPECT_EQ(RowText(screen, 2, 1, 18), "\xBA" + std::string(15, ' ') + "\xBA ");
  EXPECT_EQ(RowText(screen, 3, 1, 18),
            "\xC8" + std::string(15, '\xCD') + "\xBC ");
  EXPECT_EQ(screen.At(1, 1).attribute, box);
  EXPECT_EQ(screen.At(17, 3).attribute, box);
  // The inside keeps its old attribute, as DrawFrame writes the border alone.
  EXPECT_EQ(screen.At(2, 2).attribute, Attribute(14, 0));
  EXPECT_EQ(RowText(screen, 4, 1, 18), std::string(18, ' '));
}

TEST(ScreenTest, WritesAreClippedToTheScreen) {
  const uint8_t a = Attribute(1, 2);
  Screen screen;
  screen.WriteText(78, 5, "abcdef", a);
  // Starts two columns before the screen, so x and y are lost and z lands in column 1.
  screen.WriteText(-1, 7, "xyz", a);
  screen.WriteText(1, 0, "lost", a);
  screen.WriteText(1, 26, "lost", a);
  screen.FillCells(Rect{-5, 24, 2, 40}, Cell{'#', a});
  screen.FillAttribute(Rect{79, -3, 200, 1}, a);
  // The right side and the bottom lie off the screen. What remains is the top from column 70 to 80
  // and the left side from row 20 to 25, with no border along the screen's edge.
  screen.DrawFrame(Rect{70, 20, 90, 30}, a);
  // Needs the "abc" written to row 5 above. Moved one column right, a and b land in columns 79 and
  // 80 and c falls off.
  screen.MoveBlock(Rect{78, 5, 80, 5}, 79, 6);
  screen.At(0, 0) = Cell{'!', a};
  screen.At(81, 1) = Cell{'!', a};

  Screen expected;
  // Builds the expected screen through At alone, so it does not depend on the clipping of the
  // methods under test.
  auto put = [&](int column, int row, char character) {
    expected.At(column, row) = Cell{static_cast<uint8_t>(character), a};
  };
  put(78, 5, 'a');
  put(79, 5, 'b');
  put(80, 5, 'c');
  put(1, 7, 'z');
  for (int row = 24; row <= 25; ++row) {
    put(1, row, '#');
    put(2, row, '#');
  }
  // FillAttribute leaves characters alone, so only this half of the cell differs from a new
  // screen.
  expected.At(79, 1).attribute = a;
  expected.At(80, 1).attribute = a;
  put(70, 20, '\xC9');
  for (int column = 71; column <= 80; ++column) put(column, 20, '\xCD');
  for (int row = 21; row <= 25; ++row) put(70, row, '\xBA');
  put(79, 6, 'a');
  put(80, 6, 'b');
  EXPECT_EQ(DifferentCells(screen, expected), std::vector<std::string>{});
  // The '!' written to these positions has to be gone: reading off the screen gives a default
  // cell.
  EXPECT_EQ(screen.At(0, 0), Cell{});
  EXPECT_EQ(screen.At(81, 1), Cell{});
}

TEST(ScreenTest, ClearBlanksEveryCellAndHomesTheCursor) {
  Screen screen = PatternScreen();
  screen.MoveCursor(50, 20);
  screen.Clear(Attribute(15, 0));
  Screen expected;
  // Rect{} covers the whole screen by default. Using FillCells keeps the expected cells
  // independent of Clear.
  expected.FillCells(Rect{}, Cell{' ', Attribute(15, 0)});
  EXPECT_EQ(DifferentCells(screen, expected), std::vector<std::string>{});
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 1);
}

TEST(ScreenTest, EveryChangeAdvancesTheGeneration) {
  // Some calls leave a new screen as it was, such as filling it with Cell{} or restoring what was
  // just saved. They are listed all the same, because the counter follows the call and not a
  // comparison of cells.
  const std::vector<std::pair<const char*, std::function<void(Screen&)>>>
      changes = {
          {"At", [](Screen& s) { s.At(1, 1).character = 'x'; }},
          {"Clear", [](Screen& s) { s.Clear(0); }},
          {"WriteText", [](Screen& s) { s.WriteText(1, 1, "x", 0); }},
          {"FillCells", [](Screen& s) { s.FillCells(Rect{}, Cell{}); }},
          {"FillAttribute", [](Screen& s) { s.FillAttribute(Rect{}, 1); }},
          {"MoveBlock",
           [](Screen& s) {
             s.MoveBlock(Rect{1, 1, 2, 2}, 3, 3);
           }},
          {"DrawFrame", [](Screen& s) { s.DrawFrame(Rect{}, 0); }},
          {"Restore", [](Screen& s) { s.Restore(s.Save(Rect{})); }},
          {"MoveCursor", [](Screen& s) { s.MoveCursor(3, 3); }},
          {"SetCursorVisible", [](Screen& s) { s.SetCursorVisible(false); }},
          {"SetWindow", [](Screen& s) { s.SetWindow(kLogWindow); }},
          {"WindowWrite", [](Screen& s) { s.WindowWrite("x"); }},
          {"WindowNewLine", [](Screen& s) { s.WindowNewLine(); }},
      };
  for (const auto& [name, change] : changes) {
    // A new screen for each entry, so an earlier change cannot hide a call that fails to raise the
    // counter.
    Screen screen;
    const uint64_t before = screen.generation();
    change(screen);
    // Asks for more, not for exactly one more: Restore also calls MoveCursor, which raises the
    // counter a second time.
    EXPECT_GT(screen.generation(), before) << name;
  }
}

}  // namespace
}  // namespace quevis
