/*
 * Runs a program on a pseudo-terminal and keeps a libvterm model of what it draws, so that tests
 * can send input and ask about the screen. Start forks the child. Pump reads the master side and
 * hands the bytes to Feed, which drives libvterm, whose callbacks update the session's flags and
 * write replies back. The model changes only while something pumps, so tests go through the wait
 * methods, which alternate PollChild and Pump until a condition, the child's end or a deadline.
 * Feed also copies the alternate screen just before the child leaves it. Columns and rows count
 * from 1.
 */
#include "tests/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace quevis::test {

// libvterm is a C library and takes plain function pointers, so these are static and find their
// session through the user pointer. They run inside vterm_input_write, which means the flags they
// set are current as soon as that call returns.
struct PtyCallbacks {
  static int SetTermProp(VTermProp property, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (property == VTERM_PROP_ALTSCREEN) {
      session->alternate_screen_ = value->boolean != 0;
    } else if (property == VTERM_PROP_CURSORVISIBLE) {
      session->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // The terminal's answers to the child's queries go back to the child.
  static void Output(const char* bytes, size_t count, void* user) {
    auto* session = static_cast<PtySession*>(user);
    while (count > 0) {
      ssize_t put = write(session->master_fd_, bytes, count);
      if (put < 0 && errno == EINTR) continue;
      // The callback has no way to report an error, so a failed write drops the rest of the
      // answer.
      if (put <= 0) return;
      bytes += put;
      count -= static_cast<size_t>(put);
    }
  }
};

namespace {

// libvterm keeps the pointer to this table, so it needs static lifetime. Entries are matched by
// position; a null one leaves that event unhandled.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                    // damage
    nullptr,                    // moverect
    nullptr,                    // movecursor
    PtyCallbacks::SetTermProp,  // settermprop
    PtyCallbacks::Bell,         // bell
    nullptr,                    // resize
    nullptr,                    // sb_pushline
    nullptr,                    // sb_popline
};

// Appends one code point as one to four bytes. 0x20AC takes the three-byte branch: 0xE0|0x2,
// 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Being the default is a flag beside the colour's type in libvterm, so it is tested before the
// type; otherwise a default colour would be reported as a palette index or a direct colour.
int PaletteIndex(const VTermColor& color, bool is_default) {
  if (is_default) return PtyCell::kDefaultColor;
  if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
  return PtyCell::kDirectColor;
}

// Builds the child's whole environment from nothing but these defaults and the options; of the
// test runner's own variables only PATH is passed on.
std::vector<std::string> ChildEnvironment(const PtyOptions& options) {
  std::vector<std::string> environment;
  if (!options.term.empty()) environment.push_back("TERM=" + options.term);
  environment.push_back("LANG=C.UTF-8");
  const char* path = getenv("PATH");
  environment.push_back(std::string("PATH=") +
                        (path != nullptr ? path : "/usr/bin:/bin"));
  for (const std::string& entry : options.environment) {
    // An entry "NAME=value" replaces an earlier NAME, and a bare "NAME" only removes it: "TERM"
    // leaves the child with no TERM at all. Comparing with the "=" included keeps PATH from
    // matching PATHEXT.
    std::string name = entry.substr(0, entry.find('='));
    std::erase_if(environment, [&name](const std::string& existing) {
      return existing.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (entry.find('=') != std::string::npos) environment.push_back(entry);
  }
  return environment;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* directory, char* const* argv,
                            char* const* envp) {
  // A failure here or in execve shows up in the parent as exit status 127.
  if (directory != nullptr && chdir(directory) != 0) _exit(127);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Ignored signals and the signal mask survive exec, so both are reset; otherwise the child would
  // inherit whatever the test runner had set. The calls that fail, as for SIGKILL, change nothing.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  closefrom(3);
  // execve does not search PATH, so argv[0] must be a path to the program.
  execve(argv[0], argv, envp);
  _exit(127);
}

// The cell at (column, row) of the screen libvterm shows now; width gets
// the glyph's width in cells.
PtyCell ReadCell(VTermScreen* screen, int column, int row, int* width) {
  VTermScreenCell cell{};
  VTermPos position{row - 1, column - 1};
  PtyCell result;
  // Set before the lookup can fail, so callers that advance by width still get 1 for a position
  // off the screen.
  if (width != nullptr) *width = 1;
  if (!vterm_screen_get_cell(screen, position, &cell)) return result;
  if (width != nullptr) *width = cell.width;
  // libvterm marks a cell never written with a zero character; it reads as a space, so that rows
  // keep their columns. Combining characters go into text only, while code_point holds the base
  // character.
  result.code_point = cell.chars[0] == 0 ? ' ' : cell.chars[0];
  result.text.clear();
  if (cell.chars[0] == 0) {
    result.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      AppendUtf8(cell.chars[i], result.text);
    }
  }
  result.foreground =
      PaletteIndex(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  result.background =
      PaletteIndex(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  result.bold = cell.attrs.bold != 0;
  return result;
}

// The sequences that leave the alternate screen, as a program writes them.
constexpr std::string_view kLeaveAlternateScreen[] = {
    "\x1b[?1049l", "\x1b[?1047l", "\x1b[?47l"};

// Where the first sequence leaving the alternate screen starts in text, and
// its length; npos when there is none.
std::pair<size_t, size_t> FindLeaveAlternateScreen(std::string_view text) {
  // npos is the largest size_t, so any real match is smaller and replaces it, and a failed find
  // never does.
  std::pair<size_t, size_t> first{std::string_view::npos, 0};
  for (std::string_view sequence : kLeaveAlternateScreen) {
    size_t at = text.find(sequence);
    if (at < first.first) first = {at, sequence.size()};
  }
  return first;
}

// The length of the longest end of text that is the start, but not the
// whole, of a sequence leaving the alternate screen.
size_t UnfinishedLeaveAtEnd(std::string_view text) {
  // The longest sequence has 8 bytes, so an unfinished one has at most 7. Trying long ends first
  // matters: for text ending in ESC [ ? 1 0 the answer is 5.
  for (size_t length = std::min<size_t>(text.size(), 7); length > 0; --length) {
    std::string_view end = text.substr(text.size() - length);
    for (std::string_view sequence : kLeaveAlternateScreen) {
      if (length < sequence.size() && sequence.starts_with(end)) return length;
    }
  }
  return 0;
}

}  // namespace

PtyCell PtyScreenSnapshot::Cell(int column, int row) const {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) {
    return PtyCell{" "};
  }
  // Cells are stored row by row: with 80 columns, column 3 of row 2 is at index 82.
  return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
}

std::string PtyScreenSnapshot::Row(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    text += Cell(column, row).text;
    int width = widths_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
    // A wide glyph's text is taken once and the columns it covers are skipped: width 2 at column 3
    // moves on to column 5.
    if (width > 1) column += width - 1;
  }
  return text;
}

std::string PtyScreenSnapshot::TrimmedRow(int row) const {
  std::string text = Row(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string PtyScreenSnapshot::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    text += TrimmedRow(row);
    text += '\n';
  }
  return text;
}

bool PtyScreenSnapshot::ScreenContains(std::string_view text) const {
  return ScreenText().find(text) != std::string::npos;
}

// Swaps bit 0 and bit 2, red and blue, and keeps green and the bright bit: 1 becomes 4, 3 becomes
// 6, 9 becomes 12. Values outside 0 to 15 pass through unchanged, so the special colour markers
// can be given too.
int TextModeColor(int ansi_index) {
  if (ansi_index < 0 || ansi_index > 15) return ansi_index;
  return (ansi_index & 0b1010) | ((ansi_index & 1) << 2) |
         ((ansi_index & 4) >> 2);
}

// libvterm is given this as the user pointer, so the session must stay at one address for its
// whole life.
PtySession::PtySession(PtyOptions options) : options_(std::move(options)) {
  vterm_ = vterm_new(options_.rows, options_.columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, PtyCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Without this libvterm ignores requests for the alternate screen, and alternate_screen_ would
  // never become true.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  // A child already reaped is left alone, since its pid may belong to another process by now.
  // SIGKILL also ends a stopped child, so the wait finishes.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_fd_ >= 0) close(master_fd_);
  if (slave_fd_ >= 0) close(slave_fd_);
  vterm_free(vterm_);
}

void PtySession::Start() {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options_.columns);
  size.ws_row = static_cast<unsigned short>(options_.rows);
  if (openpty(&master_fd_, &slave_fd_, nullptr, nullptr, &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "openpty");
  }
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  // Read before the fork, so that it holds the settings the child finds and none of its changes.
  // TerminalProblems compares against it.
  tcgetattr(slave_fd_, &initial_termios_);

  // Everything the child needs is built before the fork.
  std::vector<std::string> environment = ChildEnvironment(options_);
  // The pointers lead into options_.argv and environment, so neither may change between here and
  // the fork.
  std::vector<char*> argv;
  for (std::string& argument : options_.argv) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* directory = options_.working_directory.empty()
                              ? nullptr
                              : options_.working_directory.c_str();

  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    close(master_fd_);
    // Makes the slave the controlling terminal of a new session and the child's standard input,
    // output and error. The parent keeps its own slave descriptor open for CurrentTermios.
    if (login_tty(slave_fd_) != 0) _exit(127);
    ExecChild(directory, argv.data(), envp.data());
  }
}

PtyCell PtySession::Cell(int column, int row) const {
  return ReadCell(screen_, column, row, nullptr);
}

std::string PtySession::Row(int row) const {
  int columns = 0;
  int rows = 0;
  // The size comes from libvterm rather than options_, which still holds the starting size after a
  // Resize.
  vterm_get_size(vterm_, &rows, &columns);
  std::string text;
  for (int column = 1; column <= columns; ++column) {
    int width = 1;
    text += ReadCell(screen_, column, row, &width).text;
    if (width > 1) column += width - 1;
  }
  return text;
}

std::string PtySession::TrimmedRow(int row) const {
  std::string text = Row(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string PtySession::ScreenText() const {
  int columns = 0;
  int rows = 0;
  vterm_get_size(vterm_, &rows, &columns);
  std::string text;
  for (int row = 1; row <= rows; ++row) {
    text += TrimmedRow(row);
    text += '\n';
  }
  return text;
}

bool PtySession::ScreenContains(std::string_view text) const {
  return ScreenText().find(text) != std::string::npos;
}

// The position is asked of libvterm, counting from 0 there; the visibility is what SetTermProp
// last recorded.
PtyCursor PtySession::Cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return PtyCursor{position.col + 1, position.row + 1, cursor_visible_};
}

void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(master_fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      throw std::system_error(errno, std::generic_category(), "write");
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

void PtySession::SendSignal(int signal_number) { kill(pid_, signal_number); }

// Output already waiting was drawn for the old size, so it is fed first. The model then changes
// before the kernel is told, so that the child's redraw on SIGWINCH meets a model of the new size.
void PtySession::Resize(int columns, int rows) {
  while (Pump(std::chrono::milliseconds(0))) {
  }
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_fd_, TIOCSWINSZ, &size);
}

// Makes at most one read and returns true only if bytes were fed, so looping with a zero timeout
// drains what is waiting.
bool PtySession::Pump(std::chrono::milliseconds timeout) {
  pollfd output{master_fd_, POLLIN, 0};
  int ready = poll(&output, 1, static_cast<int>(timeout.count()));
  if (ready <= 0 || (output.revents & POLLIN) == 0) return false;
  char buffer[65536];
  ssize_t got = read(master_fd_, buffer, sizeof buffer);
  if (got <= 0) return false;
  Feed(buffer, static_cast<size_t>(got));
  return true;
}

// Takes output in pieces cut anywhere. If "bye ESC[?10" arrives and then "49l$", the first call
// feeds "bye" and holds back five bytes; the second joins them, takes the snapshot showing "bye",
// feeds the switch, and "$" lands on the main screen.
void PtySession::Feed(const char* bytes, size_t count) {
  raw_.append(bytes, count);
  std::string input = std::move(held_back_);
  held_back_.clear();
  input.append(bytes, count);
  std::string_view rest(input);
  // An unfinished sequence waits for the rest of it: libvterm would act on
  // it as soon as it is whole, before a snapshot could be taken.
  size_t unfinished = UnfinishedLeaveAtEnd(rest);
  std::string_view held_back = rest.substr(rest.size() - unfinished);
  rest.remove_suffix(unfinished);
  for (;;) {
    auto [at, length] = FindLeaveAlternateScreen(rest);
    if (at == std::string_view::npos) break;
    FeedTerminal(rest.substr(0, at));
    // On the main screen the sequence leaves nothing worth keeping, and an earlier snapshot must
    // not be overwritten.
    if (alternate_screen_) SnapshotAlternateScreen();
    FeedTerminal(rest.substr(at, length));
    rest.remove_prefix(at + length);
  }
  FeedTerminal(rest);
  held_back_ = std::string(held_back);
}

void PtySession::FeedTerminal(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

// Each call replaces the previous snapshot, so the last departure wins. Rows go in the outer loop
// because PtyScreenSnapshot::Cell computes its index that way.
void PtySession::SnapshotAlternateScreen() {
  PtyScreenSnapshot& snapshot = last_alternate_screen_;
  vterm_get_size(vterm_, &snapshot.rows_, &snapshot.columns_);
  snapshot.cells_.clear();
  snapshot.widths_.clear();
  for (int row = 1; row <= snapshot.rows_; ++row) {
    for (int column = 1; column <= snapshot.columns_; ++column) {
      int width = 1;
      snapshot.cells_.push_back(ReadCell(screen_, column, row, &width));
      snapshot.widths_.push_back(width);
    }
  }
  snapshot.cursor_ = Cursor();
  snapshot.taken_ = true;
}

// Collects at most one state change without blocking. Once the child has been reaped, ended_ stops
// further waits on its pid.
void PtySession::PollChild() {
  if (pid_ <= 0 || ended_) return;
  int status = 0;
  pid_t changed = waitpid(pid_, &status, WNOHANG | WUNTRACED | WCONTINUED);
  if (changed != pid_) return;
  if (WIFSTOPPED(status)) {
    stopped_ = true;
  } else if (WIFCONTINUED(status)) {
    stopped_ = false;
  } else {
    status_ = status;
    ended_ = true;
    stopped_ = false;
  }
}

// The predicate is tried before the clock, so a condition that already holds succeeds even with a
// zero timeout.
bool PtySession::WaitFor(
    const std::function<bool(const PtySession&)>& predicate,
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate(*this)) return true;
    PollChild();
    if (ended_) {
      // The child's last output can still be in the pty after it has ended, so it is drained
      // before the final answer.
      while (Pump(std::chrono::milliseconds(0))) {
      }
      return predicate(*this);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The short limit brings the loop back to PollChild even when the child is silent; the
    // deadline can be overrun by about that much.
    Pump(std::chrono::milliseconds(20));
  }
}

bool PtySession::WaitForText(std::string_view text,
                             std::chrono::milliseconds timeout) {
  return WaitFor(
      [text](const PtySession& session) {
        return session.ScreenContains(text);
      },
      timeout);
}

// Returns false if the child ended instead of stopping. Draining first lets the caller see what
// was written before the stop.
bool PtySession::WaitForStop(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PollChild();
    if (stopped_ || ended_) {
      while (Pump(std::chrono::milliseconds(0))) {
      }
      return stopped_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pump(std::chrono::milliseconds(20));
  }
}

// A stopped child has not ended, so waiting on one runs into the timeout.
bool PtySession::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PollChild();
    if (ended_) {
      while (Pump(std::chrono::milliseconds(0))) {
      }
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pump(std::chrono::milliseconds(20));
  }
}

// Works after the child has exited too, because the slave descriptor belongs to this process.
termios PtySession::CurrentTermios() const {
  termios now{};
  tcgetattr(slave_fd_, &now);
  return now;
}

// Names the first problem found, or returns an empty string. It pumps nothing, so the child's last
// output must have been fed before, as WaitForExit does.
std::string PtySession::TerminalProblems() const {
  if (AlternateScreen()) return "still on the alternate screen";
  if (!Cursor().visible) return "the cursor is hidden";
  const termios& found = InitialTermios();
  const termios now = CurrentTermios();
  if (now.c_lflag != found.c_lflag || now.c_iflag != found.c_iflag ||
      now.c_oflag != found.c_oflag || now.c_cflag != found.c_cflag ||
      std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc) != 0) {
    return "termios differs from what the run found";
  }
  return {};
}

}  // namespace quevis::test
