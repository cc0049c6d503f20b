#include "text/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quevis {
namespace {

// The code point of text when it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> SingleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length;
  char32_t code;
  if (lead < 0x80) {
    length = 1;
    code = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return code;
}

TEST(Cp437Test, GlyphsOfChosenBytes) {
  const struct {
    uint8_t byte;
    const char* utf8;
    char ascii;
  } cases[] = {
      {0x00, " ", ' '}, {0x01, "☺", 'o'}, {0x07, "•", '*'}, {0x0A, "◙", '#'},
      {0x1B, "←", '<'}, {0x41, "A", 'A'}, {0x7F, "⌂", '^'}, {0x82, "é", 'e'},
      {0xB3, "│", '|'}, {0xC4, "─", '-'}, {0xC9, "╔", '+'}, {0xCD, "═", '-'},
      {0xDB, "█", '#'}, {0xE1, "ß", 's'}, {0xFE, "■", '#'}, {0xFF, " ", ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << int{c.byte};
    EXPECT_EQ(Cp437ToAscii(c.byte), c.ascii) << int{c.byte};
  }
}

TEST(Cp437Test, EveryByteIsOnePrintableCodePoint) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view text = Cp437ToUtf8(static_cast<uint8_t>(byte));
    const std::optional<char32_t> code = SingleCodePoint(text);
    ASSERT_TRUE(code.has_value()) << byte;
    EXPECT_GE(*code, 0x20u) << byte;
    EXPECT_FALSE(*code >= 0x7F && *code <= 0x9F) << byte;
  }
}

TEST(Cp437Test, EveryByteHasAPrintableAsciiStandIn) {
  for (int byte = 0; byte < 256; ++byte) {
    const char stand_in = Cp437ToAscii(static_cast<uint8_t>(byte));
    EXPECT_GE(stand_in, 0x20) << byte;
    EXPECT_LE(stand_in, 0x7E) << byte;
    if (byte >= 0x20 && byte <= 0x7E) {
      EXPECT_EQ(stand_in, byte);
    }
  }
}

TEST(Cp437Test, LinesAndBlocksHaveShapedStandIns) {
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t code =
        SingleCodePoint(Cp437ToUtf8(static_cast<uint8_t>(byte))).value_or(0);
    const char stand_in = Cp437ToAscii(static_cast<uint8_t>(byte));
    if (code >= 0x2500 && code <= 0x257F) {
      EXPECT_NE(std::string_view("+-|").find(stand_in), std::string::npos)
          << byte;
    } else if ((code >= 0x2580 && code <= 0x259F) || code == 0x25A0) {
      EXPECT_EQ(stand_in, '#') << byte;
    }
  }
}

// The C library's converter is an independent copy of the upper half.
TEST(Cp437Test, UpperHalfAgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "no IBM437 converter";
  }
  for (int byte = 0x20; byte < 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_pointer = in;
    char* out_pointer = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left),
              static_cast<size_t>(-1))
        << byte;
    EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(byte)),
              std::string(out, out_pointer))
        << byte;
  }
  iconv_close(converter);
}

TEST(Cp437Test, GlyphTextMapsEveryByte) {
  const std::string bytes("A\x00\x1b\xc9\x07z", 6);
  EXPECT_EQ(GlyphText(bytes, true), "A ←╔•z");
  EXPECT_EQ(GlyphText(bytes, false), "A <+*z");
  EXPECT_EQ(GlyphText("", true), "");
}

}  // namespace
}  // namespace quevis

namespace quevis {
namespace {

// GlyphText copies printable ASCII in runs: the result must still be every
// byte's own glyph, in both forms, wherever the runs start and stop.
TEST(GlyphTextTest, RunsGiveTheSameTextAsByteByByte) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string samples[] = {all, "Plain name  ", "\x1b[2Jx\x7f",
                                 "",  "\xff",         "ab\x01"};
  for (const std::string& sample : samples) {
    std::string utf8, ascii;
    for (unsigned char byte : sample) {
      utf8 += Cp437ToUtf8(byte);
      ascii += Cp437ToAscii(byte);
    }
    EXPECT_EQ(GlyphText(sample, true), utf8);
    EXPECT_EQ(GlyphText(sample, false), ascii);
  }
}

// Printable ASCII is looked at eight bytes at a time: every byte, at every
// place in and around an eight-byte group, in lines of every length up to
// three groups, gives its own glyph and leaves the plain bytes
// around it as they are.
TEST(GlyphTextTest, EveryByteAtEveryPlaceOfAWordGivesItsOwnGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t length = 1; length <= 24; ++length) {
      for (size_t place = 0; place < length; ++place) {
        std::string line(length, 'a');
        for (size_t i = 0; i < length; ++i) {
          line[i] = static_cast<char>(' ' + (i * 7) % 95);  // 0x20-0x7E
        }
        line[place] = static_cast<char>(byte);
        std::string utf8, ascii;
        for (unsigned char b : line) {
          utf8 += Cp437ToUtf8(b);
          ascii += Cp437ToAscii(b);
        }
        ASSERT_EQ(GlyphText(line, true), utf8)
            << "byte " << byte << " at " << place << " of " << length;
        ASSERT_EQ(GlyphText(line, false), ascii)
            << "byte " << byte << " at " << place << " of " << length;
      }
    }
  }
}

// Every capital among the code page's glyphs folds to its small letter, and
// so does each capital whose small letter is one of them; what has no case,
// or is not UTF-8, stays as it is.
TEST(LowerCaseGlyphsTest, TheCodePagesCapitalsFoldToTheirSmallLetters) {
  const struct {
    std::string_view text;
    std::string_view folded;
  } cases[] = {
      {"JOHN DOE", "john doe"},
      {"J\u00DCRGEN FALK", "j\u00FCrgen falk"},
      {"\u00C7\u00C4\u00C5\u00C9\u00C6\u00D6\u00DC\u00D1",
       "\u00E7\u00E4\u00E5\u00E9\u00E6\u00F6\u00FC\u00F1"},
      // Capitals the code page lacks, of small letters it has.
      {"\u00C0\u00C2\u00CA\u00CF\u00D4\u00DA\u0178",
       "\u00E0\u00E2\u00EA\u00EF\u00F4\u00FA\u00FF"},
      {"\u0393\u03A3\u03A6\u0398\u03A9", "\u03B3\u03C3\u03C6\u03B8\u03C9"},
      // No case: the multiplication sign, sharp s, box lines, digits.
      {"\u00D7\u00DF\u2554\u2550 42", "\u00D7\u00DF\u2554\u2550 42"},
      {"\x81\xC3 A\xFF", "\x81\xC3 a\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowerCaseGlyphs(c.text), c.folded) << c.text;
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string glyph(Cp437ToUtf8(static_cast<uint8_t>(byte)));
    const std::string folded = LowerCaseGlyphs(glyph);
    EXPECT_EQ(LowerCaseGlyphs(folded), folded) << "byte " << byte;
  }
}

}  // namespace
}  // namespace quevis
