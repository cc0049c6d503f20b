/*
 * Checks the diff renderer from two sides. The first tests split its bytes into control sequences
 * and text, and compare them with the exact sequences expected for small changes. The emulator
 * test instead feeds the bytes to a libvterm terminal and compares each cell and the cursor with
 * the Screen model, so it judges what is seen and not how it was sent. There the model, the copy
 * of what was last shown and the emulator must advance together, because a diff is right only for
 * a terminal that really shows the old frame. The last test covers the too-small frame.
 */
#include "terminal/render.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "terminal/terminal_posix.h"
#include "text/cp437.h"

namespace quevis {
namespace {

// Starts from an empty string, so the result is just what RenderFrame appended and "" means that
// nothing was sent. The default options are UTF-8 with colour.
std::string Render(const Screen* shown, const Screen& next,
                   RenderOptions options = {}) {
  std::string out;
  RenderFrame(shown, next, options, out);
  return out;
}

struct Token {
  bool control;      // a control sequence: ESC [ ... final byte
  std::string text;  // without the ESC
};

// Splits terminal output into control sequences and text; nullopt when an
// ESC does not start a complete CSI sequence.
std::optional<std::vector<Token>> Tokens(const std::string& out) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] != '\x1b') {
      // Text opens a new token only at the start or after a control sequence, so two text tokens
      // are never adjacent. 'XY' as one token therefore proves that nothing was sent between the
      // two glyphs.
      if (tokens.empty() || tokens.back().control)
        tokens.push_back({false, ""});
      tokens.back().text += out[i++];
      continue;
    }
    if (i + 1 >= out.size() || out[i + 1] != '[') return std::nullopt;
    // Parameter and intermediate bytes lie in 0x20-0x3F, and one final byte in 0x40-0x7E ends the
    // sequence. A byte from 0x80 up fails these tests whether char is signed or not, so it gives
    // nullopt.
    size_t end = i + 2;
    while (end < out.size() && out[end] >= 0x20 && out[end] <= 0x3F) ++end;
    if (end >= out.size() || out[end] < 0x40 || out[end] > 0x7E) {
      return std::nullopt;
    }
    // Keeps the '[' and the final byte: for "\x1b[0m" at i = 0, end is 3 and substr(1, 3) gives
    // "[0m". Tests can thus tell the kind of sequence from text.back().
    tokens.push_back({true, out.substr(i + 1, end - i)});
    i = end + 1;
  }
  return tokens;
}

// Output as a readable line: control sequences as written after ESC, texts
// in quotes.
std::string Describe(const std::string& out) {
  // "\x1b[5;10HX" becomes "[5;10H 'X'". Broken output becomes "malformed", which equals no
  // expected string and so fails the comparison.
  const auto tokens = Tokens(out);
  if (!tokens) return "malformed";
  std::string line;
  for (const Token& token : *tokens) {
    if (!line.empty()) line += ' ';
    line += token.control ? token.text : "'" + token.text + "'";
  }
  return line;
}

// Both values wrap modulo 256, so control bytes and bright backgrounds occur too. The attribute
// grows by 7 from column to column, so no two cells of a row share a colour and a full frame has
// to set one for each cell. Cell (1, 1) holds character 83 and attribute 8.
Screen PatternScreen() {
  Screen screen;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      screen.At(column, row) = Cell{static_cast<uint8_t>(column * 3 + row * 80),
                                    static_cast<uint8_t>(column * 7 + row)};
    }
  }
  return screen;
}

TEST(RenderTest, AnUnchangedFrameWritesNothing) {
  const Screen screen = PatternScreen();
  Screen same = screen;
  // Cells are changed and then put back, so the two screens hold the same cells under different
  // generations. The empty output must therefore come from comparing cells: a renderer that went
  // by the generation alone would send something here.
  same.FillCells(Rect{1, 1, 2, 2}, screen.At(1, 1));
  same.FillCells(Rect{1, 1, 2, 2}, screen.At(1, 1));
  same.Restore(screen.Save(Rect{}));
  ASSERT_NE(same.generation(), screen.generation());
  EXPECT_EQ(Render(&screen, same), "");
  EXPECT_EQ(Render(&screen, same, {.utf8 = false, .color = false}), "");
}

