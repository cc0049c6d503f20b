#include "present/report_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

#include "text/number_text.h"

namespace quevis {

namespace {

constexpr int kSignificantDigits = 11;

// Enough fraction digits to write every double exactly: the smallest
// subnormal, 2^-1074, has 1074 of them.
constexpr int kExactFractionDigits = 1074;

// The values a run meets every record (whole totals, ratios) take a short
// road, where their rounding is sure from the double alone
// (QuickScaledRound): below 10^10 there are at most 11 significant digits.
// Those it is not sure of, and everything else, take the exact road: for
// them this appends nothing and returns false.
bool AppendQuickNumberText(double value, int decimals, std::string& out) {
  if (decimals < 0 || decimals > 1) return false;
  const std::optional<uint64_t> rounded = QuickScaledRound(value, decimals);
  if (!rounded) return false;
  // A "-", eleven digits, the point and the tenths fit.
  char text[16];
  char* at = text;
  if (value < 0 && *rounded != 0) *at++ = '-';
  const uint64_t integer_part = decimals == 0 ? *rounded : *rounded / 10;
  at = std::to_chars(at, std::end(text), integer_part).ptr;
  if (decimals == 1) {
    *at++ = '.';
    *at++ = static_cast<char>('0' + *rounded % 10);
  }
  out.append(text, at);
  return true;
}

}  // namespace

// The value's exact decimal expansion is rounded half away from zero: an
// exact half goes up in magnitude, so 2.25 gives 2.3 and 8.25 gives 8.3,
// while 0.05, stored just above a half, gives 0.1 and 0.15, stored just
// below, gives 0.1. A result that rounds to zero has no "-". NaN and the
// infinities, which a decoded total never is, give "NAN", "INF" and "-INF".
void AppendNumberText(double value, int decimals, std::string& out) {
  if (!AppendQuickNumberText(value, decimals, out)) {
    out += ExactNumberText(value, decimals);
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

void Justify(std::string& field, size_t width, Justification justification) {
  if (field.size() >= width) {
    field.resize(width);
  } else if (justification == Justification::kRight) {
    field.insert(0, width - field.size(), ' ');
  } else {
    field.append(width - field.size(), ' ');
  }
}

void AssignJustifiedNumberText(std::string& field, double value, int decimals,
                               size_t width, Justification justification) {
  field.clear();
  AppendNumberText(value, decimals, field);
  Justify(field, width, justification);
}

}  // namespace quevis
