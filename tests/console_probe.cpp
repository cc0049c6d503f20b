// A small program that drives the real Console the way the run does, for
// the terminal tests under a pseudo-terminal:
//   console_probe exit    paint, show, restore, exit 0
//   console_probe atexit  paint, show, exit(3) without restoring
//   console_probe key     paint, show, wait for a key, then print the result
//                         and how many typed bytes are left unread
//   console_probe bell    paint, ring the log window's bell, wait for a key
//   console_probe loop    paint and redraw until a stop signal, then stop as
//                         the run does (255 after SIGINT)
//   console_probe plain   print two log lines
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "terminal/console.h"
#include "terminal/signals.h"

namespace quevis {
namespace {

// A cell holding the byte 0x1B must show as its glyph, never reach the
// terminal as an escape.
constexpr std::string_view kProbeText = "PROBE \x1b[31m END";

void Paint(Console& console) {
  Screen& screen = console.screen();
  screen.Clear(Attribute(7, 0));
  screen.SetCursorVisible(false);
  screen.WriteText(1, 1, kProbeText, Attribute(14, 1));
  screen.WriteText(1, 3, "\xC9\xCD\xBB", Attribute(15, 4));
  console.Flush();
}

std::string KeyWaitName(KeyWait wait) {
  switch (wait) {
    case KeyWait::kKey:
      return "key";
    case KeyWait::kEndOfInput:
      return "end of input";
    case KeyWait::kNoWait:
      return "no wait";
    case KeyWait::kStopped:
      return "stopped";
  }
  return "?";
}

int Stop(Console& console, int signal_number) {
  console.Restore();
  console.ErrorLine("probe: stopped by signal " +
                    std::to_string(signal_number));
  if (signal_number == SIGINT) return 255;
  ExitBySignal(signal_number);
}

int Loop(Console& console) {
  for (long round = 0;; ++round) {
    console.screen().WriteText(1, 2, "round " + std::to_string(round),
                               Attribute(15, 0));
    console.Refresh();
    if (int signal_number = PendingStopSignal()) {
      console.Flush();
      return Stop(console, signal_number);
    }
    console.Pause(5);
  }
}

int Probe(std::string_view mode) {
  InstallSignalHandlers();
  std::unique_ptr<Console> console = Console::Open();
  if (mode == "plain") {
    console->PrintLine("first line  ");
    console->PrintLine("\x01 second \x1b");
    console->Restore();
    return 0;
  }
  Paint(*console);
  if (mode == "exit") {
    console->Restore();
    return 0;
  }
  if (mode == "atexit") exit(3);
  if (mode == "bell") console->screen().WindowWrite("\a");
  if (mode == "key" || mode == "bell") {
    KeyWait wait = console->WaitForKey();
    if (wait == KeyWait::kStopped) return Stop(*console, PendingStopSignal());
    int left = 0;
    ioctl(STDIN_FILENO, FIONREAD, &left);
    console->Restore();
    console->OutputLine("probe: " + KeyWaitName(wait) + ", " +
                        std::to_string(left) + " left\n");
    return 0;
  }
  if (mode == "loop") return Loop(*console);
  console->Restore();
  console->ErrorLine("probe: unknown mode");
  return 2;
}

}  // namespace
}  // namespace quevis

int main(int argc, char** argv) {
  return quevis::Probe(argc > 1 ? argv[1] : "");
}