TEST(RenderTest, OnlyChangedCellsAreSent) {
  struct Change {
    int column;
    int row;
    Cell cell;
  };
  // The low four bits are the foreground and the high four the background. 0x1E is foreground 14,
  // sent as 90 + 3 = 93, on background 1, sent as 40 + 4 = 44; 0x4F gives 97;41 in the same way.
  const uint8_t kYellowOnBlue = 0x1E;
  const uint8_t kWhiteOnRed = 0x4F;
  // Each expected string ends in "[0m [1;1H": the colours are reset once a colour was set, and the
  // cursor returns to where the model has it. Even the change at (1, 1) needs that last position,
  // as writing the glyph moved the cursor to column 2.
  const struct {
    const char* name;
    std::vector<Change> changes;
    std::string expected;
  } cases[] = {
      {"one cell",
       {{10, 5, {'X', kYellowOnBlue}}},
       "[5;10H [0;93;44m 'X' [0m [1;1H"},
      {"neighbours share the position and the colour",
       {{10, 5, {'X', kYellowOnBlue}}, {11, 5, {'Y', kYellowOnBlue}}},
       "[5;10H [0;93;44m 'XY' [0m [1;1H"},
      {"a new colour for the next cell",
       {{10, 5, {'X', kYellowOnBlue}}, {11, 5, {'Y', kWhiteOnRed}}},
       "[5;10H [0;93;44m 'X' [97;41m 'Y' [0m [1;1H"},
      {"a gap needs a new position",
       {{10, 5, {'X', kYellowOnBlue}}, {12, 5, {'Y', kYellowOnBlue}}},
       "[5;10H [0;93;44m 'X' [5;12H 'Y' [0m [1;1H"},
      {"after the last column the position is set again",
       {{80, 5, {'X', kYellowOnBlue}}, {1, 6, {'Y', kYellowOnBlue}}},
       "[5;80H [0;93;44m 'X' [6;1H 'Y' [0m [1;1H"},
      {"a cell where the cursor is needs no position",
       {{1, 1, {'X', kYellowOnBlue}}},
       "[0;93;44m 'X' [0m [1;1H"},
      {"a change of colour alone",
       {{3, 3, {' ', Attribute(7, 1)}}},
       "[3;3H [0;37;44m ' ' [0m [1;1H"},
      {"a raw escape byte is its glyph",
       {{2, 2, {0x1B, Attribute(7, 0)}}, {3, 2, {0x07, Attribute(7, 0)}}},
       "[2;2H [0;37;40m '←•' [0m [1;1H"},
  };
  for (const auto& c : cases) {
    const Screen shown;
    Screen next;
    for (const Change& change : c.changes) {
      next.At(change.column, change.row) = change.cell;
    }
    EXPECT_EQ(Describe(Render(&shown, next)), c.expected) << c.name;
  }
}

// No cell differs between the two screens, so no colour is set and no closing reset follows. What
// remains is the position, and a visibility switch only where the two screens disagree.
TEST(RenderTest, CursorEndsWhereTheScreenHasIt) {
  const struct {
    bool shown_visible;
    bool next_visible;
    std::string expected;
  } cases[] = {
      {true, true, "[10;40H"},
      {true, false, "[10;40H [?25l"},
      {false, true, "[10;40H [?25h"},
  };
  for (const auto& c : cases) {
    Screen shown;
    shown.SetCursorVisible(c.shown_visible);
    Screen next = shown;
    next.MoveCursor(40, 10);
    next.SetCursorVisible(c.next_visible);
    EXPECT_EQ(Describe(Render(&shown, next)), c.expected)
        << c.shown_visible << c.next_visible;
  }
}

TEST(RenderTest, AWholeFrameStartsFromHomeAndSetsTheCursor) {
  Screen screen;
  screen.Clear(Attribute(7, 0));
  screen.MoveCursor(5, 6);
  screen.SetCursorVisible(false);
  const std::string out = Render(nullptr, screen);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u);
  EXPECT_TRUE(out.ends_with("\x1b[6;5H\x1b[?25l")) << Describe(out);
  const auto tokens = Tokens(out);
  ASSERT_TRUE(tokens);
  int positions = 0;
  int glyphs = 0;
  for (const Token& token : *tokens) {
    // The bare "[H" of the screen clearing counts as well. Row 1 starts at home and needs no
    // position, but each of the 24 later rows does, because the cursor is taken as unknown after
    // column 80: 1 + 24 + 1 = 26.
    if (token.control && token.text.back() == 'H') ++positions;
    if (!token.control) glyphs += static_cast<int>(token.text.size());
  }
  // Home, one position per later row, and the cursor.
  EXPECT_EQ(positions, 1 + (kScreenRows - 1) + 1);
  // Bytes can stand for cells only because a blank is one byte in UTF-8; a line-drawing glyph
  // would count three times.
  EXPECT_EQ(glyphs, kScreenColumns * kScreenRows);
}

