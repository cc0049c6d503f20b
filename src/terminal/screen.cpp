/*
 * Keeps the cells in one row-major array and changes them through clipped writes, block copies and
 * a scrolling text window. Coordinates count from 1, and Index does no checking, so a position
 * goes through OnScreen, ClipToScreen or a clamp first. The window and the rest of the screen
 * share one cursor: MoveCursor and Restore may leave it outside the window, and WindowWrite pulls
 * it back before it writes. Methods that may change a cell or the cursor raise generation_ even
 * when clipping leaves nothing to do.
 */
#include "terminal/screen.h"

#include <algorithm>

namespace quevis {
namespace {

constexpr uint8_t kFrameTopLeft = 201;
constexpr uint8_t kFrameTopRight = 187;
constexpr uint8_t kFrameBottomLeft = 200;
constexpr uint8_t kFrameBottomRight = 188;
constexpr uint8_t kFrameHorizontal = 205;
constexpr uint8_t kFrameVertical = 186;

bool OnScreen(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 &&
         row <= kScreenRows;
}

// (1,1) gives 0, (1,2) gives 80 and (80,25) gives 1999. An off-screen column would land in a
// neighbouring row or outside the array.
int Index(int column, int row) {
  return (row - 1) * kScreenColumns + (column - 1);
}

// The part of rect that lies on the screen; empty when right < left or
// bottom < top.
Rect ClipToScreen(const Rect& rect) {
  // {75,23,90,30} becomes {75,23,80,25}. A rectangle wholly to the right, such as {90,1,95,2},
  // becomes {90,1,80,2}, and loops from left to right then run zero times without a check.
  return Rect{std::max(rect.left, 1), std::max(rect.top, 1),
              std::min(rect.right, kScreenColumns),
              std::min(rect.bottom, kScreenRows)};
}

bool IsEmpty(const Rect& rect) {
  return rect.right < rect.left || rect.bottom < rect.top;
}

}  // namespace

Screen::Screen() { cells_.fill(Cell{}); }

const Cell& Screen::At(int column, int row) const {
  static const Cell kOffScreen{};
  if (!OnScreen(column, row)) return kOffScreen;
  return cells_[Index(column, row)];
}

Cell& Screen::At(int column, int row) {
  // A write through the returned reference cannot be noticed here, so handing it out already
  // counts as a change. Reading through this overload raises the counter too.
  ++generation_;
  // A write through an off-screen reference lands in a scratch cell and is
  // lost, like every other clipped write.
  static thread_local Cell off_screen;
  if (!OnScreen(column, row)) {
    // Blanked on every call, so a stray write made earlier cannot be read back.
    off_screen = Cell{};
    return off_screen;
  }
  return cells_[Index(column, row)];
}

// The window, the text attribute, the cursor's visibility and the pending bells stay as they were.
void Screen::Clear(uint8_t attribute) {
  ++generation_;
  cells_.fill(Cell{' ', attribute});
  cursor_column_ = 1;
  cursor_row_ = 1;
}

void Screen::WriteText(int column, int row, std::string_view bytes,
                       uint8_t attribute) {
  ++generation_;
  if (row < 1 || row > kScreenRows) return;
  for (unsigned char byte : bytes) {
    if (column > kScreenColumns) break;
    // Bytes left of the screen are skipped but still use up columns: "xyz" from column -1 leaves
    // only 'z', in column 1.
    if (column >= 1) cells_[Index(column, row)] = Cell{byte, attribute};
    ++column;
  }
}

void Screen::FillCells(const Rect& rect, Cell cell) {
  ++generation_;
  const Rect clipped = ClipToScreen(rect);
  for (int row = clipped.top; row <= clipped.bottom; ++row) {
    for (int column = clipped.left; column <= clipped.right; ++column) {
      cells_[Index(column, row)] = cell;
    }
  }
}

void Screen::FillAttribute(const Rect& rect, uint8_t attribute) {
  ++generation_;
  const Rect clipped = ClipToScreen(rect);
  for (int row = clipped.top; row <= clipped.bottom; ++row) {
    for (int column = clipped.left; column <= clipped.right; ++column) {
      cells_[Index(column, row)].attribute = attribute;
    }
  }
}

void Screen::MoveBlock(const Rect& from, int to_column, int to_row) {
  ++generation_;
  // Reading the whole source before writing gives copy semantics for any
  // overlap.
  const std::array<Cell, kScreenColumns* kScreenRows> source = cells_;
  const Rect clipped = ClipToScreen(from);
  for (int row = clipped.top; row <= clipped.bottom; ++row) {
    // Offsets count from the unclipped corner, so cells keep their place in the block when its
    // left or top is cut off. With from.left = -1 and to_column = 1, source column 1 lands in
    // column 3.
    const int target_row = to_row + (row - from.top);
    for (int column = clipped.left; column <= clipped.right; ++column) {
      const int target_column = to_column + (column - from.left);
      // Only the source was clipped, so each target needs its own check; cells that fall outside
      // are dropped.
      if (OnScreen(target_column, target_row)) {
        cells_[Index(target_column, target_row)] = source[Index(column, row)];
      }
    }
  }
}

void Screen::DrawFrame(const Rect& rect, uint8_t attribute) {
  ++generation_;
  // Clips cell by cell. Clipping the rectangle instead would draw a border along the screen's edge
  // where the frame really runs on beyond it.
  auto put = [&](int column, int row, uint8_t character) {
    if (OnScreen(column, row)) {
      cells_[Index(column, row)] = Cell{character, attribute};
    }
  };
  for (int column = rect.left + 1; column < rect.right; ++column) {
    put(column, rect.top, kFrameHorizontal);
    put(column, rect.bottom, kFrameHorizontal);
  }
  for (int row = rect.top + 1; row < rect.bottom; ++row) {
    put(rect.left, row, kFrameVertical);
    put(rect.right, row, kFrameVertical);
  }
  // In a rectangle one column wide the right corners overwrite the left ones, since they are drawn
  // later.
  put(rect.left, rect.top, kFrameTopLeft);
  put(rect.right, rect.top, kFrameTopRight);
  put(rect.left, rect.bottom, kFrameBottomLeft);
  put(rect.right, rect.bottom, kFrameBottomRight);
}

SavedRegion Screen::Save(const Rect& rect) const {
  SavedRegion saved;
  // Stores the clipped rectangle, so its size matches the number of cells saved. An empty one
  // saves no cells but still the cursor.
  saved.rect = ClipToScreen(rect);
  if (!IsEmpty(saved.rect)) {
    saved.cells.reserve(
        static_cast<size_t>(saved.rect.right - saved.rect.left + 1) *
        static_cast<size_t>(saved.rect.bottom - saved.rect.top + 1));
    for (int row = saved.rect.top; row <= saved.rect.bottom; ++row) {
      for (int column = saved.rect.left; column <= saved.rect.right; ++column) {
        saved.cells.push_back(cells_[Index(column, row)]);
      }
    }
  }
  saved.cursor_column = cursor_column_;
  saved.cursor_row = cursor_row_;
  saved.cursor_visible = cursor_visible_;
  return saved;
}

void Screen::Restore(const SavedRegion& saved) {
  ++generation_;
  const Rect clipped = ClipToScreen(saved.rect);
  const int width = saved.rect.right - saved.rect.left + 1;
  for (int row = clipped.top; row <= clipped.bottom; ++row) {
    for (int column = clipped.left; column <= clipped.right; ++column) {
      // The same row-major order in which Save pushed the cells: in a box {1,1,17,3}, (2,2) is
      // entry 1 * 17 + 1 = 18.
      const size_t source = static_cast<size_t>(row - saved.rect.top) * width +
                            static_cast<size_t>(column - saved.rect.left);
      // SavedRegion is a plain struct, so its cells may be fewer than its rectangle claims;
      // positions without one stay unchanged.
      if (source < saved.cells.size()) {
        cells_[Index(column, row)] = saved.cells[source];
      }
    }
  }
  MoveCursor(saved.cursor_column, saved.cursor_row);
  cursor_visible_ = saved.cursor_visible;
}

void Screen::MoveCursor(int column, int row) {
  ++generation_;
  cursor_column_ = std::clamp(column, 1, kScreenColumns);
  cursor_row_ = std::clamp(row, 1, kScreenRows);
}

void Screen::SetWindow(const Rect& rect) {
  ++generation_;
  window_ = ClipToScreen(rect);
  if (IsEmpty(window_)) {
    // A window needs at least one cell for its cursor.
    const int column = std::clamp(rect.left, 1, kScreenColumns);
    const int row = std::clamp(rect.top, 1, kScreenRows);
    // {90,1,95,2} gives the single cell (80,1). WindowWrite relies on left <= right and top <=
    // bottom, since std::clamp needs ordered bounds.
    window_ = Rect{column, row, column, row};
  }
  cursor_column_ = window_.left;
  cursor_row_ = window_.top;
}

void Screen::WindowWrite(std::string_view bytes) {
  ++generation_;
  const Rect& window = window_;
  // The cursor may have been moved outside the window since it was set.
  cursor_column_ = std::clamp(cursor_column_, window.left, window.right);
  cursor_row_ = std::clamp(cursor_row_, window.top, window.bottom);
  // Moves down without touching the column, so a bare code 10 continues below the same column.
  auto next_row = [&] {
    if (cursor_row_ < window.bottom) {
      ++cursor_row_;
      return;
    }
    const int width = window.right - window.left + 1;
    // Goes from the top down, so each row is read before it is overwritten. In a window of one row
    // nothing is copied and the row is just blanked.
    for (int row = window.top; row < window.bottom; ++row) {
      std::copy_n(&cells_[Index(window.left, row + 1)], width,
                  &cells_[Index(window.left, row)]);
    }
    std::fill_n(&cells_[Index(window.left, window.bottom)], width,
                Cell{' ', text_attribute_});
  };
  for (unsigned char byte : bytes) {
    switch (byte) {
      case 7:
        ++bells_;
        break;
      case 8:
        if (cursor_column_ > window.left) --cursor_column_;
        break;
      case 10:
        next_row();
        break;
      case 13:
        cursor_column_ = window.left;
        break;
      default:
        cells_[Index(cursor_column_, cursor_row_)] =
            Cell{byte, text_attribute_};
        // Wraps as soon as the last column is written, not at the next byte. Text that exactly
        // fills the bottom row therefore scrolls at once, and a WindowNewLine after it leaves an
        // empty row.
        if (cursor_column_ < window.right) {
          ++cursor_column_;
        } else {
          cursor_column_ = window.left;
          next_row();
        }
        break;
    }
  }
}

// Code 13 goes to the left edge and code 10 moves down; neither does both.
void Screen::WindowNewLine() { WindowWrite("\r\n"); }

int Screen::TakeBells() {
  // Leaves generation_ alone, as neither a cell nor the cursor changes.
  const int bells = bells_;
  bells_ = 0;
  return bells;
}

}  // namespace quevis
