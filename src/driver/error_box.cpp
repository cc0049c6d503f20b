#include "driver/error_box.h"

namespace quevis {

KeyWait ShowErrorBox(Console& console, const ErrorBox& box) {
  if (!console.shown()) return KeyWait::kNoWait;
  Screen& screen = console.screen();
  SavedRegion saved = DrawErrorBox(screen, box);
  console.Flush();
  // On a terminal too small for the screen, the box's text is all that
  // says why the run waits.
  KeyWait wait = console.WaitForKey(ErrorBoxLine(box, ""));
  screen.Restore(saved);
  console.Flush();
  return wait;
}

}  // namespace quevis
