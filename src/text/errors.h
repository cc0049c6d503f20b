// The ways a run ends early, as types that travel up to the driver, which
// turns each into its message and exit status in one place (driver/night.cpp).
//
// A condition the program checks for explicitly (no configuration file, no
// user file, a file that cannot be opened, a backup that cannot be made) is
// thrown as a BoxedError: the driver shows its box, waits for a key where a
// person can press one, restores the terminal and exits with status 1.
// Every other failure is a RunTimeError with the program's error number: the
// driver restores the terminal, prints "Runtime error NNN at LOCATION." and
// exits with that number. A user file that its path no longer names at the
// close is a UserFileReplacedError, and a stop asked for by a signal a
// StopRequest (terminal/signals.h). Nothing below the driver calls exit().
#ifndef QUEVIS_TEXT_ERRORS_H_
#define QUEVIS_TEXT_ERRORS_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace quevis {

// A framed one-line box: left column x, top row y (1-based), colours, text.
struct ErrorBox {
  int x = 1;
  int y = 1;
  int foreground = 15;
  int background = 4;
  std::string text;  // shown as code-page-437 glyphs, cut to 80 characters
};

class BoxedError : public std::runtime_error {
 public:
  // detail is added after the box text on the one line written to standard
  // error (the path and errno's text, for example).
  BoxedError(ErrorBox box, std::string detail = {})
      : std::runtime_error(box.text),
        box_(std::move(box)),
        detail_(std::move(detail)) {}
  const ErrorBox& box() const { return box_; }
  const std::string& detail() const { return detail_; }

 private:
  ErrorBox box_;
  std::string detail_;
};

class RunTimeError : public std::runtime_error {
 public:
  // location names the failing operation, for example "ReadUserRecord 41".
  RunTimeError(int number, std::string location, std::string detail = {})
      : std::runtime_error(location),
        number_(number),
        location_(std::move(location)),
        detail_(std::move(detail)) {}
  int number() const { return number_; }
  const std::string& location() const { return location_; }
  const std::string& detail() const { return detail_; }

 private:
  int number_;
  std::string location_;
  std::string detail_;
};

// How every output names a run-time error: "Runtime error 101 at
// WriteBulletins", its number in three digits and the failing operation
// (the run's end, the journal's end line, --history and --check).
std::string RunTimeErrorLine(const RunTimeError& error);
// The same, then its detail in brackets when it has one, for the lines that
// give the cause: "Runtime error 002 at OpenBulletin (BLT3: ...)".
std::string RunTimeErrorCause(const RunTimeError& error);

// The user file's path no longer names the file the run changed: it was
// renamed over or removed during the run, so the changes went to a file no
// one will read. The driver reports it on standard error and exits with
// its own status (driver/exit_status.h).
class UserFileReplacedError : public std::runtime_error {
 public:
  explicit UserFileReplacedError(const std::string& detail)
      : std::runtime_error(detail) {}
};

// The message for an I/O error code: "File Not Found" for 2, "File Access
// Denied" for 5 (a refused permission, a folder where a file belongs), ...,
// and "Unknown I/O Error: N" for a code not in the table.
std::string IoErrorMessage(int code);

// The box for a failed open: (1,1), white on red, the code-7 glyph and the
// message for the code.
ErrorBox IoErrorBox(int code);

enum class IoDirection { kRead, kWrite, kOther };

// The program's I/O error number for an errno value: ENOENT 2, ENOTDIR 3,
// EMFILE/ENFILE 4, EACCES/EPERM/EISDIR 5, EROFS 150, ENOSPC 101, EIO 100 when
// reading and 101 when writing; the nearest of those for the rest. Never 0:
// a failure whose errno was lost (0) counts as EIO, so no failure can read as
// success. This is the one place errno becomes the program's numbers.
int IoErrorNumber(int errno_value, IoDirection direction);

// text between quotes (double unless told), with every byte visible in
// plain ASCII whatever the locale: a tab as \t, a backslash and the quote
// escaped, every other byte outside printable ASCII (control bytes, DEL,
// 128 up) as \xNN. The one quoting of the program's messages: paths,
// configuration lines and command-line arguments.
std::string QuotedText(std::string_view text, char quote = '"');

// A path as every message on standard error shows it: as it is, or as
// QuotedText when it is empty, begins or ends with a blank, or holds a
// byte outside printable ASCII, a quote or a backslash, so that what was named
// is exactly what the message shows.
std::string ShownPath(std::string_view path);

// The fixed boxes of the configuration and user file checks.
ErrorBox ConfigurationMissingBox();  // " QUEVIS.CFG file missing! " at (28,12)
ErrorBox UsersFileMissingBox();      // " USERS file not found! " at (30,12)
// " USERS file held by another run! " at (24,12): another run has the lock.
ErrorBox UsersFileHeldBox();
// " USERS file locked by another program! " at (21,12): a program other
// than quevis holds a lock over the whole user file.
ErrorBox UsersFileLockedBox();
// " USERS file holds no user record! " at (24,12): under 800 bytes.
ErrorBox UsersFileTooShortBox();
// " QUEVIS.CFG draws a warning! " at (26,12): --strict refused the run.
ErrorBox StrictRefusalBox();
// " Too many users would move! " at (27,12): --max-moves refused the run.
ErrorBox TooManyMovesBox();
// " QUEVIS.CFG path too long! " at (27,12): line 1 or 2 is longer than a
// line keeps.
ErrorBox ConfigurationPathTooLongBox();
// " Cannot work as that account! " at (26,12): --user names no account, an
// account a run not started as root cannot become, or a switch that failed.
ErrorBox AccountRefusedBox();
// " QUEVIS.CFG not trusted! " at (28,12): a run with root's rights refused
// a configuration another account could have written.
ErrorBox UntrustedConfigurationBox();

}  // namespace quevis

#endif  // QUEVIS_TEXT_ERRORS_H_
