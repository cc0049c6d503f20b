/*
 * Pins down the number texts and their justification. Tables of value, decimals and expected text
 * go through ExpectTexts; the other number tests read random doubles back, or hold the quick
 * road's text against ExactNumberText. The last test does the same for AssignJustifiedNumberText,
 * against a number text passed through Justify. The random generators have fixed seeds, so a
 * failure repeats on the next run.
 */
#include "present/report_fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quevis {
namespace {

struct NumberCase {
  double value;
  int decimals;
  const char* text;
};

// The number text of value on its own.
std::string NumberText(double value, int decimals) {
  std::string text;
  AppendNumberText(value, decimals, text);
  return text;
}

void ExpectTexts(const std::vector<NumberCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.value, c.decimals), c.text)
        << c.value << " with " << c.decimals << " decimals";
    // Appended, the same text follows what was there, by either road.
    std::string appended = "x";
    AppendNumberText(c.value, c.decimals, appended);
    EXPECT_EQ(appended, std::string("x") + c.text) << c.value;
  }
}

TEST(NumberTextTest, WholeNumbersAndOneDecimal) {
  // 9.96 and 99.96 carry through their nines into a new digit, while 0.04 and 1e-300 round to zero
  // and still show their decimal.
  ExpectTexts({
      {0, 0, "0"},
      {0, 1, "0.0"},
      {1, 0, "1"},
      {123, 0, "123"},
      {123456789, 0, "123456789"},
      {12.34, 1, "12.3"},
      {123.4, 1, "123.4"},
      {1234.5, 1, "1234.5"},
      {9.96, 1, "10.0"},
      {99.96, 1, "100.0"},
      {0.04, 1, "0.0"},
      {0.3, 1, "0.3"},
      {1e-300, 1, "0.0"},
      {0.96, 0, "1"},
  });
}

TEST(NumberTextTest, ElevenSignificantDigitsThenZeros) {
  // In 123456789016 the twelfth digit is rounded away and a 0 holds its place; 999999999995
  // carries all the way and grows to thirteen digits. 12345678901.25 has used its eleven digits
  // before the point, so its decimal can only be 0.
  ExpectTexts({
      {12345678901, 0, "12345678901"},
      {99999999999, 0, "99999999999"},
      {123456789012, 0, "123456789010"},
      {123456789016, 0, "123456789020"},
      {999999999995, 0, "1000000000000"},
      {1099511627776, 0, "1099511627800"},  // 2^40
      {12345678901.25, 1, "12345678901.0"},
      {1234567890.16, 1, "1234567890.2"},
      {123456789.125, 1, "123456789.1"},
      {0.123456789012345, 1, "0.1"},
  });
}

// Ties are decided on the double's exact value, half away from zero.
TEST(NumberTextTest, ExactHalvesRoundAwayFromZero) {
  // No case here is written by the quick road: 12345678902.5 is too large for it, and the others
  // scale to within 10^-4 of a half. The exact digits decide: 2.25 has a 5 after 2.2 and goes up,
  // while 0.15 is stored as 0.1499..., has a 4 after 0.1 and stays.
  ExpectTexts({
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {3.5, 0, "4"},
      {-2.5, 0, "-3"},
      {2.25, 1, "2.3"},
      {1.25, 1, "1.3"},
      {8.25, 1, "8.3"},
      {10.25, 1, "10.3"},
      {-1.25, 1, "-1.3"},
      {12345678902.5, 0, "12345678903"},
      // Not exact halves: 0.05 is stored just above, 0.15 and 0.35 just
      // below.
      {1.0 / 20, 1, "0.1"},
      {0.15, 1, "0.1"},
      {0.35, 1, "0.3"},
  });
}

TEST(NumberTextTest, NegativesHaveAMinusUnlessTheyRoundToZero) {
  // The sign has to follow the rounded digits, not the input: -0.4 is below zero, yet its text is
  // a plain 0.
  ExpectTexts({
      {-123, 0, "-123"},
      {-12.34, 1, "-12.3"},
      {-123456789012, 0, "-123456789010"},
      {-0.04, 1, "0.0"},
      {-0.4, 0, "0"},
      {-0.0, 0, "0"},
  });
}

TEST(NumberTextTest, HugeValuesAreElevenDigitsAndZerosWithoutExponent) {
  const std::string big = NumberText(std::ldexp(1.0, 255), 0);
  // 2^255 has 77 digits. The first eleven, 57896044618, are followed by a 6 and go up to
  // 57896044619, and 66 zeros stand for the rest.
  EXPECT_EQ(big, "57896044619" + std::string(66, '0'));

  const std::string max = NumberText(std::numeric_limits<double>::max(), 1);
  // The largest double has 309 integer digits, the longest integer part there is: eleven rounded
  // ones and 298 zeros.
  EXPECT_EQ(max, "17976931349" + std::string(298, '0') + ".0");
  EXPECT_EQ(NumberText(-std::numeric_limits<double>::max(), 0),
            "-17976931349" + std::string(298, '0'));
}

TEST(NumberTextTest, NonFiniteValuesHaveFixedTexts) {
  // NaN and the infinities fail the quick road's magnitude check, and ExactNumberText returns
  // their texts before converting digits, so INF gets no decimal although one is asked for.
  ExpectTexts({
      {std::numeric_limits<double>::quiet_NaN(), 0, "NAN"},
      {std::numeric_limits<double>::infinity(), 1, "INF"},
      {-std::numeric_limits<double>::infinity(), 0, "-INF"},
  });
}

