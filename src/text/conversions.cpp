#include "text/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace quevis {

namespace {

constexpr int64_t kLargestInteger = 2147483647;  // 2^31 - 1

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1.
int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t SkipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  return at;
}

size_t SkipDigits(std::string_view text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// The end of the decimal real number that starts at `at` (an optional sign,
// digits, an optional "." and digits, an optional exponent), or npos when the
// text there is not one.
size_t DecimalRealEnd(std::string_view text, size_t at) {
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t digits_end = SkipDigits(text, at);
  if (digits_end == at) return std::string_view::npos;
  at = digits_end;
  if (at < text.size() && text[at] == '.') {
    digits_end = SkipDigits(text, at + 1);
    if (digits_end == at + 1) return std::string_view::npos;
    at = digits_end;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    digits_end = SkipDigits(text, at);
    if (digits_end == at) return std::string_view::npos;
    at = digits_end;
  }
  return at;
}

// For a validated decimal real number too large or too small for a double:
// true when it is too large. Its value lies in [10^(m-1), 10^m) times 10^e,
// and a number out of a double's range is far from 1 either way, so the sign
// of m + e decides.
bool ExceedsDouble(std::string_view number) {
  size_t at = 0;
  if (number[at] == '+' || number[at] == '-') ++at;
  size_t integer_end = SkipDigits(number, at);
  size_t first_nonzero = at;
  while (first_nonzero < integer_end && number[first_nonzero] == '0') {
    ++first_nonzero;
  }
  int64_t magnitude = 0;
  size_t fraction_end = integer_end;
  if (integer_end < number.size() && number[integer_end] == '.') {
    fraction_end = SkipDigits(number, integer_end + 1);
  }
  if (first_nonzero < integer_end) {
    magnitude = static_cast<int64_t>(integer_end - first_nonzero);
  } else {
    size_t digit = integer_end + 1;
    while (digit < fraction_end && number[digit] == '0') ++digit;
    magnitude = -static_cast<int64_t>(digit - (integer_end + 1));
  }
  int64_t exponent = 0;
  if (fraction_end < number.size()) {  // an exponent follows
    size_t digit = fraction_end + 1;
    bool negative = number[digit] == '-';
    if (number[digit] == '+' || number[digit] == '-') ++digit;
    for (; digit < number.size(); ++digit) {
      // Saturate: anything past a million decimal places is out of range
      // either way.
      if (exponent < 1000000) exponent = exponent * 10 + (number[digit] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// The text prepared for the real-number reading and the position of its
// number (after the leading spaces), or nothing when it is not one.
std::optional<std::pair<std::string, size_t>> PreparedReal(
    std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string prepared(text);
  if (prepared[0] == '.') prepared.insert(prepared.begin(), '0');
  if (prepared.size() >= 2 && prepared[0] == '-' && prepared[1] == '.') {
    prepared.insert(prepared.begin() + 1, '0');
  }
  if (prepared.back() == '.') prepared.pop_back();

  size_t start = SkipSpaces(prepared, 0);
  if (DecimalRealEnd(prepared, start) != prepared.size()) return std::nullopt;
  return std::make_pair(std::move(prepared), start);
}

}  // namespace

std::optional<int64_t> IntegerValue(std::string_view text) {
  size_t at = SkipSpaces(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  }
  if (at == text.size()) return std::nullopt;  // no digits
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    int digit = base == 16 ? HexDigitValue(text[at])
                           : (IsDigit(text[at]) ? text[at] - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    if (value > kLargestInteger) return std::nullopt;
  }
  return negative ? -value : value;
}

int16_t IntegerConversion(std::string_view text) {
  std::optional<int64_t> value = IntegerValue(text);
  if (!value) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(*value & 0xFFFF));
}

bool IsIntegerText(std::string_view text) {
  return IntegerValue(text).has_value();
}

bool IsRealNumberText(std::string_view text) {
  return PreparedReal(text).has_value();
}

double RealConversion(std::string_view text) {
  std::optional<std::pair<std::string, size_t>> real = PreparedReal(text);
  if (!real) return 0;
  const std::string& prepared = real->first;
  size_t start = real->second;
  // from_chars takes no "+" and ignores the locale; the text is already
  // known to be a plain decimal number, so it cannot meet inf, nan or hex.
  if (prepared[start] == '+') ++start;
  std::string_view number = std::string_view(prepared).substr(start);
  double value = 0;
  auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value,
                      std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    value = ExceedsDouble(number) ? std::numeric_limits<double>::infinity() : 0;
    if (number[0] == '-') value = -value;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    return 0;
  }
  return value;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = SkipSpaces(line, 0);
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = SkipSpaces(line, end);
  }
  return words;
}

std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace quevis