TEST(RenderTest, TextModeColoursMapToAnsiColours) {
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {Attribute(7, 0), "37;40"},    {Attribute(14, 1), "93;44"},
      {Attribute(15, 4), "97;41"},   {Attribute(11, 3), "96;46"},
      {Attribute(8, 0), "90;40"},    {Attribute(3, 1), "36;44"},
      {Attribute(1, 6), "34;43"},    {Attribute(2, 5), "32;45"},
      {Attribute(4, 2), "31;42"},    {Attribute(5, 7), "35;47"},
      {Attribute(6, 0), "33;40"},    {Attribute(9, 0), "94;40"},
      {Attribute(10, 0), "92;40"},   {Attribute(12, 0), "91;40"},
      {Attribute(13, 0), "95;40"},   {Attribute(0, 15), "30;107"},
      {Attribute(1, 8), "34;100"},   {Attribute(0, 12), "30;101"},
      {Attribute(15, 15), "97;107"}, {Attribute(0, 14), "30;103"},
  };
  for (const auto& c : cases) {
    const Screen shown;
    Screen next;
    // The glyph differs from the blank default cell, so the cell is sent even when its attribute
    // matches the default one. At (1, 1) the cursor is already in place, which is why no position
    // comes before the colour.
    next.At(1, 1) = Cell{'x', c.attribute};
    EXPECT_EQ(Describe(Render(&shown, next)),
              std::string("[0;") + c.sgr + "m 'x' [0m [1;1H")
        << int{c.attribute};
  }
}

TEST(RenderTest, WithoutColourNoColourIsSet) {
  const RenderOptions no_colour{.utf8 = true, .color = false};
  const Screen screen = PatternScreen();
  const auto tokens = Tokens(Render(nullptr, screen, no_colour));
  ASSERT_TRUE(tokens);
  for (const Token& token : *tokens) {
    // The one colour sequence left is the plain reset that is part of clearing the screen.
    if (token.control && token.text.back() == 'm') {
      EXPECT_EQ(token.text, "[0m");
    }
  }
  // These rows differ as bytes and so pass the quick row comparison; it is the per-cell test,
  // which ignores attributes without colour, that keeps the output empty.
  Screen recoloured = screen;
  recoloured.FillAttribute(Rect{}, Attribute(15, 4));
  EXPECT_EQ(Render(&screen, recoloured, no_colour), "");
}

TEST(RenderTest, NoRawByteReachesTheTerminal) {
  Screen every_byte;
  // Lays the bytes out 64 to a row: 0 is at (1, 1), 63 at (64, 1), 64 at (1, 2) and 255 at (64,
  // 4). The byte serves as the attribute too, so all 256 colour pairs go through the same check.
  for (int byte = 0; byte < 256; ++byte) {
    every_byte.At(1 + byte % 64, 1 + byte / 64) =
        Cell{static_cast<uint8_t>(byte), static_cast<uint8_t>(byte)};
  }
  const Screen blank;
  for (const bool utf8 : {true, false}) {
    // The cast gives both list elements one type; a bare nullptr beside &blank would not compile.
    for (const Screen* shown : {static_cast<const Screen*>(nullptr), &blank}) {
      const std::string out =
          Render(shown, every_byte, {.utf8 = utf8, .color = true});
      const auto tokens = Tokens(out);
      ASSERT_TRUE(tokens) << "an ESC outside a CSI sequence";
      std::string text;
      for (const Token& token : *tokens) {
        if (!token.control) text += token.text;
      }
      for (const char byte : text) {
        // Where char is signed, a UTF-8 byte such as 0xE2 would be negative and fail the lower
        // bound.
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_GE(value, 0x20);
        EXPECT_NE(value, 0x7F);
        if (!utf8) {
          EXPECT_LT(value, 0x80);
        }
      }
      // Bytes 1 to 3, then 0x1D to 0x21, which runs from the control range into printable ASCII.
      // Each glyph has its own colour and so its own token; the runs are found only because the
      // tokens were joined.
      EXPECT_NE(text.find(utf8 ? "☺☻♥" : "oov"), std::string::npos);
      EXPECT_NE(text.find(utf8 ? "↔▲▼ !" : "-^v !"), std::string::npos);
    }
  }
}

