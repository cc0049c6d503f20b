// Runs a program under a pseudo-terminal and reads its screen back the way
// a terminal shows it. Everything the child writes is fed into a terminal
// emulator (libvterm) of the pseudo-terminal's size, so a test can ask
// which glyph and colours a cell shows, where the cursor is, whether the
// alternate screen is up, and what termios the child left behind. The raw
// bytes are kept too, to check for bytes that must never reach a terminal.
//
// A program that draws on the alternate screen and leaves it before it
// exits leaves the normal screen behind; the session therefore keeps a
// snapshot of the alternate screen as it stood just before the child last
// left it (ESC [ ? 1049 l, 1047 l or 47 l), taken before libvterm acts on
// that sequence, even when the sequence arrives split across two reads.
//
// Waiting is a bounded poll loop: every wait gives up after its timeout
// (10 s unless told) and says whether its condition held.
#ifndef QUEVIS_TESTS_PTY_HARNESS_H_
#define QUEVIS_TESTS_PTY_HARNESS_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace quevis::test {

struct PtyOptions {
  // argv[0] is the program's path (not searched for in PATH).
  std::vector<std::string> argv;
  // Empty: the test's own working directory.
  std::string working_directory;
  // The child's environment is TERM (below), LANG=C.UTF-8 and the test's
  // PATH, then these entries in order: "NAME=value" sets NAME, a bare
  // "NAME" removes it.
  std::vector<std::string> environment;
  // Empty: TERM is not set.
  std::string term = "xterm-256color";
  int columns = 80;
  int rows = 25;
};

// One cell as the terminal shows it. Colours are palette indices (0-15 for
// the standard colours), or kDefaultColor when no colour was set.
struct PtyCell {
  static constexpr int kDefaultColor = -1;
  static constexpr int kDirectColor = -2;  // an RGB colour
  std::string text;                        // UTF-8; " " for an empty cell
  uint32_t code_point = ' ';
  int foreground = kDefaultColor;
  int background = kDefaultColor;
  bool bold = false;
};

// The text-mode colour (0 black, 1 blue, 4 red, 14 yellow ...) that an ANSI
// palette index shows: the two orders swap the red and blue bits.
// kDefaultColor and direct colours pass through unchanged.
int TextModeColor(int ansi_index);

struct PtyCursor {
  int column = 1;  // 1-based
  int row = 1;
  bool visible = true;
};

// The alternate screen's cells, cursor and cursor visibility at one moment.
class PtyScreenSnapshot {
 public:
  // False until the child has left the alternate screen once.
  bool Taken() const { return taken_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // As PtySession's: (column, row), 1-based; a blank cell outside.
  PtyCell Cell(int column, int row) const;
  std::string Row(int row) const;
  std::string TrimmedRow(int row) const;
  std::string ScreenText() const;
  bool ScreenContains(std::string_view text) const;
  PtyCursor Cursor() const { return cursor_; }

 private:
  friend class PtySession;

  bool taken_ = false;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<PtyCell> cells_;  // row by row
  std::vector<int> widths_;     // 2 for a double-width glyph, 0 after it
  PtyCursor cursor_;
};

class PtySession {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

  explicit PtySession(PtyOptions options);
  ~PtySession();  // kills a child still running
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the child; throws std::system_error when the pseudo-terminal or
  // the fork fails. A child that cannot be executed exits with 127.
  void Start();
  pid_t pid() const { return pid_; }

  // The screen. Coordinates are (column, row), 1-based.
  PtyCell Cell(int column, int row) const;
  // The row as UTF-8, full width.
  std::string Row(int row) const;
  // The row without its trailing blanks.
  std::string TrimmedRow(int row) const;
  // Every row trimmed, joined with "\n": for failure messages.
  std::string ScreenText() const;
  bool ScreenContains(std::string_view text) const;
  PtyCursor Cursor() const;
  bool AlternateScreen() const { return alternate_screen_; }
  // The alternate screen just before the child last left it.
  const PtyScreenSnapshot& LastAlternateScreen() const {
    return last_alternate_screen_;
  }
  // How often the terminal was asked to ring the bell.
  int Bells() const { return bells_; }
  // Every byte the child wrote, as written.
  const std::string& RawOutput() const { return raw_; }

  // Keys (or any bytes) typed at the terminal.
  void Send(std::string_view bytes);
  void SendSignal(int signal_number);
  // Resizes the pseudo-terminal (the kernel sends SIGWINCH to the child)
  // and the emulated terminal with it.
  void Resize(int columns, int rows);

  // Reads output until predicate holds; false at the timeout, or when the
  // child has ended without it holding.
  bool WaitFor(const std::function<bool(const PtySession&)>& predicate,
               std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Reads output until the child has stopped (SIGSTOP or the like).
  bool WaitForStop(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Reads output until the child has ended, then everything it left.
  bool WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

  // After WaitForExit.
  bool Exited() const { return WIFEXITED(status_); }
  int ExitCode() const { return WEXITSTATUS(status_); }
  bool Signaled() const { return WIFSIGNALED(status_); }
  int TerminatingSignal() const { return WTERMSIG(status_); }
  bool Ended() const { return ended_; }
  bool Stopped() const { return stopped_; }

  // The pseudo-terminal's termios before the child started, and now.
  const termios& InitialTermios() const { return initial_termios_; }
  termios CurrentTermios() const;
  // What differs from the terminal the child found, or "" when it was given
  // back: the normal screen, the cursor shown, termios as before.
  std::string TerminalProblems() const;

 private:
  friend struct PtyCallbacks;

  // Reads what the child wrote within timeout; false when nothing came.
  bool Pump(std::chrono::milliseconds timeout);
  void Feed(const char* bytes, size_t count);
  void FeedTerminal(std::string_view bytes);
  void SnapshotAlternateScreen();
  // Collects a change of the child's state without waiting.
  void PollChild();

  PtyOptions options_;
  int master_fd_ = -1;
  int slave_fd_ = -1;  // kept open so termios can be read after the exit
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool alternate_screen_ = false;
  PtyScreenSnapshot last_alternate_screen_;
  // The end of the last read when it may be the start of a sequence that
  // leaves the alternate screen: held back until the next read.
  std::string held_back_;
  bool cursor_visible_ = true;
  int bells_ = 0;
  std::string raw_;
  termios initial_termios_{};
};

}  // namespace quevis::test

#endif  // QUEVIS_TESTS_PTY_HARNESS_H_
