// Code page 437 glyphs as Unicode: the table every byte of the screen and
// of a user record goes through before it reaches a terminal or a line of
// plain output, so that no raw byte ever does.
#ifndef QUEVIS_TEXT_CP437_H_
#define QUEVIS_TEXT_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quevis {

// The UTF-8 text of the glyph of byte b: the graphic glyphs for 0x01-0x1F
// and 0x7F (0x00 is a blank).
std::string_view Cp437ToUtf8(uint8_t b);
// A printable ASCII stand-in for the glyph, for terminals whose locale is
// not UTF-8.
char Cp437ToAscii(uint8_t b);
// bytes as glyph text (UTF-8, or the ASCII stand-ins when utf8 is false).
std::string GlyphText(std::string_view bytes, bool utf8);
// The same, appended to out.
void AppendGlyphText(std::string_view bytes, bool utf8, std::string& out);

// UTF-8 text with every capital letter of code page 437's glyphs, and every
// capital whose small letter is one of them ("À" for "à", "Σ" for "σ"), made
// small, so that names compare without regard to case as the board shows
// them: "JÜRGEN FALK" and "Jürgen Falk" fold alike. Bytes that are not
// UTF-8 are kept as they are.
std::string LowerCaseGlyphs(std::string_view utf8);

}  // namespace quevis

#endif  // QUEVIS_TEXT_CP437_H_