// A terminal emulator fed with the renderer's output.
class Emulator {
 public:
  explicit Emulator(bool autowrap)
      : terminal_(vterm_new(kScreenRows, kScreenColumns)) {
    vterm_set_utf8(terminal_, 1);
    screen_ = vterm_obtain_screen(terminal_);
    callbacks_.settermprop = &Emulator::SetTerminalProperty;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    // The reset has to come before the autowrap switch below, since it turns autowrap on again.
    vterm_screen_reset(screen_, 1);
    if (!autowrap) Feed("\x1b[?7l");
  }
  ~Emulator() { vterm_free(terminal_); }
  // A copy would free the same terminal twice, and libvterm would go on calling back into the
  // first object through the pointer it was given.
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) {
    vterm_input_write(terminal_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  // Takes the model's coordinates, which count from 1, while libvterm counts from 0: (1, 1) is row
  // 0, column 0. cursor() returns libvterm's own counting, so its caller adds 1.
  VTermScreenCell CellAt(int column, int row) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  VTermPos cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
    return position;
  }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  static int SetTerminalProperty(VTermProp property, VTermValue* value,
                                 void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Emulator*>(user)->cursor_visible_ = value->boolean;
    }
    // Other properties are accepted as well, because libvterm takes 0 as a refusal and would not
    // store the new value.
    return 1;
  }

  VTerm* terminal_;
  VTermScreen* screen_;
  // libvterm keeps a pointer to this struct, so it must live as long as the terminal. The braces
  // leave the other callbacks null, which means not wanted.
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
};

// Three bytes reach up to 0xFFFF, enough for every glyph in the table. 0x2190 (←) becomes E2 86
// 90.
std::string Utf8(uint32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// The palette index a terminal uses for each text-mode colour.
constexpr int kPaletteIndex[16] = {0, 4,  2,  6,  1, 5,  3,  7,
                                   8, 12, 10, 14, 9, 13, 11, 15};

// Every cell of the emulator against the model: the glyph, and with colour
// the foreground and background; then the cursor.
void ExpectEmulatorShows(const Emulator& emulator, const Screen& screen,
                         const RenderOptions& options) {
  // Both loops stop at five mismatches, so a frame that is wrong throughout does not report 2000
  // cells.
  int mismatches = 0;
  for (int row = 1; row <= kScreenRows && mismatches < 5; ++row) {
    for (int column = 1; column <= kScreenColumns && mismatches < 5; ++column) {
      const Cell& cell = screen.At(column, row);
      const VTermScreenCell shown = emulator.CellAt(column, row);
      const std::string expected =
          options.utf8 ? std::string(Cp437ToUtf8(cell.character))
                       : std::string(1, Cp437ToAscii(cell.character));
      // A cell the terminal has erased or never written has code 0 and looks blank, so it is
      // compared as a space.
      const std::string glyph =
          Utf8(shown.chars[0] == 0 ? ' ' : shown.chars[0]);
      bool same = glyph == expected && shown.chars[1] == 0;
      // Attribute 0x1E must show as palette colours 11 on 4. A default colour is not indexed and
      // fails, which catches a cell whose colour was never set. The blink test holds the top
      // attribute bit to meaning a bright background.
      if (options.color) {
        same = same && VTERM_COLOR_IS_INDEXED(&shown.fg) &&
               VTERM_COLOR_IS_INDEXED(&shown.bg) &&
               shown.fg.indexed.idx == kPaletteIndex[cell.attribute & 15] &&
               shown.bg.indexed.idx == kPaletteIndex[cell.attribute >> 4] &&
               !shown.attrs.blink && !shown.attrs.reverse;
      }
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "cell (" << column << "," << row << ") shows '"
                      << glyph << "' fg " << int{shown.fg.indexed.idx} << " bg "
                      << int{shown.bg.indexed.idx} << ", model '" << expected
                      << "' attribute " << int{cell.attribute};
      }
    }
  }
  EXPECT_EQ(emulator.cursor().col + 1, screen.cursor_column());
  EXPECT_EQ(emulator.cursor().row + 1, screen.cursor_row());
  EXPECT_EQ(emulator.cursor_visible(), screen.cursor_visible());
}

