/*
 * Writes integers as decimal text and rounds moderate doubles to scaled whole numbers. The text
 * functions all go through AppendDecimal, which adds to the caller's string and keeps what it
 * already holds. QuickScaledRound stands apart and gives a number, not text.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace quevis {

void AppendDecimal(std::string& text, int64_t value, int min_digits) {
  // The magnitude as unsigned, so that INT64_MIN has one too.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  char digits[20];  // the digits of 2^64 - 1
  const char* end =
      std::to_chars(std::begin(digits), std::end(digits), magnitude).ptr;
  const auto length = static_cast<int>(end - digits);
  if (value < 0) text += '-';
  // The sign is not counted: -5 with min_digits 3 has length 1, gains two zeros and reads -005.
  if (length < min_digits) {
    text.append(static_cast<size_t>(min_digits - length), '0');
  }
  text.append(digits, static_cast<size_t>(length));
}

std::string DecimalText(int64_t value, int min_digits) {
  std::string text;
  AppendDecimal(text, value, min_digits);
  return text;
}

std::string DecimalListText(const std::vector<uint8_t>& values) {
  std::string text;
  for (const uint8_t value : values) {
    // Each value adds at least one digit, so text is empty only before the first.
    if (!text.empty()) text += ' ';
    AppendDecimal(text, value);
  }
  return text;
}

std::optional<uint64_t> QuickScaledRound(double value, int decimals) {
  static constexpr double kScales[] = {1, 10, 100};
  // Must come before decimals indexes kScales.
  if (decimals < 0 || decimals > 2) return std::nullopt;
  const double magnitude = std::fabs(value);
  const double scaled = magnitude * kScales[decimals];
  if (!(magnitude < 1e10 && scaled < 1e11)) return std::nullopt;  // NaN too
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-4) return std::nullopt;
  // 45.0251 to 2 decimals scales to about 4502.51: whole 4502, fraction 0.51, result 4503.
  return static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return DecimalText(count) + " " + (count == 1 ? one : many);
}

}  // namespace quevis
