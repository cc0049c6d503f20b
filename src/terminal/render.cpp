#include "terminal/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "text/cp437.h"

namespace quevis {
namespace {

// Attributes reset, screen cleared, cursor home: the start of a whole frame.
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[2J\x1b[H";

// Rows are compared as bytes.
static_assert(sizeof(Cell) == 2);

// Text-mode colour order (black, blue, green, cyan, red, magenta, brown,
// grey) to the ANSI order (black, red, green, yellow, blue, magenta, cyan,
// white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The SGR parameters of every attribute ("93;44"): foreground, then
// background; the top bit selects a bright background, never blinking.
struct ColourParameters {
  char text[256][8] = {};
  uint8_t length[256] = {};
};

constexpr ColourParameters MakeColourParameters() {
  ColourParameters table;
  for (int attribute = 0; attribute < 256; ++attribute) {
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;
    const int codes[2] = {
        (foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7],
        (background < 8 ? 40 : 100) + kAnsiColour[background & 7]};
    int length = 0;
    for (int code : codes) {
      if (length > 0) table.text[attribute][length++] = ';';
      if (code >= 100) table.text[attribute][length++] = '1';
      table.text[attribute][length++] = static_cast<char>('0' + code / 10 % 10);
      table.text[attribute][length++] = static_cast<char>('0' + code % 10);
    }
    table.length[attribute] = static_cast<uint8_t>(length);
  }
  return table;
}

constexpr ColourParameters kColourParameters = MakeColourParameters();

// Each glyph's bytes padded to four, so that a glyph is copied in one move.
struct GlyphBytes {
  char bytes[4];
  uint8_t length;
};

std::array<GlyphBytes, 256> MakeGlyphTable(bool utf8) {
  std::array<GlyphBytes, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    GlyphBytes& glyph = table[byte];
    if (utf8) {
      const std::string_view text = Cp437ToUtf8(static_cast<uint8_t>(byte));
      glyph.length = static_cast<uint8_t>(std::min<size_t>(text.size(), 4));
      std::copy_n(text.begin(), glyph.length, glyph.bytes);
    } else {
      glyph.bytes[0] = Cp437ToAscii(static_cast<uint8_t>(byte));
      glyph.length = 1;
    }
  }
  return table;
}

// Whether a terminal showing a must be sent b, in the given options.
bool Differs(const Cell& a, const Cell& b, const RenderOptions& options) {
  if (options.color && a.attribute != b.attribute) return true;
  if (options.utf8) return a.character != b.character;
  return Cp437ToAscii(a.character) != Cp437ToAscii(b.character);
}

// Appends "\x1b[row;columnH"; coordinates are 1 to 99.
char* PutCursorPosition(char* out, int column, int row) {
  *out++ = '\x1b';
  *out++ = '[';
  if (row >= 10) *out++ = static_cast<char>('0' + row / 10);
  *out++ = static_cast<char>('0' + row % 10);
  *out++ = ';';
  if (column >= 10) *out++ = static_cast<char>('0' + column / 10);
  *out++ = static_cast<char>('0' + column % 10);
  *out++ = 'H';
  return out;
}

}  // namespace

void RenderFrame(const Screen* shown, const Screen& next,
                 const RenderOptions& options, std::string& out) {
  static const std::array<GlyphBytes, 256> kUtf8Glyphs = MakeGlyphTable(true);
  static const std::array<GlyphBytes, 256> kAsciiGlyphs = MakeGlyphTable(false);
  const std::array<GlyphBytes, 256>& glyphs =
      options.utf8 ? kUtf8Glyphs : kAsciiGlyphs;
  const bool color = options.color;

  // Where the terminal's cursor is (column 0: not known) and the colour last
  // set in this frame (-1: none yet).
  int cursor_column;
  int cursor_row;
  int attribute = -1;
  if (shown == nullptr) {
    out += kClearScreen;
    cursor_column = 1;
    cursor_row = 1;
  } else {
    cursor_column = shown->cursor_column();
    cursor_row = shown->cursor_row();
  }

  // A position, "\x1b[0;97;107m" and a glyph fit in 32 bytes.
  constexpr size_t kLongestCell = 32;
  char buffer[kScreenColumns * kLongestCell];
  for (int row = 1; row <= kScreenRows; ++row) {
    // The cells of a row lie side by side.
    const Cell* next_row = &next.At(1, row);
    const Cell* shown_row = shown == nullptr ? nullptr : &shown->At(1, row);
    if (shown_row != nullptr &&
        std::memcmp(next_row, shown_row, sizeof(Cell) * kScreenColumns) == 0) {
      continue;
    }
    char* end = buffer;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell cell = next_row[column - 1];
      if (shown_row != nullptr &&
          !Differs(shown_row[column - 1], cell, options)) {
        continue;
      }
      if (column != cursor_column || row != cursor_row) {
        end = PutCursorPosition(end, column, row);
      }
      if (color && cell.attribute != attribute) {
        // The first colour of a frame also resets whatever else the
        // terminal may have been left with.
        const std::string_view start = attribute < 0 ? "\x1b[0;" : "\x1b[";
        end = std::copy(start.begin(), start.end(), end);
        end = std::copy_n(kColourParameters.text[cell.attribute],
                          kColourParameters.length[cell.attribute], end);
        *end++ = 'm';
        attribute = cell.attribute;
      }
      const GlyphBytes& glyph = glyphs[cell.character];
      std::copy_n(glyph.bytes, 4, end);
      end += glyph.length;
      // Autowrap is off: after the last column the terminal's cursor
      // position is not to be relied on.
      cursor_row = row;
      cursor_column = column < kScreenColumns ? column + 1 : 0;
    }
    out.append(buffer, end);
  }

  // The terminal is left in its default colours between frames.
  if (attribute >= 0) out += "\x1b[0m";
  if (next.cursor_column() != cursor_column ||
      next.cursor_row() != cursor_row) {
    char position[kLongestCell];
    out.append(position, PutCursorPosition(position, next.cursor_column(),
                                           next.cursor_row()));
  }
  if (shown == nullptr || shown->cursor_visible() != next.cursor_visible()) {
    out += next.cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
  }
}

void RenderTooSmallFrame(std::string_view line, std::string& out) {
  out += kClearScreen;
  out += line;
}

std::string_view TakeTerminalSequence() {
  return "\x1b[?1049h"  // alternate screen
         "\x1b[?25l"    // cursor hidden
         "\x1b[?7l";    // autowrap off
}

std::string_view GiveBackTerminalSequence() {
  return "\x1b[0m"      // attributes reset
         "\x1b[?1049l"  // normal screen
         "\x1b[?25h"    // cursor shown
         "\x1b[?7h";    // autowrap on
}

}  // namespace quevis
