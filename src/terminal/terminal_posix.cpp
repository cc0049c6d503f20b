/*
 * Decides from environment values and terminal size how the screen is shown, and switches the
 * terminal between the modes it was found in and raw mode. The switching rests on one shared
 * record that normal code and signal handlers both use. Adopting fills it and takes the terminal;
 * lending and reclaiming can then alternate until release, after which reclaiming does nothing.
 * Escape sequences go to the output descriptor, while termios changes and the foreground check use
 * the mode descriptor.
 */
#include "terminal/terminal_posix.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "files/posix_io.h"
#include "terminal/render.h"
#include "text/cp437.h"
#include "text/number_text.h"

namespace quevis {
namespace {

// Tries each start position that leaves room for the whole word; an empty word matches at once.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t start = 0; start + word.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < word.size() &&
           std::tolower(static_cast<unsigned char>(text[start + i])) ==
               std::tolower(static_cast<unsigned char>(word[i]))) {
      ++i;
    }
    if (i == word.size()) return true;
  }
  return false;
}

bool SetAndNotEmpty(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// What the signal handlers need, filled in before the terminal is taken.
struct Handoff {
  int output_fd = -1;
  int mode_fd = -1;
  termios found{};
  // Worked out at adoption, so retaking the terminal in a handler only has to apply it.
  termios raw{};
  volatile sig_atomic_t adopted = 0;  // opened and not yet released
  volatile sig_atomic_t taken = 0;    // quevis's modes are in force
  volatile sig_atomic_t repaint = 0;
};

Handoff handoff;

// Marked taken before the switch, so that a stop arriving halfway gives
// the terminal back.
void Take() {
  handoff.taken = 1;
  handoff.repaint = 1;
  const std::string_view take = TakeTerminalSequence();
  posix::WriteFully(handoff.output_fd, take.data(), take.size());
  // TCSANOW applies the modes at once and keeps input already typed.
  tcsetattr(handoff.mode_fd, TCSANOW, &handoff.raw);
}

}  // namespace

bool ScreenWanted(bool output_is_terminal, const char* term) {
  return output_is_terminal && SetAndNotEmpty(term) &&
         std::strcmp(term, "dumb") != 0;
}

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (!SetAndNotEmpty(value)) continue;
    // The first value set decides alone: LC_ALL=C with LANG=en_US.UTF-8 gives false.
    return ContainsNoCase(value, "UTF-8") || ContainsNoCase(value, "utf8");
  }
  return false;
}

bool ColorWanted(const char* no_color) { return !SetAndNotEmpty(no_color); }

bool LargeEnough(const TerminalSize& size) {
  return size.columns >= kScreenColumns && size.rows >= kScreenRows;
}

std::string TooSmallText(const TerminalSize& size, std::string_view prompt,
                         bool utf8) {
  std::string shown_size =
      DecimalText(size.columns) + " x " + DecimalText(size.rows);
  // Bytes first, one a cell, so the cut counts cells and not UTF-8 bytes.
  std::string bytes =
      prompt.empty() ? "quevis runs on; its screen waits for 80 x 25 (now " +
                           shown_size + ")"
                     : std::string(prompt) +
                           " Press a key. (quevis needs 80 x 25; this is " +
                           shown_size + ")";
  // A negative width would become a huge size_t, so it is ruled out before the cast.
  if (size.columns >= 0 && bytes.size() > static_cast<size_t>(size.columns)) {
    bytes.resize(static_cast<size_t>(size.columns));
  }
  return GlyphText(bytes, utf8);
}

std::string_view WithoutTrailingBlanks(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) {
    bytes.remove_suffix(1);
  }
  return bytes;
}

termios RawMode(const termios& found) {
  termios raw = found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_lflag |= ISIG;
  // A read waits for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TerminalSize QueryTerminalSize(int fd) {
  winsize size{};
  // A size of zero in either direction counts as unknown, even when the call succeeds.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
      size.ws_row == 0) {
    return TerminalSize{};
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

void AdoptTerminal(int output_fd, int mode_fd, const termios& found) {
  if (handoff.adopted) return;
  handoff.output_fd = output_fd;
  handoff.mode_fd = mode_fd;
  handoff.found = found;
  handoff.raw = RawMode(found);
  // Set only once the fields above are filled, because a SIGCONT handler may use them as soon as
  // this is nonzero.
  handoff.adopted = 1;
  Take();
}

void ReleaseTerminal() {
  // Cleared before the terminal is given back, so that a SIGCONT arriving meanwhile cannot take it
  // again.
  handoff.adopted = 0;
  LendTerminal();
}

void LendTerminal() {
  if (!handoff.taken) return;
  handoff.taken = 0;
  const std::string_view give_back = GiveBackTerminalSequence();
  posix::WriteFully(handoff.output_fd, give_back.data(), give_back.size());
  tcsetattr(handoff.mode_fd, TCSANOW, &handoff.found);
}

void ReclaimTerminal() {
  if (!handoff.adopted || handoff.taken) return;
  // Continued in the background, the process leaves the terminal to the foreground group.
  if (tcgetpgrp(handoff.mode_fd) != getpgrp()) return;
  Take();
}

bool TerminalTaken() { return handoff.taken != 0; }

bool TakeRepaintRequest() {
  if (!handoff.repaint) return false;
  handoff.repaint = 0;
  return true;
}

int64_t FrameInterval(const char* milliseconds_text) {
  if (milliseconds_text == nullptr || *milliseconds_text == '\0') {
    return FrameThrottle::kFrameInterval;
  }
  int64_t milliseconds = 0;
  for (const char* digit = milliseconds_text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return FrameThrottle::kFrameInterval;
    milliseconds = milliseconds * 10 + (*digit - '0');
    // Checked after each digit, so a long number cannot overflow: "1001" falls back to the default
    // at its last digit, while "16" gives 16,000,000.
    if (milliseconds > 1000) return FrameThrottle::kFrameInterval;
  }
  return milliseconds * 1'000'000;
}

}  // namespace quevis
