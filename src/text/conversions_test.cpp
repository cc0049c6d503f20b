/*
 * Holds the text conversions to tables of an input and its expected result, and a failing row
 * prints its input. Both number conversions answer 0 for text they refuse, so a row expecting 0
 * shows the result but not the reason: "65536" is a number whose low 16 bits are 0, while "25x" is
 * no number. Word splitting and upper-casing are tried with bytes just outside their rules, such
 * as tabs, NULs and bytes above 127.
 */
#include "text/conversions.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quevis {
namespace {

using namespace std::string_literals;

TEST(IntegerConversionTest, ValuesAndRejections) {
  const struct {
    // A std::string, not a C string, so that "12\0"s keeps its NUL: cut at the NUL it would read
    // as 12 and the row would test nothing.
    std::string text;
    int16_t value;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {" 12", 12},
      {"   -7", -7},
      {"+5", 5},
      {"-0", 0},
      {"0000000000000000000000042", 42},
      {"300", 300},
      {"-1", -1},
      {"70000", 70000 - 65536},  // the low 16 bits
      {"65535", -1},
      {"65536", 0},
      // Hexadecimal after "$", either case, with a sign before the "$".
      {"$14", 20},
      {"$ff", 255},
      {"$FF", 255},
      {"-$10", -16},
      {"+$10", 16},
      {"$7FFFFFFF", -1},
      // The range is +-(2^31 - 1); beyond it the result is 0.
      {"2147483647", -1},
      {"-2147483647", 1},
      {"2147483648", 0},
      {"-2147483648", 0},
      {"$80000000", 0},
      {"99999999999999999999999999", 0},
      {"$FFFFFFFFFFFFFFFFFFFFFFFF", 0},
      // The whole text must be a number.
      {"12 ", 0},
      {"1 2", 0},
      {"3.5", 0},
      {"abc", 0},
      {"25x", 0},
      {"20,", 0},
      {"\t12", 0},
      {"12\0"s, 0},
      {" ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$", 0},
      {"$-1", 0},
      {"$g", 0},
      {"- 1", 0},
      {"--1", 0},
      {"$$1", 0},
      {"1$", 0},
  };
  for (const auto& c : cases) {
    // The low 16 bits are read as signed: $7FFFFFFF ends in FFFF, which is -1, and -2147483647 is
    // 80000001 in hexadecimal, which ends in 0001 and gives 1.
    EXPECT_EQ(IntegerConversion(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(RealConversionTest, ValuesAndRejections) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    // Neither the digit count nor the exponent settles the range alone: "1" with 400 zeros and
    // "e-300" is 10^(400-300), well within a double.
    std::string text;
    double value;
  } cases[] = {
      {"", 0},
      {"1e2", 100},
      {"2.9", 2.9},
      {"-2.9", -2.9},
      {"+3", 3},
      {" 12", 12},
      {"1.5e3", 1500},
      {"1E-2", 0.01},
      {"1e+2", 100},
      {"3e9", 3e9},
      // The preparation steps.
      {".5", 0.5},
      {"-.5", -0.5},
      {"12.", 12},
      {".", 0},
      {"-.", 0},
      {".5.", 0.5},  // ".5." -> "0.5." -> "0.5"
      // Not wholly a decimal number.
      {"abc", 0},
      {"12 ", 0},
      {"\t12", 0},
      {"12\0"s, 0},
      {"1,5", 0},
      {"5..", 0},
      {"1.e5", 0},
      {"+.5", 0},
      {" .5", 0},
      {"- 1", 0},
      {"-", 0},
      {"e5", 0},
      {"1e", 0},
      {"1e+", 0},
      {"1e5.", 1e5},  // the trailing "." goes first
      {"inf", 0},
      {"-infinity", 0},
      {"nan", 0},
      {"0x10", 0},
      {"1p3", 0},
      // Beyond a double's range.
      {"1e400", kInfinity},
      {"-1e400", -kInfinity},
      {"1e99999999999999999999999", kInfinity},
      {"100000e308", kInfinity},
      {"1" + std::string(400, '0'), kInfinity},
      {"1e-400", 0},
      {"0.0000001e-320", 0},
      {"0." + std::string(400, '0') + "1", 0},
      {"0e99999999999999999999999", 0},
      {"0.001e311", 1e308},
      {"1" + std::string(400, '0') + "e-300", 1e100},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so the conversion must give the same double as the compiler's
    // literal. The message is cut to 40 characters because some inputs run past 400.
    EXPECT_EQ(RealConversion(c.text), c.value)
        << '"' << c.text.substr(0, 40) << '"';
  }
}

TEST(SplitWordsTest, OnlyTheSpaceSeparates) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"20", {"20"}},
      {"  20 30   40", {"20", "30", "40"}},
      {"1000 25x 7", {"1000", "25x", "7"}},
      {"20,30,40", {"20,30,40"}},
      {"40  ", {"40"}},
      {"a\tb c\0d"s, {"a\tb", "c\0d"s}},
  };
  for (const auto& c : cases) {
    // The views own no text; c.line outlives them here, and they are copied to strings to compare
    // with the expected words.
    std::vector<std::string_view> words = SplitWords(c.line);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words)
        << '"' << c.line << '"';
  }
}

TEST(UpperCaseAsciiTest, OnlyLettersAToZ) {
  EXPECT_EQ(UpperCaseAscii("none"), "NONE");
  EXPECT_EQ(UpperCaseAscii("NoNe"), "NONE");
  // The bytes either side of a-z and those above 127 stay as they are.
  EXPECT_EQ(UpperCaseAscii("`az{@\xe9\x81\0"s), "`AZ{@\xe9\x81\0"s);
}

}  // namespace
}  // namespace quevis
