#include "text/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace quevis {

namespace {

// "00" to "99", two characters for each number below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[2 * n] = static_cast<char>('0' + n / 10);
    pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

// The decimal digits of value, written so that they end just before end,
// two at a time; returns where they begin. 20 characters are room for any.
char* WriteDigitsBefore(char* end, uint64_t value) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * value], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

constexpr size_t kDigitsRoom = 20;  // the digits of 2^64 - 1

}  // namespace

void AppendDecimal(std::string& text, int64_t value, int min_digits) {
  char digits[kDigitsRoom];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  const char* start = WriteDigitsBefore(std::end(digits), magnitude);
  const auto length = static_cast<int>(std::end(digits) - start);
  if (value < 0) text += '-';
  if (length < min_digits)
    text.append(static_cast<size_t>(min_digits - length), '0');
  text.append(start, static_cast<size_t>(length));
}

char* WriteDecimal(char* out, int64_t value) {
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  if (value < 0) *out++ = '-';
  int digits = 1;
  for (uint64_t power = 10; digits < 20 && magnitude >= power; power *= 10) {
    ++digits;
  }
  WriteDigitsBefore(out + digits, magnitude);
  return out + digits;
}

std::string DecimalText(int64_t value, int min_digits) {
  std::string text;
  AppendDecimal(text, value, min_digits);
  return text;
}

namespace {

constexpr int kSignificantDigits = 11;

// Enough fraction digits to write every double exactly: the smallest
// subnormal, 2^-1074, has 1074 of them.
constexpr int kExactFractionDigits = 1074;

// Room for every text of the quick road: a "-", eleven digits and a point.
constexpr size_t kQuickTextRoom = 16;

// The values a run meets every record (whole totals, ratios) take a short
// road: below 10^10 there are at most 11 significant digits, and scaling by
// ten is off by less than 10^-5, so the nearest whole number of
// value x 10^decimals is the exact expansion's rounding wherever the scaled
// value is not within 10^-4 of a half. Those, and everything else, take the
// exact road below: for them the text is empty. The text is written to end
// just before end.
std::string_view QuickNumberText(double value, int decimals, char* end) {
  if (decimals < 0 || decimals > 1) return {};
  const double magnitude = std::fabs(value);
  if (!(magnitude < 1e10)) return {};  // NaN too
  const double scaled = decimals == 0 ? magnitude : magnitude * 10;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-4) return {};
  const uint64_t rounded =
      static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  char* start;
  if (decimals == 0) {
    start = WriteDigitsBefore(end, rounded);
  } else {
    // The tenths, the point, then the whole part (at least "0").
    end[-1] = static_cast<char>('0' + rounded % 10);
    end[-2] = '.';
    start = WriteDigitsBefore(end - 2, rounded / 10);
  }
  if (value < 0 && rounded != 0) *--start = '-';
  return std::string_view(start, static_cast<size_t>(end - start));
}

}  // namespace

// The value's exact decimal expansion is rounded half away from zero: an
// exact half goes up in magnitude, so 2.25 gives 2.3 and 8.25 gives 8.3,
// while 0.05, stored just above a half, gives 0.1 and 0.15, stored just
// below, gives 0.1. A result that rounds to zero has no "-". NaN and the
// infinities, which a decoded total never is, give "NAN", "INF" and "-INF".
std::string NumberText(double value, int decimals) {
  std::string text;
  AppendNumberText(value, decimals, text);
  return text;
}

void AppendNumberText(double value, int decimals, std::string& out) {
  char buffer[kQuickTextRoom];
  const std::string_view quick =
      QuickNumberText(value, decimals, std::end(buffer));
  if (!quick.empty()) {
    out += quick;
  } else {
    out += ExactNumberText(value, decimals);
  }
}

