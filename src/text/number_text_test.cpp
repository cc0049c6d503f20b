#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quevis {
namespace {

TEST(DecimalTextTest, WholeNumbersWithAndWithoutLeadingZeros) {
  const struct {
    int64_t value;
    int min_digits;
    const char* text;
  } cases[] = {
      {0, 1, "0"},
      {7, 3, "007"},
      {100, 3, "100"},
      {207, 3, "207"},
      {12345, 3, "12345"},
      {-5, 3, "-005"},
      {-32768, 1, "-32768"},
      {INT64_MAX, 1, "9223372036854775807"},
      {INT64_MIN, 1, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalText(c.value, c.min_digits), c.text) << c.value;
    // Text already in the string must survive, since AppendDecimal adds to its end.
    std::string text = "x=";
    AppendDecimal(text, c.value, c.min_digits);
    EXPECT_EQ(text, std::string("x=") + c.text);
  }
}

// Every number below 100000, and every one next to a power of ten, either
// sign, with and without leading zeros, reads as the library writes it.
TEST(DecimalTextTest, AgreesWithTheLibraryTextAroundEveryDigitCount) {
  std::vector<int64_t> values;
  for (int64_t n = 0; n < 100000; ++n) values.push_back(n);
  // The limit keeps power * 10 + 1 within int64_t: the last power used is 10^17, which tests
  // around 10^18.
  for (int64_t power = 10; power <= INT64_MAX / 10; power *= 10) {
    for (int64_t near : {power * 10 - 1, power * 10, power * 10 + 1}) {
      values.push_back(near);
    }
  }
  // Its negative still fits; INT64_MIN has no positive counterpart and so appears only in the
  // table above.
  values.push_back(INT64_MAX);
  for (int64_t value : values) {
    for (int64_t signed_value : {value, -value}) {
      const std::string plain = std::to_string(signed_value);
      ASSERT_EQ(DecimalText(signed_value), plain);
      const std::string digits = signed_value < 0 ? plain.substr(1) : plain;
      // The sign is taken off before padding and put back in front. No magnitude here has more
      // than 19 digits, so a width of 21 puts at least two zeros before each value.
      const std::string padded =
          (signed_value < 0 ? "-" : "") +
          std::string(digits.size() < 21 ? 21 - digits.size() : 0, '0') +
          digits;
      ASSERT_EQ(DecimalText(signed_value, 21), padded);
    }
  }
}

// The quick rounding where the double alone makes it sure, and nothing
// where the exact expansion must decide: a stored value just off a half
// (2.675 is stored below it, 0.005 above), exact halves, values past the
// bounds, NaN and the infinities.
TEST(QuickScaledRoundTest, RoundsOnlyWhereTheDoubleMakesItSure) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int decimals;
    std::optional<uint64_t> rounded;
  } cases[] = {
      {0, 0, 0},
      {52447, 0, 52447},
      {2.4, 0, 2},
      {2.6, 0, 3},
      {-2.6, 0, 3},
      {45.0249, 2, 4502},
      {45.0251, 2, 4503},
      {9.99, 2, 999},
      {0.1 + 0.2, 2, 30},
      {2.675, 2, std::nullopt},
      {0.005, 2, std::nullopt},
      {0.125, 2, std::nullopt},
      {2.5, 0, std::nullopt},
      {0.25, 1, std::nullopt},
      {9999999999.4, 0, 9999999999},
      {1e10, 0, std::nullopt},
      {999999999.4, 2, 99999999940},
      {1e9, 2, std::nullopt},
      {1e9, 1, 10000000000},
      {1, 3, std::nullopt},
      {1, -1, std::nullopt},
      {std::nan(""), 0, std::nullopt},
      {infinity, 1, std::nullopt},
      {-infinity, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuickScaledRound(c.value, c.decimals), c.rounded)
        << c.value << " to " << c.decimals;
  }
}

TEST(DecimalListTextTest, BlankBetweenAndNothingForNone) {
  EXPECT_EQ(DecimalListText({}), "");
  EXPECT_EQ(DecimalListText({0}), "0");
  EXPECT_EQ(DecimalListText({20, 30, 255}), "20 30 255");
}

TEST(PluralTest, OnlyOneIsSingular) {
  EXPECT_EQ(Plural(1, "record", "records"), "1 record");
  EXPECT_EQ(Plural(0, "record", "records"), "0 records");
  EXPECT_EQ(Plural(2, "record", "records"), "2 records");
  EXPECT_EQ(Plural(-1, "byte", "bytes"), "-1 bytes");
}

}  // namespace
}  // namespace quevis
