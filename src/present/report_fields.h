// The texts of the report's number fields: fixed point with a set number of
// decimals and at most 11 significant digits, justified to a fixed width
// that keeps the first characters that fit.
#ifndef QUEVIS_PRESENT_REPORT_FIELDS_H_
#define QUEVIS_PRESENT_REPORT_FIELDS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quevis {

// value in decimal, fixed point, with `decimals` (0 or 1) digits after the
// point, rounded, "-" for negatives, no leading spaces, appended to out. A
// value with more than 11 significant digits is rounded at the 11th and its
// remaining integer digits are written as 0. The values a run meets every
// record allocate nothing once out has room.
void AppendNumberText(double value, int decimals, std::string& out);
// The same text, always from the value's exact decimal expansion (the road
// AppendNumberText takes for values it cannot write more quickly).
std::string ExactNumberText(double value, int decimals);

enum class Justification { kLeft, kRight };

// field justified to width in place: preceded (kRight) or followed (kLeft)
// by spaces, and a longer field keeps its first width bytes.
void Justify(std::string& field, size_t width, Justification justification);

// field becomes the number text of value justified to width, reusing
// field's storage.
void AssignJustifiedNumberText(std::string& field, double value, int decimals,
                               size_t width, Justification justification);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_REPORT_FIELDS_H_