namespace {

// A quick text justified to the report's widths (3 and 8) straight from the
// stack: the text is written between spaces, and the field takes a move of
// a known size, with no call. false when the value or width needs the
// general road.
template <size_t kWidth>
bool AssignQuickField(std::string& field, double value, int decimals,
                      Justification justification) {
  // Spaces, then room for the text, then spaces: a right-justified text
  // ends where the second spaces begin, a left-justified one starts there.
  char padded[kQuickTextRoom + 2 * kWidth];
  std::memset(padded, ' ', sizeof padded);
  char* const end = padded + kWidth + kQuickTextRoom;
  const std::string_view text = QuickNumberText(value, decimals, end);
  if (text.empty()) return false;
  const char* from = text.data();  // the first kWidth characters
  if (justification == Justification::kRight && text.size() < kWidth) {
    from = end - kWidth;
  }
  if (field.size() != kWidth) field.resize(kWidth);
  std::memcpy(field.data(), from, kWidth);
  return true;
}

}  // namespace

void AssignJustifiedNumberText(std::string& field, double value, int decimals,
                               size_t width, Justification justification) {
  if (width == 8 && AssignQuickField<8>(field, value, decimals, justification))
    return;
  if (width == 3 && AssignQuickField<3>(field, value, decimals, justification))
    return;
  std::string text;  // a quick text fits in its own storage
  AppendNumberText(value, decimals, text);
  if (justification == Justification::kRight) {
    AssignRightJustified(field, text, width);
  } else {
    AssignLeftJustified(field, text, width);
  }
}

std::string ExactNumberText(double value, int decimals) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  decimals = std::clamp(decimals, 0, kExactFractionDigits);

  // 309 integer digits at most, the point and the fraction.
  std::array<char, 320 + kExactFractionDigits> buffer;
  auto [end, error] = std::to_chars(
      buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
      std::chars_format::fixed, kExactFractionDigits);
  if (error != std::errc()) return "NAN";  // cannot happen: the buffer fits

  // The digits without the point; the first integer_digits of them are the
  // integer part.
  std::string digits(buffer.data(), end);
  const size_t point = digits.find('.');
  digits.erase(point, 1);
  const size_t integer_digits = point;

  size_t keep = integer_digits + static_cast<size_t>(decimals);
  const size_t first_nonzero = digits.find_first_not_of('0');
  if (first_nonzero != std::string::npos) {
    keep = std::min(keep, first_nonzero + kSignificantDigits);
  }

  // One leading 0 takes the carry out of a run of nines (9.96 -> 10.0).
  std::string kept(1, '0');
  kept.append(digits, 0, keep);
  if (keep < digits.size() && digits[keep] >= '5') {
    size_t at = kept.size() - 1;
    while (kept[at] == '9') kept[at--] = '0';
    ++kept[at];
  }
  // Integer and fraction positions past the 11th significant digit are 0.
  kept.resize(1 + integer_digits + static_cast<size_t>(decimals), '0');

  const bool is_zero = kept.find_first_not_of('0') == std::string::npos;
  std::string text = (value < 0 && !is_zero) ? "-" : "";
  std::string integer_part = kept.substr(0, 1 + integer_digits);
  const size_t leading = integer_part.find_first_not_of('0');
  text += leading == std::string::npos ? "0" : integer_part.substr(leading);
  if (decimals > 0) {
    text += '.';
    text += kept.substr(1 + integer_digits);
  }
  return text;
}

std::string RightJustify(std::string_view text, size_t width) {
  std::string field;
  AssignRightJustified(field, text, width);
  return field;
}

std::string LeftJustify(std::string_view text, size_t width) {
  std::string field;
  AssignLeftJustified(field, text, width);
  return field;
}

// Both write into field's own storage, which a field of the same width
// already has.
void AssignRightJustified(std::string& field, std::string_view text,
                          size_t width) {
  const size_t kept = std::min(text.size(), width);
  field.resize(width);
  std::memset(field.data(), ' ', width - kept);
  std::memcpy(field.data() + (width - kept), text.data(), kept);
}

void AssignLeftJustified(std::string& field, std::string_view text,
                         size_t width) {
  const size_t kept = std::min(text.size(), width);
  field.resize(width);
  std::memcpy(field.data(), text.data(), kept);
  std::memset(field.data() + kept, ' ', width - kept);
}

}  // namespace quevis
