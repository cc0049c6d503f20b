// The number texts on arbitrary doubles and the justification on arbitrary
// texts: fixed point only, the right number of decimals, a value that reads
// back within the rounding, and fields of exactly their width.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "present/report_fields.h"

namespace quevis {
namespace {

void CheckNumberText(double value, int decimals) {
  std::string text;
  AppendNumberText(value, decimals, text);
  Require(!text.empty(), "a number text is never empty");
  Require(text.find_first_not_of("0123456789.-") == std::string::npos,
          "only digits, '-' and '.'");
  Require(text.find('-', 1) == std::string::npos, "'-' only in front");
  Require(std::count(text.begin(), text.end(), '.') == decimals,
          "a point only with one decimal");
  if (decimals == 1) {
    Require(text.size() >= 3 && text[text.size() - 2] == '.',
            "one digit after the point");
  }
  const size_t first_digit = text[0] == '-' ? 1 : 0;
  Require(first_digit < text.size() && text[first_digit] != '.',
          "a digit before the point");
  Require(text[first_digit] != '0' || text.size() == first_digit + 1 ||
              text[first_digit + 1] == '.',
          "no leading zeros");
  // Rounded to the decimals, or at the 11th significant digit. Read back
  // as a long double: rounding up near the largest double passes its range.
  const long double back = std::strtold(text.c_str(), nullptr);
  const long double magnitude = std::fabs(static_cast<long double>(value));
  const long double unit = decimals == 1 ? 0.1L : 1.0L;
  const long double allowed =
      std::max(unit / 2, magnitude * 5e-11L) * (1 + 1e-9L) + magnitude * 1e-15L;
  Require(std::fabs(back - value) <= allowed, "the text reads back as value");
}

void CheckJustify(std::string_view text, size_t width) {
  std::string right(text);
  Justify(right, width, Justification::kRight);
  std::string left(text);
  Justify(left, width, Justification::kLeft);
  if (text.size() >= width) {
    Require(right == text.substr(0, width), "right: the first width bytes");
    Require(left == text.substr(0, width), "left: the first width bytes");
    return;
  }
  Require(right == std::string(width - text.size(), ' ') + std::string(text),
          "right: spaces then the text");
  Require(left == std::string(text) + std::string(width - text.size(), ' '),
          "left: the text then spaces");
}

}  // namespace
}  // namespace quevis

// The first 8 bytes are the double; a ninth byte is the field width and the
// rest the text to justify.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  if (std::isfinite(value)) {
    quevis::CheckNumberText(value, 0);
    quevis::CheckNumberText(value, 1);
  }
  if (size >= 9) {
    std::string_view text(reinterpret_cast<const char*>(data) + 9, size - 9);
    quevis::CheckJustify(text, data[8] % 40);
  }
  return 0;
}