// Any finite double: plain digits, at most 11 significant, and within half a
// unit of the last shown place (or one part in 10^10) of the value.
TEST(NumberTextTest, ArbitraryDoublesReadBackClose) {
  std::mt19937_64 random(2026);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach every sign and exponent, including the patterns for NaN and infinity,
    // which the next line skips.
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    // Half of them brought to the range where totals and ratios live.
    int exponent = 0;
    // frexp brings a nonzero magnitude into 0.5 to 1 and ldexp scales it by 2^-20 to 2^58, so
    // these values fall on both sides of the quick road's 10^10 limit.
    if (i % 2 == 0)
      value = std::ldexp(std::frexp(value, &exponent), i % 80 - 20);
    for (int decimals : {0, 1}) {
      const std::string text = NumberText(value, decimals);
      ASSERT_EQ(text.find_first_not_of("-0123456789."), std::string::npos)
          << text;
      std::string digits;
      for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
      }
      const size_t first = digits.find_first_not_of('0');
      if (first != std::string::npos) {
        const size_t last = digits.find_last_not_of('0');
        // Zeros at either end only hold places and are not counted: 123456789010 has 11
        // significant digits.
        ASSERT_LE(last - first + 1, 11u) << text;
      }
      const double back = std::strtod(text.c_str(), nullptr);
      // The first bound is half of the last place shown. The second takes over once digits before
      // the point are rounded away: near 123456789012 that moves the value by up to 5, and about
      // 12.3 is allowed.
      const double allowed =
          std::max(decimals == 0 ? 0.5 : 0.05, std::fabs(value) * 1e-10);
      ASSERT_LE(std::fabs(back - value), allowed) << value << " -> " << text;
    }
  }
}

// The quick road for everyday values must give the exact road's text:
// whole totals, ratios of whole totals, and values right at and beside the
// halves where the two could part.
TEST(NumberTextTest, QuickTextsAgreeWithTheExactExpansion) {
  // 9999999999.96 lies just under the quick road's limit and must carry to 10000000000.0 by either
  // road; 4999999999.5 is an exact half when no decimals are asked for.
  std::vector<double> values = {
      0.05,     0.15,    0.25,          0.35,          0.45,
      2.25,     8.25,    9.95,          9.96,          99.95,
      1.0 / 20, 1.0 / 3, 9999999999.94, 9999999999.96, 4999999999.5};
  std::mt19937_64 random(1989);
  for (int i = 0; i < 20000; ++i) {
    const double download = static_cast<double>(random() % 5000000);
    // The + 1 keeps the divisor from being zero.
    const double upload = static_cast<double>(random() % 50000 + 1);
    values.push_back(download);
    values.push_back(download / upload);
    values.push_back(-download / upload);
    // The midpoint between two tenths beside the ratio: for 7.32 the floor gives 7.3 and the half
    // is 7.35. The doubles just below and above it follow, where a quick rounding could most
    // easily go the other way.
    const double half = std::floor(download / upload * 10) / 10 + 0.05;
    values.push_back(half);
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e300));
  }
  for (double value : values) {
    for (int decimals : {0, 1}) {
      // Where the quick road declines a value, both sides come from ExactNumberText, so the
      // comparison tells something only for values the quick road writes itself.
      ASSERT_EQ(NumberText(value, decimals), ExactNumberText(value, decimals))
          << value << " with " << decimals << " decimals";
    }
  }
}

TEST(JustifyTest, PadsOrKeepsTheFirstCharacters) {
  // A text that is too long loses its end whichever way it is justified: 123456789 in 8 gives
  // 12345678, not 23456789.
  const struct {
    const char* text;
    size_t width;
    const char* right;
    const char* left;
  } cases[] = {
      {"123", 8, "     123", "123     "},
      {"12345678", 8, "12345678", "12345678"},
      {"123456789", 8, "12345678", "12345678"},
      {"", 3, "   ", "   "},
      {"abc", 0, "", ""},
      {"abc", 16, "             abc", "abc             "},
      {"0123456789abcdefXYZ", 16, "0123456789abcdef", "0123456789abcdef"},
      {"123", 20, "                 123", "123                 "},
      {"0123456789abcdefghijKL", 20, "0123456789abcdefghij",
       "0123456789abcdefghij"},
  };
  for (const auto& c : cases) {
    std::string field = c.text;
    Justify(field, c.width, Justification::kRight);
    EXPECT_EQ(field, c.right) << c.text;
    // Justify changed the field in place, so the second direction needs the original text again.
    field = c.text;
    Justify(field, c.width, Justification::kLeft);
    EXPECT_EQ(field, c.left) << c.text;
  }
}

// Every value, either way justified, into a field that held anything
// before, is its number text justified.
TEST(JustifyTest, NumberFieldsAreTheJustifiedNumberText) {
  const double values[] = {
      0,    7,    -7,     123,  12345678, 123456789,   -1234567,    2.25,
      9.96, 0.04, 1e-300, 1e15, -0.0,     99999999999, 4999999999.5};
  // The field is never reset between calls, so text left over from an earlier, longer result would
  // show.
  std::string field = "something else";
  for (double value : values) {
    for (int decimals : {0, 1}) {
      const std::string text = NumberText(value, decimals);
      // 20 is wider than the longest text here, the 18 characters of 1000000000000000.0, so it
      // always pads, while 3 cuts the longer ones.
      for (size_t width : {3, 8, 5, 20}) {
        for (Justification justification :
             {Justification::kRight, Justification::kLeft}) {
          std::string expected = text;
          Justify(expected, width, justification);
          AssignJustifiedNumberText(field, value, decimals, width,
                                    justification);
          EXPECT_EQ(field, expected) << value << " " << width;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quevis
