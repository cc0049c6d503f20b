// Number texts: whole numbers in decimal, the one way the program writes an
// integer as text; and for the report fields, fixed point with a set number
// of decimals and at most 11 significant digits, and fixed-width fields that
// keep the first characters that fit.
#ifndef QUEVIS_TEXT_NUMBER_TEXT_H_
#define QUEVIS_TEXT_NUMBER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quevis {

// value in decimal, "-" for negatives, with leading zeros to at least
// min_digits digits ("007" for 7 and 3).
void AppendDecimal(std::string& text, int64_t value, int min_digits = 1);
std::string DecimalText(int64_t value, int min_digits = 1);

// Room for any int64_t in decimal, its "-" included.
constexpr size_t kDecimalRoom = 20;
// The same text with one digit at least, written at out, which has
// kDecimalRoom bytes of room; returns the end of what it wrote. For a line
// put together on the stack.
char* WriteDecimal(char* out, int64_t value);

// value in decimal, fixed point, with `decimals` (0 or 1) digits after the
// point, rounded, "-" for negatives, no leading spaces. A value with more
// than 11 significant digits is rounded at the 11th and its remaining integer
// digits are written as 0.
std::string NumberText(double value, int decimals);
// The same text, appended to out (no allocation for the values a run meets
// every record once out has room).
void AppendNumberText(double value, int decimals, std::string& out);
// The same text, always from the value's exact decimal expansion (the road
// NumberText takes for values it cannot write more quickly).
std::string ExactNumberText(double value, int decimals);

// Preceded by spaces to width; a longer text keeps its first width bytes.
std::string RightJustify(std::string_view text, size_t width);
// Followed by spaces to width; a longer text keeps its first width bytes.
std::string LeftJustify(std::string_view text, size_t width);
// field becomes text justified to width, reusing field's storage. text must
// not be field's own bytes.
void AssignRightJustified(std::string& field, std::string_view text,
                          size_t width);
void AssignLeftJustified(std::string& field, std::string_view text,
                         size_t width);

enum class Justification { kLeft, kRight };

// field becomes NumberText(value, decimals) justified to width, reusing
// field's storage (no allocation for the values a run meets every record).
void AssignJustifiedNumberText(std::string& field, double value, int decimals,
                               size_t width, Justification justification);

}  // namespace quevis

#endif  // QUEVIS_TEXT_NUMBER_TEXT_H_
