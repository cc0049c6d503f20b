#include "text/number_text.h"

#include <charconv>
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
    if (!text.empty()) text += ' ';
    AppendDecimal(text, value);
  }
  return text;
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return DecimalText(count) + " " + (count == 1 ? one : many);
}

}  // namespace quevis
