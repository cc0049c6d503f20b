#include "console/render.h"

#include "console/cp437.h"

namespace quevis {
namespace {

// Text-mode colour order (black, blue, green, cyan, red, magenta, brown,
// grey) to the ANSI order (black, red, green, yellow, blue, magenta, cyan,
// white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendDecimal(std::string& out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out += digits[--count];
}

void AppendCursorPosition(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendDecimal(out, row);
  out += ';';
  AppendDecimal(out, column);
  out += 'H';
}

// The colour of attribute as SGR parameters: foreground, then background;
// the top bit selects a bright background, never blinking.
void AppendColourParameters(std::string& out, uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  AppendDecimal(out, (foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
  out += ';';
  AppendDecimal(out, (background < 8 ? 40 : 100) + kAnsiColour[background & 7]);
}

// Emits the cells of one frame, keeping track of where the terminal's
// cursor is and which colour it last set.
class FrameWriter {
 public:
  FrameWriter(const RenderOptions& options, std::string& out)
      : options_(options), out_(out) {}

  void AssumeCursorAt(int column, int row) {
    column_ = column;
    row_ = row;
  }

  void WriteCell(int column, int row, const Cell& cell) {
    if (column != column_ || row != row_) {
      AppendCursorPosition(out_, column, row);
    }
    if (options_.color && cell.attribute != attribute_) {
      out_ += "\x1b[";
      // The first colour of a frame also resets whatever else the terminal
      // may have been left with.
      if (attribute_ < 0) out_ += "0;";
      AppendColourParameters(out_, cell.attribute);
      out_ += 'm';
      attribute_ = cell.attribute;
    }
    if (options_.utf8) {
      out_ += Cp437ToUtf8(cell.character);
    } else {
      out_ += Cp437ToAscii(cell.character);
    }
    // Autowrap is off: after the last column the terminal's cursor position
    // is not to be relied on.
    row_ = row;
    column_ = column < kScreenColumns ? column + 1 : 0;
  }

  void PlaceCursor(int column, int row) {
    if (column != column_ || row != row_) {
      AppendCursorPosition(out_, column, row);
      AssumeCursorAt(column, row);
    }
  }

  // Leaves the terminal in its default colours between frames.
  void ResetColour() {
    if (attribute_ >= 0) out_ += "\x1b[0m";
    attribute_ = -1;
  }

 private:
  const RenderOptions& options_;
  std::string& out_;
  int column_ = 0;  // 0: unknown
  int row_ = 0;
  int attribute_ = -1;  // -1: none set in this frame
};

// Whether a terminal showing a must be sent b, in the given options.
bool Differs(const Cell& a, const Cell& b, const RenderOptions& options) {
  if (options.color && a.attribute != b.attribute) return true;
  if (options.utf8) return a.character != b.character;
  return Cp437ToAscii(a.character) != Cp437ToAscii(b.character);
}

}  // namespace

void RenderFrame(const Screen* shown, const Screen& next,
                 const RenderOptions& options, std::string& out) {
  FrameWriter writer(options, out);
  if (shown == nullptr) {
    // A whole frame: about 3 bytes a glyph plus colour changes.
    out.reserve(out.size() + 4 * kScreenColumns * kScreenRows + 512);
    out += "\x1b[0m\x1b[2J\x1b[H";
    writer.AssumeCursorAt(1, 1);
  } else {
    writer.AssumeCursorAt(shown->cursor_column(), shown->cursor_row());
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = next.At(column, row);
      if (shown == nullptr || Differs(shown->At(column, row), cell, options)) {
        writer.WriteCell(column, row, cell);
      }
    }
  }
  writer.ResetColour();
  writer.PlaceCursor(next.cursor_column(), next.cursor_row());
  if (shown == nullptr || shown->cursor_visible() != next.cursor_visible()) {
    out += next.cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
  }
}

}  // namespace quevis
