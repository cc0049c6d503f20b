#include "text/cp437.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quevis {
namespace {

// Byte 0 is a blank and byte 255 (a no-break space) shows as a plain space,
// so that every glyph is one printable code point.
// clang-format off
constexpr std::array<std::string_view, 256> kUtf8Glyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•",  // 0x00
    "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨",  // 0x10
    "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'",  // 0x20
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",  // 0x30
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",  // 0x40
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 0x50
    "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",  // 0x60
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",  // 0x70
    "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç",  // 0x80
    "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù",  // 0x90
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",  // 0xA0
    "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖",  // 0xB0
    "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟",  // 0xC0
    "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",  // 0xD0
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ",  // 0xE0
    "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈",  // 0xF0
    "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};
// clang-format on

// Stand-ins that keep the shape: lines become + - |, shades and blocks #,
// accented letters their base letter.
constexpr char kAsciiLow[33] =
    " oov****#o#++***"   // 0x00-0x0F
    "><|!PS_|^v><L-^v";  // 0x10-0x1F
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++-++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "asGpSsutFOOd8fen"   // 0xE0
    "=+><||/~o..vn2# ";  // 0xF0

}  // namespace

std::string_view Cp437ToUtf8(uint8_t b) { return kUtf8Glyphs[b]; }

char Cp437ToAscii(uint8_t b) {
  if (b < 0x20) return kAsciiLow[b];
  if (b == 0x7F) return '^';
  if (b < 0x80) return static_cast<char>(b);
  return kAsciiHigh[b - 0x80];
}

std::string GlyphText(std::string_view bytes, bool utf8) {
  std::string text;
  AppendGlyphText(bytes, utf8, text);
  return text;
}

namespace {

bool IsPrintableAscii(char byte) {
  const auto code = static_cast<uint8_t>(byte);
  return code >= 0x20 && code < 0x7F;
}

// Where the run of printable ASCII from at ends, looked at eight bytes at a
// time: in a group with a byte below 0x20 the subtraction leaves a high bit
// that the byte did not have, and in one with a byte of 0x7F or above the
// byte or its sum with 1 has it.
const char* PrintableRunEnd(const char* at, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  while (end - at >= 8) {
    uint64_t group = 0;
    std::memcpy(&group, at, sizeof group);
    const uint64_t below = (group - 0x20 * kOnes) & ~group & kHighBits;
    const uint64_t above = ((group + kOnes) | group) & kHighBits;
    if ((below | above) != 0) break;
    at += 8;
  }
  while (at < end && IsPrintableAscii(*at)) ++at;
  return at;
}

}  // namespace

void AppendGlyphText(std::string_view bytes, bool utf8, std::string& out) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    // Printable ASCII is its own glyph in both forms: a run of it goes in
    // one piece.
    const char* const plain = at;
    at = PrintableRunEnd(at, end);
    out.append(plain, at);
    if (at == end) break;
    const auto code = static_cast<uint8_t>(*at++);
    if (utf8) {
      out += Cp437ToUtf8(code);
    } else {
      out += Cp437ToAscii(code);
    }
  }
}

namespace {

// The small letter of a capital among code page 437's letters and their
// partners: ASCII, Latin-1 (but the multiplication sign), Y with diaeresis
// and the Greek capitals.
char32_t SmallLetter(char32_t code_point) {
  if (code_point >= U'A' && code_point <= U'Z') return code_point + 0x20;
  if (code_point >= 0xC0 && code_point <= 0xDE && code_point != 0xD7) {
    return code_point + 0x20;
  }
  if (code_point == 0x178) return 0xFF;
  if (code_point >= 0x391 && code_point <= 0x3A9 && code_point != 0x3A2) {
    return code_point + 0x20;
  }
  return code_point;
}

}  // namespace

std::string LowerCaseGlyphs(std::string_view utf8) {
  std::string folded;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto first = static_cast<uint8_t>(utf8[i]);
    const auto next =
        i + 1 < utf8.size() ? static_cast<uint8_t>(utf8[i + 1]) : uint8_t{0};
    // Every capital that folds is one byte or two; so is its small letter.
    if (first >= 0xC2 && first <= 0xDF && (next & 0xC0) == 0x80) {
      const char32_t small = SmallLetter(
          static_cast<char32_t>((first & 0x1F) << 6 | (next & 0x3F)));
      folded += static_cast<char>(0xC0 | (small >> 6));
      folded += static_cast<char>(0x80 | (small & 0x3F));
      ++i;
    } else {
      folded += static_cast<char>(first < 0x80 ? SmallLetter(first) : first);
    }
  }
  return folded;
}

}  // namespace quevis
