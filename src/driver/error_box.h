// Showing an error box: a framed one-line box drawn over the screen, held
// until a key is pressed where a person can press one, then removed so the
// screen looks as it did before.
#ifndef QUEVIS_DRIVER_ERROR_BOX_H_
#define QUEVIS_DRIVER_ERROR_BOX_H_

#include <string>

#include "terminal/console.h"
#include "terminal/screen.h"
#include "text/errors.h"

namespace quevis {

// The rectangle a box covers: columns x to x + n + 1, rows y to y + 2, for a
// text of n characters after the cut to 80.
Rect ErrorBoxRect(const ErrorBox& box);

// Saves what the box covers (cells and cursor), fills it in the box
// colours, frames it with a double line and writes the text into the cells.
SavedRegion DrawErrorBox(Screen& screen, const ErrorBox& box);

// Draws the box, waits for a key, and puts back what was under it.
// Returns how the wait ended.
KeyWait ShowErrorBox(Console& console, const ErrorBox& box);

// The one line for standard error: the box text without its padding or
// bell, then the detail in parentheses when there is one.
std::string ErrorBoxLine(const ErrorBox& box, const std::string& detail);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_ERROR_BOX_H_
