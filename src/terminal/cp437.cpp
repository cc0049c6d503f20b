#include "terminal/cp437.h"

#include <array>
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

bool IsPrintableAscii(char byte) { return byte >= 0x20 && byte < 0x7F; }

// Whether all eight bytes of word are printable ASCII (0x20-0x7E): no byte
// below 0x20 (a byte below it borrows into its top bit, which a byte from
// 0x80 up already has set and is caught below) and none above 0x7E (adding
// 1 carries 0x7F into the top bit).
bool AllPrintableAscii(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kTopBits = 0x8080808080808080;
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kTopBits;
  const uint64_t above_tilde = ((word + kOnes) | word) & kTopBits;
  return (below_space | above_tilde) == 0;
}

// How many bytes at the start of bytes are printable ASCII, looked at eight
// at a time while they all are.
size_t PrintableRunLength(std::string_view bytes) {
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (!AllPrintableAscii(word)) break;
  }
  while (at < bytes.size() && IsPrintableAscii(bytes[at])) ++at;
  return at;
}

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

void AppendGlyphText(std::string_view bytes, bool utf8, std::string& out) {
  size_t at = 0;
  bool room_made = false;
  for (;;) {
    // Printable ASCII is its own glyph in both forms: copied a run at a time.
    const size_t run = at + PrintableRunLength(bytes.substr(at));
    out.append(bytes.data() + at, run - at);
    if (run == bytes.size()) return;
    // Room for the rest as three-byte glyphs, made once, and only for a
    // text that is not all printable ASCII.
    if (!room_made) {
      const size_t rest = bytes.size() - run;
      out.reserve(out.size() + (utf8 ? rest * 3 : rest));
      room_made = true;
    }
    const auto byte = static_cast<unsigned char>(bytes[run]);
    if (utf8) {
      out += Cp437ToUtf8(byte);
    } else {
      out += Cp437ToAscii(byte);
    }
    at = run + 1;
  }
}

}  // namespace quevis
