// Showing an error box: drawn over the screen, held until a key is pressed
// where a person can press one, then removed so the screen looks as it did
// before.
#ifndef QUEVIS_DRIVER_ERROR_BOX_H_
#define QUEVIS_DRIVER_ERROR_BOX_H_

#include "present/error_box.h"
#include "terminal/console.h"
#include "text/errors.h"

namespace quevis {

// Draws the box, waits for a key, and puts back what was under it; nothing
// without a terminal. Returns how the wait ended.
KeyWait ShowErrorBox(Console& console, const ErrorBox& box);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_ERROR_BOX_H_
