// The text screen as a pure cell model: 80 columns by 25 rows, each cell a
// code-page-437 character and an attribute byte (foreground + 16 x
// background, kept to 8 bits). Nothing here touches a terminal; the
// renderer turns a Screen into bytes for one.
//
// Coordinates are (column, row) from (1,1) at the top left. Writes that fall
// outside the screen are clipped. The screen has one current text window
// (the whole screen until SetWindow is called) with its own cursor and text
// colour, for line output with control-character handling.
#ifndef QUEVIS_TERMINAL_SCREEN_H_
#define QUEVIS_TERMINAL_SCREEN_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quevis {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

constexpr uint8_t Attribute(int foreground, int background) {
  return static_cast<uint8_t>((foreground + 16 * background) & 0xFF);
}

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = Attribute(7, 0);
  friend bool operator==(const Cell&, const Cell&) = default;
};

// An inclusive rectangle of cells.
struct Rect {
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
};

// The cells under a rectangle and the cursor, as saved before a window is
// drawn over them.
struct SavedRegion {
  Rect rect;
  std::vector<Cell> cells;
  int cursor_column = 1;
  int cursor_row = 1;
  bool cursor_visible = true;
};

class Screen {
 public:
  Screen();

  const Cell& At(int column, int row) const;
  Cell& At(int column, int row);

  // Every cell becomes a blank in attribute; the cursor goes to (1,1).
  void Clear(uint8_t attribute);
  // Writes bytes from (column,row) along the row, straight into the cells:
  // every byte is its glyph, control characters included. Clipped at the
  // right edge; the cursor does not move.
  void WriteText(int column, int row, std::string_view bytes,
                 uint8_t attribute);
  void FillCells(const Rect& rect, Cell cell);
  void FillAttribute(const Rect& rect, uint8_t attribute);
  // Copies the cells of from so that its top left lands on
  // (to_column, to_row); overlapping moves behave as if through a copy.
  void MoveBlock(const Rect& from, int to_column, int to_row);
  // A double-line frame (code page 437) around rect, in attribute.
  void DrawFrame(const Rect& rect, uint8_t attribute);

  SavedRegion Save(const Rect& rect) const;
  void Restore(const SavedRegion& saved);

  // The cursor, in screen coordinates.
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  bool cursor_visible() const { return cursor_visible_; }
  void MoveCursor(int column, int row);
  void SetCursorVisible(bool visible) {
    cursor_visible_ = visible;
    ++generation_;
  }

  // The current text window: its rectangle becomes current and its cursor
  // goes to the window's top left.
  void SetWindow(const Rect& rect);
  const Rect& window() const { return window_; }
  void SetTextAttribute(uint8_t attribute) { text_attribute_ = attribute; }
  uint8_t text_attribute() const { return text_attribute_; }
  // Line output at the window cursor in the text attribute. Code 7 asks for
  // the bell, 8 moves back one column (not past the window's left edge), 10
  // goes to the next row (scrolling at the bottom), 13 returns to the left
  // edge; every other byte is shown as its glyph. Output that reaches the
  // right edge wraps to the next row.
  void WindowWrite(std::string_view bytes);
  // Ends the line: the cursor goes to the left edge of the next row; on the
  // bottom row the window's contents move up one row and the bottom row is
  // cleared to blanks in the text attribute.
  void WindowNewLine();
  // Bells asked for by WindowWrite since the last call.
  int TakeBells();

  // A change counter, bumped by every call that may change a cell or the
  // cursor, so the terminal layer can skip frames that cannot differ.
  uint64_t generation() const { return generation_; }

 private:
  std::array<Cell, kScreenColumns * kScreenRows> cells_;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  bool cursor_visible_ = true;
  Rect window_;
  uint8_t text_attribute_ = Attribute(7, 0);
  int bells_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_SCREEN_H_
