/*
 * Checks the size of an error box, its cells, its key prompt, the restore of what it covered and
 * its plain one-line form. The drawing tests start from PatternedScreen, draw over it, and compare
 * cells with expected values or with a second, untouched pattern. Comparing with a blank screen
 * would hide a cell that was cleared instead of put back.
 */
#include "present/error_box.h"

#include <gtest/gtest.h>

namespace quevis {
namespace {

// A screen with a different character and attribute in every cell, so that
// a restore that misses a cell shows.
Screen PatternedScreen() {
  // Neither value is unique by itself: column 1 of row 2 and column 2 of row 1 both hold character
  // 3, but their attributes are 2 and 1.
  Screen screen;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      screen.At(column, row) =
          Cell{static_cast<uint8_t>(column + row), static_cast<uint8_t>(row)};
    }
  }
  // Away from the corner, so that the restore test can tell this position from the 1, 1 it moves
  // to.
  screen.MoveCursor(9, 20);
  return screen;
}

TEST(ErrorBoxTest, CoversTheTextPlusFrame) {
  // The 120 x's are cut to 80, which gives a right edge of 1 + 80 + 1 = 82. The rectangle follows
  // from the text and the position alone and is not clipped to the screen.
  const struct {
    ErrorBox box;
    Rect rect;
  } cases[] = {
      {ConfigurationMissingBox(), {28, 12, 28 + 26 + 1, 14}},
      {UsersFileMissingBox(), {30, 12, 30 + 23 + 1, 14}},
      {IoErrorBox(2), {1, 1, 17, 3}},
      {ErrorBox{1, 1, 15, 4, std::string(120, 'x')}, {1, 1, 82, 3}},
  };
  for (const auto& c : cases) {
    Rect rect = ErrorBoxRect(c.box);
    EXPECT_EQ(rect.left, c.rect.left) << c.box.text;
    EXPECT_EQ(rect.top, c.rect.top) << c.box.text;
    EXPECT_EQ(rect.right, c.rect.right) << c.box.text;
    EXPECT_EQ(rect.bottom, c.rect.bottom) << c.box.text;
  }
}

TEST(ErrorBoxTest, DrawsFrameTextAndColours) {
  Screen screen = PatternedScreen();
  DrawErrorBox(screen, IoErrorBox(2));
  const uint8_t white_on_red = Attribute(15, 4);
  EXPECT_EQ(screen.At(1, 1), (Cell{201, white_on_red}));   // top left
  EXPECT_EQ(screen.At(17, 1), (Cell{187, white_on_red}));  // top right
  EXPECT_EQ(screen.At(1, 3), (Cell{200, white_on_red}));
  EXPECT_EQ(screen.At(17, 3), (Cell{188, white_on_red}));
  EXPECT_EQ(screen.At(9, 1), (Cell{205, white_on_red}));
  EXPECT_EQ(screen.At(1, 2), (Cell{186, white_on_red}));
  EXPECT_EQ(screen.At(17, 2), (Cell{186, white_on_red}));
  // The bell is only a glyph, then the message.
  EXPECT_EQ(screen.At(2, 2), (Cell{7, white_on_red}));
  // The message starts in column 3: the frame takes column 1 and the bell column 2.
  const std::string message = "File Not Found";
  for (size_t i = 0; i < message.size(); ++i) {
    EXPECT_EQ(screen.At(3 + static_cast<int>(i), 2).character,
              static_cast<uint8_t>(message[i]));
  }
  // Nothing outside the box changed.
  Screen pattern = PatternedScreen();
  // The box ends at column 17 and row 3, so these are the first cells past its right and bottom
  // edges.
  EXPECT_EQ(screen.At(18, 2), pattern.At(18, 2));
  EXPECT_EQ(screen.At(1, 4), pattern.At(1, 4));
}

// The bottom line of the frame says that a key is awaited, in the middle,
// when the box is wide enough; a narrower box keeps its plain frame.
TEST(ErrorBoxTest, TheFrameSaysAKeyIsAwaited) {
  // "Twelve chars!" has 13 characters, exactly the prompt's length, so it is the narrowest box
  // that shows the prompt, right between the corners. The users file box has 23 inside, which
  // leaves (23 - 13) / 2 = 5 frame cells on each side.
  const struct {
    ErrorBox box;
    std::string bottom;  // the bottom row's cells, corners included
  } cases[] = {
      {IoErrorBox(2), "\xC8\xCD Press a key \xCD\xBC"},
      {ErrorBox{1, 1, 15, 4, "Twelve chars!"}, "\xC8 Press a key \xBC"},
      {ErrorBox{1, 1, 15, 4, "Too narrow"},
       "\xC8" + std::string(10, '\xCD') + "\xBC"},
      {UsersFileMissingBox(), "\xC8" + std::string(5, '\xCD') +
                                  " Press a key " + std::string(5, '\xCD') +
                                  "\xBC"},
  };
  for (const auto& c : cases) {
    Screen screen = PatternedScreen();
    DrawErrorBox(screen, c.box);
    const Rect rect = ErrorBoxRect(c.box);
    std::string bottom;
    for (int column = rect.left; column <= rect.right; ++column) {
      const Cell cell = screen.At(column, rect.bottom);
      EXPECT_EQ(cell.attribute, Attribute(c.box.foreground, c.box.background));
      bottom += static_cast<char>(cell.character);
    }
    EXPECT_EQ(bottom, c.bottom) << c.box.text;
  }
}

TEST(ErrorBoxTest, YellowOnBlackForTheMissingFileBoxes) {
  Screen screen = PatternedScreen();
  DrawErrorBox(screen, ConfigurationMissingBox());
  EXPECT_EQ(screen.At(28, 12), (Cell{201, Attribute(14, 0)}));
  // The box starts at column 28, so its text starts at 29 with a padding space and the first
  // letter lands on 30.
  EXPECT_EQ(screen.At(30, 13), (Cell{'Q', Attribute(14, 0)}));
  EXPECT_EQ(screen.At(29, 13), (Cell{' ', Attribute(14, 0)}));
}

TEST(ErrorBoxTest, RestorePutsBackEveryCellAndTheCursor) {
  // The last box reaches column 70 + 35 + 1 = 106 and row 26, so saving, drawing and restoring
  // must all cope with a rectangle that leaves the screen.
  for (const ErrorBox& box :
       {ConfigurationMissingBox(), UsersFileMissingBox(), IoErrorBox(5),
        ErrorBox{70, 24, 15, 4, "runs off the right and bottom edges"}}) {
    Screen screen = PatternedScreen();
    SavedRegion saved = DrawErrorBox(screen, box);
    // Moves the cursor off its saved place; otherwise the cursor checks below could pass without
    // Restore doing anything about it.
    screen.MoveCursor(1, 1);
    screen.Restore(saved);
    Screen pattern = PatternedScreen();
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        ASSERT_EQ(screen.At(column, row), pattern.At(column, row))
            << box.text << " at " << column << "," << row;
      }
    }
    EXPECT_EQ(screen.cursor_column(), 9);
    EXPECT_EQ(screen.cursor_row(), 20);
  }
}

TEST(ErrorBoxLineTest, DropsPaddingAndBellAndAddsDetail) {
  EXPECT_EQ(ErrorBoxLine(ConfigurationMissingBox(), ""),
            "QUEVIS.CFG file missing!");
  EXPECT_EQ(ErrorBoxLine(IoErrorBox(5), "USERS: Permission denied"),
            "File Access Denied (USERS: Permission denied)");
}

}  // namespace
}  // namespace quevis
