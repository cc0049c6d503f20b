// The terminal layer behind Console: the decisions it makes (whether a
// terminal shows the screen, UTF-8 or ASCII glyphs, colours, when a frame is
// due, what a terminal too small for the screen shows), kept pure so they are
// tested without a terminal, and the thin POSIX edge that takes the terminal
// over (alternate screen, raw mode) and gives it back.
//
// The hand-off functions are shared with the signal handlers: those marked
// async-signal-safe use only write() of precomputed bytes, tcsetattr() and
// tcgetpgrp(), so a handler may call them.
#ifndef QUEVIS_TERMINAL_TERMINAL_POSIX_H_
#define QUEVIS_TERMINAL_TERMINAL_POSIX_H_

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/console.h"

namespace quevis {

// True when a terminal shows the screen: standard output is a terminal and
// TERM is set, not empty and not "dumb".
bool ScreenWanted(bool output_is_terminal, const char* term);

// The character set the locale asks for, from the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty: UTF-8 when it names "UTF-8" or "utf8"
// in any case.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// Colours unless NO_COLOR is set and not empty.
bool ColorWanted(const char* no_color);

struct TerminalSize {
  int columns = 80;
  int rows = 25;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

bool LargeEnough(const TerminalSize& size);

// The one line a too-small terminal shows, as glyph text cut to the
// terminal's width. While the run goes on, that it does and what the screen
// waits for: "quevis runs on; its screen waits for 80 x 25 (now 60 x 20)",
// or while a key is awaited with a prompt (bytes),
// "<prompt> Press a key. (quevis needs 80 x 25; this is 60 x 20)".
std::string TooSmallText(const TerminalSize& size, std::string_view prompt,
                         bool utf8);

// Frames are shown at most about 30 times a second; the first is always due.
class FrameThrottle {
 public:
  static constexpr int64_t kFrameInterval = 33'000'000;  // nanoseconds

  explicit FrameThrottle(int64_t interval_nanoseconds = kFrameInterval)
      : interval_(interval_nanoseconds) {}

  bool Due(int64_t now_nanoseconds) const {
    return !any_shown_ || now_nanoseconds - last_shown_ >= interval_;
  }
  void Shown(int64_t now_nanoseconds) {
    any_shown_ = true;
    last_shown_ = now_nanoseconds;
  }

 private:
  int64_t interval_;
  bool any_shown_ = false;
  int64_t last_shown_ = 0;
};

// The frame interval in nanoseconds: kFrameInterval, or the whole number of
// milliseconds (0 to 1000) in QUEVIS_FRAME_INTERVAL_MS when that is set.
// With 0 every change is drawn, so a test under a pseudo-terminal sees each
// state the screen passes through rather than the ones a clock happened to
// pick.
int64_t FrameInterval(const char* milliseconds_text);

// bytes without the trailing bytes that show as blanks (space and 0x00).
std::string_view WithoutTrailingBlanks(std::string_view bytes);

// The termios quevis runs the terminal in: found, without ICANON and ECHO,
// one byte at a time; ISIG stays so that Ctrl-C and Ctrl-Z send signals.
termios RawMode(const termios& found);

// Monotonic time in nanoseconds.
int64_t MonotonicNanoseconds();

// The size of the terminal on fd; 80 x 25 when it cannot be told.
TerminalSize QueryTerminalSize(int fd);

// The terminal hand-off. AdoptTerminal records the terminal (the termios as
// found on mode_fd) and takes it: alternate screen, cursor hidden, autowrap
// off, raw mode. ReleaseTerminal gives it back for good: attributes reset,
// normal screen, cursor shown, autowrap on, termios as found. Both are
// idempotent.
void AdoptTerminal(int output_fd, int mode_fd, const termios& found);
void ReleaseTerminal();
// Async-signal-safe: gives the terminal back for a while (stop, quit).
void LendTerminal();
// Async-signal-safe: takes an adopted, lent terminal back when this process
// is in the terminal's foreground, and asks for a full repaint.
void ReclaimTerminal();
// True while quevis's modes are in force on the terminal.
bool TerminalTaken();
// True once after the terminal was taken back: the next frame is drawn in
// full.
bool TakeRepaintRequest();

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_TERMINAL_POSIX_H_
