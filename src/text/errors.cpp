/*
 * Turns failures into what the user sees: errno values become the program's error numbers, those
 * numbers become messages and boxes, and odd bytes in text or paths become visible ASCII.
 * IoErrorMessage is keyed by the numbers IoErrorNumber returns, so a change to one table has to be
 * matched in the other. The functions share no state and can be called in any order; each builds
 * its result from its arguments or from constants alone.
 */
#include "text/errors.h"

#include <errno.h>

#include "text/number_text.h"

namespace quevis {

int IoErrorNumber(int errno_value, IoDirection direction) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return 5;
    case EBADF:
      return 6;
    case EROFS:
      return 150;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case ENXIO:
    case ENODEV:
      return 152;
    case ESPIPE:
    case EINVAL:
    case EOVERFLOW:
      return 156;
    case 0:  // errno was lost on the way: still a failure, never 0
    case EIO:
    default:
      // Only the errno values that end here depend on direction: kOther counts as a read and gives
      // 100, while ENOSPC above gives 101 even for a read.
      return direction == IoDirection::kWrite ? 101 : 100;
  }
}

namespace {

// A byte that is not printable ASCII: a control byte, DEL, or any byte from
// 128 up, whose glyph would depend on the terminal's locale.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte >= 0x7F; }

}  // namespace

std::string QuotedText(std::string_view text, char quote) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown(1, quote);
  for (char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    // Tested before NeedsEscape, since a tab is below 0x20 and would otherwise come out as \x09.
    if (character == '\t') {
      shown += "\\t";
    } else if (character == quote || character == '\\') {
      // Escaping the backslash itself keeps the result unambiguous: a real tab shows as \t, a
      // typed backslash and t as \\t.
      shown += '\\';
      shown += character;
    } else if (NeedsEscape(byte)) {
      shown += "\\x";
      // Always two digits, high half first: byte 0x1B gives 1 and B, shown as \x1B. The index
      // relies on byte being unsigned, as a negative char would reach outside kHexDigits.
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0x0F];
    } else {
      shown += character;
    }
  }
  shown += quote;
  return shown;
}

std::string ShownPath(std::string_view path) {
  // The empty test must come first, because front() and back() are undefined on an empty view.
  // Blanks inside the path leave it plain.
  bool plain = !path.empty() && path.front() != ' ' && path.back() != ' ';
  for (char character : path) {
    if (NeedsEscape(static_cast<unsigned char>(character)) ||
        character == '"' || character == '\\') {
      plain = false;
    }
  }
  return plain ? std::string(path) : QuotedText(path);
}

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2:
      return "File Not Found";
    case 5:
      return "File Access Denied";
    case 100:
      return "Disk Read Error";
    case 101:
      return "Disk Write Error";
    case 102:
      return "File Not Assigned";
    case 103:
      return "File Not Open";
    case 150:
      return "Disk is Write-Protected";
    case 151:
      return "Unknown Unit";
    case 152:
      return "Drive Not Ready";
    case 153:
      return "Unknown Command";
    case 154:
      return "CRC Error in Data";
    case 155:
      return "Bad Drive Request Structure Length";
    case 156:
      return "Disk Seek Error";
    case 157:
      return "Unknown Media Type";
    case 158:
      return "Sector Not Found";
    default:
      // Numbers 3, 4 and 6 from IoErrorNumber have no entry above and end here, so ENOTDIR reads
      // "Unknown I/O Error: 3".
      return "Unknown I/O Error: " + DecimalText(code);
  }
}

ErrorBox IoErrorBox(int code) {
  // The glyph byte stays a literal of its own: written together with "File", the F would be taken
  // as a further hex digit of the escape.
  return ErrorBox{1, 1, 15, 4, "\x07" + IoErrorMessage(code)};
}

ErrorBox ConfigurationMissingBox() {
  return ErrorBox{28, 12, 14, 0, " QUEVIS.CFG file missing! "};
}

ErrorBox UsersFileMissingBox() {
  return ErrorBox{30, 12, 14, 0, " USERS file not found! "};
}

std::string RunTimeErrorLine(const RunTimeError& error) {
  return "Runtime error " + DecimalText(error.number(), 3) + " at " +
         error.location();
}

std::string RunTimeErrorCause(const RunTimeError& error) {
  std::string line = RunTimeErrorLine(error);
  // Built on RunTimeErrorLine, so both forms begin with the same text.
  if (!error.detail().empty()) line += " (" + error.detail() + ")";
  return line;
}

ErrorBox UsersFileHeldBox() {
  return ErrorBox{24, 12, 14, 0, " USERS file held by another run! "};
}

ErrorBox UsersFileLockedBox() {
  // The column is set by hand to suit the text's length: these 39 characters start at 21, the 33
  // of UsersFileHeldBox at 24, both with their middle near column 40. New wording needs a new x.
  return ErrorBox{21, 12, 14, 0, " USERS file locked by another program! "};
}

ErrorBox UsersFileTooShortBox() {
  return ErrorBox{24, 12, 14, 0, " USERS file holds no user record! "};
}

ErrorBox StrictRefusalBox() {
  return ErrorBox{26, 12, 14, 0, " QUEVIS.CFG draws a warning! "};
}

ErrorBox TooManyMovesBox() {
  return ErrorBox{27, 12, 14, 0, " Too many users would move! "};
}

ErrorBox ConfigurationPathTooLongBox() {
  return ErrorBox{27, 12, 14, 0, " QUEVIS.CFG path too long! "};
}

ErrorBox AccountRefusedBox() {
  return ErrorBox{26, 12, 14, 0, " Cannot work as that account! "};
}

ErrorBox UntrustedConfigurationBox() {
  return ErrorBox{28, 12, 14, 0, " QUEVIS.CFG not trusted! "};
}

}  // namespace quevis
