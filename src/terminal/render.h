// The diff renderer: the one place that writes terminal escape sequences.
// It compares the frame to show with the one last shown and emits only the
// cells that changed, as one buffer for one write.
#ifndef QUEVIS_TERMINAL_RENDER_H_
#define QUEVIS_TERMINAL_RENDER_H_

#include <string>
#include <string_view>

#include "terminal/screen.h"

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

// Appends the frame a terminal too small for the screen shows: the terminal
// blanked and line (glyph text, no control byte) at its top left.
void RenderTooSmallFrame(std::string_view line, std::string& out);

// The terminal's mode switches, which the hand-off writes (also from signal
// handlers: both are constant bytes). Taking it: alternate screen, cursor
// hidden, autowrap off. Giving it back: attributes reset, normal screen,
// cursor shown, autowrap on.
std::string_view TakeTerminalSequence();
std::string_view GiveBackTerminalSequence();

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_RENDER_H_