// A run of screens like the program's: a full frame, panels and a log that
// scrolls with control characters in the names, scattered changes, a hidden
// cursor and the closing slide to the right, each step shown as a diff. The
// terminal runs without autowrap, as the program sets it, and with it.
TEST(RenderEmulatorTest, TheTerminalShowsWhatTheModelHolds) {
  const struct {
    RenderOptions options;
    bool autowrap;
  } settings[] = {
      {{.utf8 = true, .color = true}, false},
      {{.utf8 = true, .color = true}, true},
      {{.utf8 = true, .color = false}, false},
      {{.utf8 = false, .color = true}, false},
  };
  for (const auto& [options, autowrap] : settings) {
    SCOPED_TRACE(std::string(options.utf8 ? "utf8" : "ascii") +
                 (options.color ? " colour" : " no colour") +
                 (autowrap ? " autowrap" : ""));
    Emulator emulator(autowrap);
    Screen screen = PatternScreen();
    Screen shown = screen;
    // The whole frame brings the emulator to a known state that equals shown; without it the first
    // diff would have no true starting point.
    emulator.Feed(Render(nullptr, screen, options));
    ExpectEmulatorShows(emulator, screen, options);
    auto show = [&](const char* step) {
      SCOPED_TRACE(step);
      emulator.Feed(Render(&shown, screen, options));
      ExpectEmulatorShows(emulator, screen, options);
      // Moves on only after the diff was fed. Since the emulator is never redrawn in full, a cell
      // missed in one step stays wrong and is still caught in later ones.
      shown = screen;
    };

    screen.Clear(Attribute(15, 15));
    screen.FillCells(Rect{3, 2, 78, 15}, Cell{' ', Attribute(1, 1)});
    screen.FillCells(Rect{3, 18, 78, 23}, Cell{' ', Attribute(4, 4)});
    screen.FillCells(Rect{2, 19, 2, 24}, Cell{219, Attribute(8, 0)});
    screen.WriteText(7, 18, "Name    Upload", Attribute(14, 4));
    screen.WriteText(4, 3, "Number of Records: ", Attribute(14, 1));
    show("panels");

    screen.SetWindow(Rect{4, 19, 78, 23});
    screen.SetTextAttribute(Attribute(11, 4));
    // Seven lines go into a window of rows 19 to 23, so the later ones scroll it and the diff has
    // to carry moved text.
    for (int line = 1; line <= 7; ++line) {
      screen.WriteText(30, 3, std::to_string(line), Attribute(15, 1));
      // Sent raw, ESC [2J would clear the emulator's screen and the comparison would fail; it has
      // to arrive as glyphs.
      screen.WindowWrite("User\x1b[2J\x01 " + std::to_string(line) +
                         std::string(60, '\xB0') + "\x7f\xC9\xFF");
      screen.WindowNewLine();
      show("log line");
    }

    // The fixed seed repeats the same number sequence in each run, so a failure can be reproduced.
    std::mt19937 random(437);
    for (int step = 0; step < 20; ++step) {
      for (int change = 0; change < 30; ++change) {
        screen.At(1 + static_cast<int>(random() % kScreenColumns),
                  1 + static_cast<int>(random() % kScreenRows)) = Cell{
            static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
      }
      screen.MoveCursor(1 + static_cast<int>(random() % kScreenColumns),
                        1 + static_cast<int>(random() % kScreenRows));
      // Hidden at steps 0, 3, 6 and so on, so the diffs include hiding, showing and, from step 1
      // to 2, no switch at all.
      screen.SetCursorVisible(step % 3 != 0);
      show("scattered changes");
    }

    const SavedRegion saved = screen.Save(Rect{1, 1, 17, 3});
    screen.FillCells(Rect{1, 1, 17, 3}, Cell{' ', Attribute(15, 4)});
    screen.DrawFrame(Rect{1, 1, 17, 3}, Attribute(15, 4));
    // The leading \a is byte 7 and must show as a glyph. With it the text is 15 cells, filling
    // columns 2 to 16 between the frame's sides.
    screen.WriteText(2, 2, "\aFile Not Found", Attribute(15, 4));
    show("error box");
    screen.Restore(saved);
    show("error box removed");

    for (int step = 1; step <= 80; ++step) {
      // Moves columns 1 to 79 one column to the right. Only each sixteenth step is shown, so a
      // single diff has to carry a shift of 16 columns.
      screen.MoveBlock(Rect{1, 1, 79, 25}, 2, 1);
      if (step % 16 == 0) show("slide");
    }
    // Only colours change here, so the diff without colour has no cell to send.
    screen.FillAttribute(Rect{}, Attribute(15, 0));
    show("wiped");
  }
}

TEST(TooSmallFrameTest, BlanksTheTerminalThenWritesTheLine) {
  // The text already in the string must survive, as the frame is appended. The ESC in the prompt
  // comes out as ←, keeping control bytes out of the line, and 24 rows is one too few.
  std::string frame = "kept";
  RenderTooSmallFrame(TooSmallText({80, 24}, "\x1bX", true), frame);
  EXPECT_EQ(frame,
            "kept\x1b[0m\x1b[2J\x1b[H\u2190X Press a key. "
            "(quevis needs 80 x 25; this is 80 x 24)");
}

}  // namespace
}  // namespace quevis
