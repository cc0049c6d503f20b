// How an error box looks: a framed one-line box drawn over the screen in
// the box's colours, and the same text as one line for standard error.
#ifndef QUEVIS_PRESENT_ERROR_BOX_H_
#define QUEVIS_PRESENT_ERROR_BOX_H_

#include <string>
#include <string_view>

#include "terminal/screen.h"
#include "text/errors.h"

namespace quevis {

// The rectangle a box covers: columns x to x + n + 1, rows y to y + 2, for a
// text of n characters after the cut to 80.
Rect ErrorBoxRect(const ErrorBox& box);

// What the bottom of the frame says while the box waits for its key.
inline constexpr std::string_view kErrorBoxKeyPrompt = " Press a key ";

// Saves what the box covers (cells and cursor), fills it in the box
// colours, frames it with a double line and writes the text into the cells;
// the key prompt sits in the middle of the bottom line of the frame when the
// box is wide enough for it, so that a box never waits without saying so.
SavedRegion DrawErrorBox(Screen& screen, const ErrorBox& box);

// The one line for standard error: the box text without its padding or
// bell, then the detail in parentheses when there is one.
std::string ErrorBoxLine(const ErrorBox& box, const std::string& detail);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_ERROR_BOX_H_
