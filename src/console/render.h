// The diff renderer: the one place that writes terminal escape sequences.
// It compares the frame to show with the one last shown and emits only the
// cells that changed, as one buffer for one write.
#ifndef QUEVIS_CONSOLE_RENDER_H_
#define QUEVIS_CONSOLE_RENDER_H_

#include <string>

#include "console/screen.h"

namespace quevis {

struct RenderOptions {
  bool utf8 = true;   // glyphs as UTF-8; otherwise ASCII stand-ins
  bool color = true;  // false when NO_COLOR is set
};

// Appends to out the bytes that turn a terminal showing `shown` into one
// showing `next` (cells, then the cursor's position and visibility). With
// shown == nullptr the whole screen is drawn. The text-mode colour order is
// mapped to ECMA-48 SGR 30-37/90-97 and 40-47/100-107.
void RenderFrame(const Screen* shown, const Screen& next,
                 const RenderOptions& options, std::string& out);

}  // namespace quevis

#endif  // QUEVIS_CONSOLE_RENDER_H_
