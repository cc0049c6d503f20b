// Whole numbers in decimal: the one way the program writes an integer as
// text.
#ifndef QUEVIS_TEXT_NUMBER_TEXT_H_
#define QUEVIS_TEXT_NUMBER_TEXT_H_

#include <cstdint>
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

// A count and its noun: "1 record", "3 records", "0 records".
std::string Plural(int64_t count, const char* one, const char* many);

}  // namespace quevis

#endif  // QUEVIS_TEXT_NUMBER_TEXT_H_
