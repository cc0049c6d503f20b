#include "terminal/console.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "files/posix_io.h"
#include "terminal/render.h"
#include "terminal/signals.h"
#include "terminal/terminal_posix.h"
#include "text/cp437.h"

namespace quevis {
namespace {

// The console that is open, for the exit handler.
Console* open_console = nullptr;

void RestoreAtExit() {
  if (open_console != nullptr) open_console->Restore();
  ReleaseTerminal();
}

std::terminate_handler previous_terminate = nullptr;

void RestoreAndTerminate() {
  ReleaseTerminal();
  if (previous_terminate != nullptr) previous_terminate();
  abort();
}

void InstallExitHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(RestoreAtExit);
  previous_terminate = std::set_terminate(RestoreAndTerminate);
}

// Set once a write was given up for a stop signal: from then on a write
// that would block is dropped at once.
bool output_given_up = false;

// The whole of text, unless a stop signal is pending and the reader takes
// nothing for a second (a pipe nobody reads, a terminal on hold): the
// write is then given up (false, errno EINTR), so the run ends as stopped
// instead of waiting for the reader with its lock held. While a stop is
// pending, no more than a pipe's atomic size is written at a time, after
// poll said there is room, so no write blocks.
bool WriteUnlessStopped(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    size_t chunk = text.size() - done;
    if (PendingStopSignal() != 0) {
      struct pollfd room = {fd, POLLOUT, 0};
      const int ready = poll(&room, 1, output_given_up ? 0 : 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        output_given_up = true;
        errno = EINTR;
        return false;
      }
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    const ssize_t wrote = posix::WriteOnce(fd, text.data() + done, chunk);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Standard error: where a failure could be told is where it failed.
void WriteText(int fd, std::string_view text) { WriteUnlessStopped(fd, text); }

// Code-page-437 text with CR LF line ends as lines of glyphs.
std::string PageAsGlyphLines(std::string_view bytes, bool utf8) {
  std::string text;
  while (!bytes.empty()) {
    const size_t end = bytes.find("\r\n");
    AppendGlyphText(bytes.substr(0, end), utf8, text);
    text += '\n';
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 2);
  }
  return text;
}

// No terminal: log lines as plain text, buffered and written out in large
// writes; the other outputs write the buffer first so lines keep their
// order.
class PlainConsole final : public Console {
 public:
  PlainConsole(int output_fd, int error_fd, bool utf8,
               bool pages_as_glyphs = false)
      : Console(false, isatty(output_fd) == 1),
        output_fd_(output_fd),
        error_fd_(error_fd),
        utf8_(utf8),
        pages_as_glyphs_(pages_as_glyphs) {
    open_console = this;
    // Room for a full buffer and the line that fills it, so the buffer is
    // not moved while the lines come.
    pending_.reserve(2 * kBufferSize);
  }
  ~PlainConsole() override {
    WriteOut();
    if (open_console == this) open_console = nullptr;
  }

  Screen& screen() override { return screen_; }
  void Refresh() override {}
  void Flush() override {}
  void Pause(int) override {}
  int Columns() const override { return QueryTerminalSize(output_fd_).columns; }
  void PrintLine(std::string_view bytes) override {
    said_anything_ = true;
    AppendGlyphText(WithoutTrailingBlanks(bytes), utf8_, pending_);
    pending_ += '\n';
    if (pending_.size() >= kBufferSize) WriteOut();
  }
  KeyWait WaitForKey(std::string_view) override { return KeyWait::kNoWait; }
  void Restore() override { WriteOut(); }
  void ErrorLine(std::string_view text) override {
    said_anything_ = true;
    WriteOut();
    WriteText(error_fd_, GlyphText(text, utf8_) + "\n");
  }
  void OutputLine(std::string_view text) override {
    said_anything_ = true;
    WriteOut();
    WriteOutput(output_fd_, text);
  }
  int OutputPageText(std::string_view bytes) override {
    said_anything_ = !bytes.empty() || said_anything_;
    WriteOut();
    if (pages_as_glyphs_) {
      return WriteOutput(output_fd_, PageAsGlyphLines(bytes, utf8_));
    }
    return WriteOutput(output_fd_, bytes);
  }

 private:
  static constexpr size_t kBufferSize = 32 * 1024;

  void WriteOut() {
    if (pending_.empty()) return;
    WriteOutput(output_fd_, pending_);
    pending_.clear();
  }

  int output_fd_;
  int error_fd_;
  bool utf8_;
  bool pages_as_glyphs_;
  Screen screen_;
  std::string pending_;
};

// A terminal shows the screen: frames are the difference from the frame
// last shown, one write each, at most about 30 a second.
class TerminalConsole final : public Console {
 public:
  TerminalConsole(int input_fd, int output_fd, int error_fd,
                  RenderOptions options, int64_t frame_interval)
      : Console(true, true),
        input_fd_(input_fd),
        output_fd_(output_fd),
        error_fd_(error_fd),
        options_(options),
        size_(QueryTerminalSize(output_fd)),
        throttle_(frame_interval) {
    open_console = this;
  }
  ~TerminalConsole() override {
    Restore();
    if (open_console == this) open_console = nullptr;
  }

  Screen& screen() override { return screen_; }
  void Refresh() override { Show(false); }
  void Flush() override { Show(true); }
  void Pause(int milliseconds) override;
  int Columns() const override { return QueryTerminalSize(output_fd_).columns; }
  void PrintLine(std::string_view) override {}
  KeyWait WaitForKey(std::string_view prompt) override;
  void Restore() override {
    if (restored_) return;
    restored_ = true;
    ReleaseTerminal();
  }
  void ErrorLine(std::string_view text) override {
    Restore();
    WriteText(error_fd_, GlyphText(text, options_.utf8) + "\n");
  }
  void OutputLine(std::string_view text) override {
    Restore();
    WriteOutput(output_fd_, text);
  }
  int OutputPageText(std::string_view bytes) override {
    Restore();
    return WriteOutput(output_fd_, PageAsGlyphLines(bytes, options_.utf8));
  }

 private:
  void Show(bool whatever_the_throttle);
  // What the too-small line shows while a key is awaited.
  void SetPrompt(std::string_view prompt);
  void DiscardRestOfEscapeSequence();

  int input_fd_;
  int output_fd_;
  int error_fd_;
  RenderOptions options_;
  TerminalSize size_;
  Screen screen_;
  std::optional<Screen> shown_;  // empty: the next frame is drawn in full
  bool too_small_shown_ = false;
  std::string prompt_;
  uint64_t shown_generation_ = 0;
  FrameThrottle throttle_;
  bool restored_ = false;
  std::string frame_;
};

void TerminalConsole::Show(bool whatever_the_throttle) {
  if (restored_) return;
  bool resized = TakeResizeRequest();
  if (TakeRepaintRequest() || resized) {
    size_ = QueryTerminalSize(output_fd_);
    shown_.reset();
    too_small_shown_ = false;
  }
  if (!TerminalTaken()) return;

  bool large_enough = LargeEnough(size_);
  bool screen_changed = screen_.generation() != shown_generation_;
  bool up_to_date = large_enough ? shown_.has_value() : too_small_shown_;
  if (up_to_date && !screen_changed) return;
  int64_t now = MonotonicNanoseconds();
  if (!whatever_the_throttle && !throttle_.Due(now)) return;

  frame_.clear();
  if (large_enough) {
    RenderFrame(shown_ ? &*shown_ : nullptr, screen_, options_, frame_);
    shown_ = screen_;
  } else if (!too_small_shown_) {
    RenderTooSmallFrame(TooSmallText(size_, prompt_, options_.utf8), frame_);
    too_small_shown_ = true;
  }
  if (screen_.TakeBells() > 0) frame_ += '\a';
  shown_generation_ = screen_.generation();
  throttle_.Shown(now);
  // A stop that lands inside this write gives the terminal back mid-frame
  // (the kernel drops the output not yet read anyway); the frame after the
  // return is drawn in full.
  if (!frame_.empty()) WriteOutput(output_fd_, frame_);
}

void TerminalConsole::Pause(int milliseconds) {
  if (restored_ || milliseconds <= 0) return;
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (PendingStopSignal() != 0) return;
  }
}

// A special key arrives as an escape sequence; the rest of it is taken
// with the escape, so it counts as one key.
void TerminalConsole::DiscardRestOfEscapeSequence() {
  constexpr int kSequenceGapMilliseconds = 30;
  pollfd input{input_fd_, POLLIN, 0};
  if (poll(&input, 1, kSequenceGapMilliseconds) <= 0) return;
  char rest[32];
  if (read(input_fd_, rest, sizeof rest) < 0) return;
}

void TerminalConsole::SetPrompt(std::string_view prompt) {
  if (prompt == prompt_) return;
  prompt_ = prompt;
  too_small_shown_ = false;
}

KeyWait TerminalConsole::WaitForKey(std::string_view prompt) {
  if (restored_ || !isatty(input_fd_)) return KeyWait::kNoWait;
  SetPrompt(prompt);
  // The signals that end or disturb the wait are held except inside
  // ppoll, so one that arrives just before the wait still ends it; a
  // resize or a return from a stop that came earlier is drawn before each
  // wait.
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT}) {
    sigaddset(&held, signal_number);
  }
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &held, &waiting_mask);
  KeyWait result = KeyWait::kEndOfInput;
  for (;;) {
    if (PendingStopSignal() != 0) {
      result = KeyWait::kStopped;
      break;
    }
    Flush();
    pollfd input{input_fd_, POLLIN, 0};
    int ready = ppoll(&input, 1, nullptr, &waiting_mask);
    if (ready < 0) {
      if (errno != EINTR) break;
      continue;
    }
    unsigned char key = 0;
    ssize_t got = read(input_fd_, &key, 1);
    if (got == 1) {
      if (key == 0x1b) DiscardRestOfEscapeSequence();
      result = KeyWait::kKey;
      break;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of input, or the terminal is gone
  }
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  SetPrompt({});
  return result;
}

}  // namespace

