// The text routines the configuration relies on: the integer and real-number
// conversions, word splitting on spaces, and upper-casing a-z.
#ifndef QUEVIS_TEXT_CONVERSIONS_H_
#define QUEVIS_TEXT_CONVERSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevis {

// Leading spaces skipped, an optional sign, then decimal digits or "$" and
// hexadecimal digits; the value must lie within +-(2^31 - 1) and the whole
// text must be used, else 0. The result is the low 16 bits of the value.
int16_t IntegerConversion(std::string_view text);

// The whole value IntegerConversion takes the low 16 bits of, or nothing
// when the text is not an integer.
std::optional<int64_t> IntegerValue(std::string_view text);

// The real-number conversion with its preparation steps (".5" -> "0.5",
// "-.5" -> "-0.5", a trailing "." dropped); a text that is not wholly a
// decimal real number gives 0. An empty text gives 0.
double RealConversion(std::string_view text);

// Whether IntegerConversion and RealConversion read text as a number, so
// that a 0 read from text that is not one can be told from a written 0.
bool IsIntegerText(std::string_view text);
bool IsRealNumberText(std::string_view text);

// The words of a line: only the space separates them; runs of spaces count
// as one and leading spaces are ignored.
std::vector<std::string_view> SplitWords(std::string_view line);

// text with a-z upper-cased and every other byte unchanged.
std::string UpperCaseAscii(std::string_view text);

}  // namespace quevis

#endif  // QUEVIS_TEXT_CONVERSIONS_H_
