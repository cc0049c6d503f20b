// The console the driver works with: the screen's cell model, and either a
// terminal that shows it or plain line output when there is none.
//
// Whether a terminal shows the screen is decided once, at Open: standard
// output is a terminal and TERM is set and not "dumb". Otherwise nothing of
// the screen is drawn, no escape sequence is written, log lines go out as
// plain text lines of glyphs, and nothing waits for a key.
#ifndef QUEVIS_TERMINAL_CONSOLE_H_
#define QUEVIS_TERMINAL_CONSOLE_H_

#include <memory>
#include <string_view>

#include "terminal/line_sink.h"
#include "terminal/screen.h"

namespace quevis {

enum class KeyWait { kKey, kEndOfInput, kNoWait, kStopped };

class Console : public LineSink {
 public:
  virtual ~Console() = default;

  // The real console on standard input, output and error.
  static std::unique_ptr<Console> Open();
  // Plain lines on standard output and error whether or not they are a
  // terminal (an undo has no screen); on a terminal a page of text is shown
  // as lines of glyphs, as after a run.
  static std::unique_ptr<Console> OpenPlain();

  virtual Screen& screen() = 0;
  // True when a terminal shows the screen; fixed when the console is made,
  // and asked for every record, so no virtual call.
  bool shown() const { return shown_; }
  // Shows the screen if a frame is due (frames are throttled to about 30 a
  // second); a terminal smaller than 80 x 25 gets one line asking for more.
  virtual void Refresh() = 0;
  // Shows the screen now, whatever the throttle says.
  virtual void Flush() = 0;
  // Pauses for the given milliseconds when the screen is shown (the closing
  // wipe's pace); returns at once otherwise.
  virtual void Pause(int milliseconds) = 0;
  // Plain output only: bytes as glyphs, trailing blanks dropped, one line.
  void PrintLine(std::string_view bytes) override = 0;
  // Waits for a key when the screen is shown and standard input is a
  // terminal; the key is consumed. A stop signal ends the wait. While it
  // lasts, a terminal too small for the screen shows prompt (bytes, shown
  // as glyphs) and that a key is awaited on its one line, so the wait has a
  // visible reason.
  virtual KeyWait WaitForKey(std::string_view prompt = {}) = 0;
  // Normal screen, cursor shown, attributes reset, termios as found.
  // Idempotent; also run on every exit path by the signal and exit handlers.
  virtual void Restore() = 0;
  // One line on standard error (after Restore when the screen was shown).
  virtual void ErrorLine(std::string_view text) = 0;
  // One line on standard output, written directly (the run-time error line).
  virtual void OutputLine(std::string_view text) = 0;
  // Code-page-437 text with CR LF line ends (a bulletin, or whole lines of
  // one) on standard output: its bytes unchanged when no terminal shows the
  // screen; as lines of glyphs once the terminal is restored when one does.
  // Returns 0, or the errno of the write that failed.
  virtual int OutputPageText(std::string_view bytes) = 0;

  // The errno of the first write to standard output that failed, or 0. A
  // reader that went away (EPIPE) is not a failure: the output is dropped.
  int OutputError() const { return output_error_; }

  // Without a terminal: whether any line or text has gone to standard
  // output or standard error yet (-qq says nothing on a quiet night).
  bool SaidAnything() const { return said_anything_; }

  // Whether standard output is a terminal, screen or not (an undo's plain
  // lines on a terminal are read by a person, not a script).
  bool OnTerminal() const { return on_terminal_; }
  // The columns of the terminal standard output is, asked now (it may have
  // been resized since the console was made); 80 when it cannot be told.
  virtual int Columns() const = 0;

 protected:
  Console(bool shown, bool on_terminal)
      : shown_(shown), on_terminal_(on_terminal) {}

  // Writes all of text to fd, standard output, noting a failure; returns 0
  // or the failed write's errno (0 for EPIPE).
  int WriteOutput(int fd, std::string_view text);

  bool said_anything_ = false;

 private:
  const bool shown_;
  const bool on_terminal_;
  int output_error_ = 0;
};

// A console for plain lines, writing to the given descriptors; Console::Open
// uses it when no terminal shows the screen.
std::unique_ptr<Console> OpenPlainConsole(int output_fd, int error_fd,
                                          bool utf8);

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_CONSOLE_H_
