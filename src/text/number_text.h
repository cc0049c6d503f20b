// Whole numbers in decimal: the one way the program writes an integer as
// text; and the whole number a fixed-point text of a double rounds to,
// where a double's own arithmetic can be trusted to find it.
#ifndef QUEVIS_TEXT_NUMBER_TEXT_H_
#define QUEVIS_TEXT_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quevis {

// value in decimal, "-" for negatives, with leading zeros to at least
// min_digits digits ("007" for 7 and 3).
void AppendDecimal(std::string& text, int64_t value, int min_digits = 1);
std::string DecimalText(int64_t value, int min_digits = 1);

// Bytes as decimal numbers with a blank between: "20 30" for a list of
// watched levels, "" for none.
std::string DecimalListText(const std::vector<uint8_t>& values);

// |value| x 10^decimals (decimals 0 to 2) rounded to the nearest whole
// number, as the exact decimal expansion of value rounds, where that is
// sure from the double product alone: the product below 10^11 and |value|
// below 10^10 (so a product is off by less than 10^-5) and not within 10^-4
// of a half. nullopt for the rest (halves, NaN, the infinities, larger
// values), which take an exact road of their own.
std::optional<uint64_t> QuickScaledRound(double value, int decimals);

// A count and its noun: "1 record", "3 records", "0 records".
std::string Plural(int64_t count, const char* one, const char* many);

}  // namespace quevis

#endif  // QUEVIS_TEXT_NUMBER_TEXT_H_