int Console::WriteOutput(int fd, std::string_view text) {
  if (WriteUnlessStopped(fd, text) || errno == EPIPE) return 0;
  // Given up for a stop: the run ends as stopped, not as a failed write.
  if (errno == EINTR) return 0;
  const int error = errno != 0 ? errno : EIO;
  if (output_error_ == 0) output_error_ = error;
  return error;
}

std::unique_ptr<Console> OpenPlainConsole(int output_fd, int error_fd,
                                          bool utf8) {
  return std::make_unique<PlainConsole>(output_fd, error_fd, utf8);
}

std::unique_ptr<Console> Console::OpenPlain() {
  InstallExitHandlers();
  return std::make_unique<PlainConsole>(
      STDOUT_FILENO, STDERR_FILENO,
      LocaleIsUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG")),
      isatty(STDOUT_FILENO) == 1);
}

std::unique_ptr<Console> Console::Open() {
  bool utf8 =
      LocaleIsUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
  InstallExitHandlers();
  if (!ScreenWanted(isatty(STDOUT_FILENO) == 1, getenv("TERM"))) {
    return OpenPlainConsole(STDOUT_FILENO, STDERR_FILENO, utf8);
  }
  int mode_fd = isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO;
  termios found{};
  if (tcgetattr(mode_fd, &found) != 0) {
    mode_fd = STDOUT_FILENO;
    if (tcgetattr(mode_fd, &found) != 0) {
      return OpenPlainConsole(STDOUT_FILENO, STDERR_FILENO, utf8);
    }
  }
  RenderOptions options;
  options.utf8 = utf8;
  options.color = ColorWanted(getenv("NO_COLOR"));
  auto console = std::make_unique<TerminalConsole>(
      STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, options,
      FrameInterval(getenv("QUEVIS_FRAME_INTERVAL_MS")));
  AdoptTerminal(STDOUT_FILENO, mode_fd, found);
  return console;
}

}  // namespace quevis
