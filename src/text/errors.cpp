#include "text/errors.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (character == '\t') {
      shown += "\\t";
    } else if (character == quote || character == '\\') {
      shown += '\\';
      shown += character;
    } else if (NeedsEscape(byte)) {
      shown += "\\x";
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
  bool plain = !path.empty() && path.front() != ' ' && path.back() != ' ';
  for (char character : path) {
    if (NeedsEscape(static_cast<unsigned char>(character)) ||
        character == '"' || character == '\\') {
      plain = false;
    }
  }
  return plain ? std::string(path) : QuotedText(path);
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder nearest the root on path's way that does not exist, or ""
// when the file's own folder is there.
std::string FirstMissingFolder(std::string_view path) {
  std::string missing;
  struct stat status;
  for (std::string folder = FolderOf(std::string(path));
       folder != "." && folder != "/" && ::stat(folder.c_str(), &status) != 0 &&
       errno == ENOENT;
       folder = FolderOf(folder)) {
    missing = folder;
  }
  return missing;
}

// "bbs (uid 1000)", or "uid 1000" for an id without a name.
std::string AccountText(uid_t uid) {
  passwd entry;
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  const std::string number = "uid " + DecimalText(static_cast<int64_t>(uid));
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return number;
  }
  return ShownPath(entry.pw_name) + " (" + number + ")";
}

std::string ModeText(mode_t mode) {
  static constexpr char kOctal[] = "01234567";
  std::string text = "0000";
  for (int digit = 3; digit >= 0; --digit) {
    text[digit] = kOctal[mode & 07];
    mode >>= 3;
  }
  return text;
}

// A refused access, said with who owns the file (or, when it is not
// there, its folder), its mode and who runs quevis, and what to change.
std::string PermissionAdvice(std::string_view path) {
  std::string looked_at(path);
  struct stat status;
  bool is_folder = false;
  if (::stat(looked_at.c_str(), &status) != 0) {
    looked_at = FolderOf(looked_at);
    if (::stat(looked_at.c_str(), &status) != 0) return "";
  }
  is_folder = S_ISDIR(status.st_mode);
  const std::string shown = ShownPath(looked_at);
  const std::string what = (is_folder ? "the folder " : "the file ") + shown;
  const uid_t runner = geteuid();
  const std::string mode = ModeText(status.st_mode & 07777);
  if (status.st_uid == runner) {
    return "; " + what + " belongs to " + AccountText(runner) +
           ", the account quevis runs as, but its mode " + mode +
           " denies the access: give the owner access (chmod " +
           (is_folder ? "u+rwx " : "u+rw ") + shown +
           "), and check the folders above it";
  }
  const std::string whose = "; " + what + " belongs to " +
                            AccountText(status.st_uid) + ", mode " + mode +
                            ", and quevis runs as " + AccountText(runner);
  // Root's own files are no board's: a run works as root only when asked.
  if (status.st_uid == 0) {
    return whose +
           ": give the account quevis runs as access to it, or name a path "
           "that account may write";
  }
  return whose +
         ": run quevis as the account that owns it (the BBS's own), or give "
         "the account quevis runs as access to it";
}

}  // namespace

std::string ErrnoDetail(std::string_view path, int errno_value) {
  std::string detail = ShownPath(path);
  detail += ": ";
  detail += strerror(errno_value);
  if (errno_value == ENOENT) {
    const std::string missing = FirstMissingFolder(path);
    if (!missing.empty()) {
      detail += " (the folder " + ShownPath(missing) + " does not exist)";
    }
  }
  return detail;
}

void ThrowIoError(int errno_value, IoDirection direction, std::string location,
                  std::string_view path) {
  throw RunTimeError(IoErrorNumber(errno_value, direction), std::move(location),
                     ErrnoDetail(path, errno_value));
}

std::string ErrnoAdvice(int errno_value, std::string_view path) {
  if (!path.empty() && (errno_value == EACCES || errno_value == EPERM)) {
    std::string advice = PermissionAdvice(path);
    if (!advice.empty()) return advice;
  }
  if (!path.empty() && errno_value == ENOENT &&
      !FirstMissingFolder(path).empty()) {
    return "; make the folder, or mend the path";
  }
  switch (errno_value) {
    case EACCES:
    case EPERM:
      // Nothing on the way could be looked at, so its owner is not known.
      return "; quevis runs as " + AccountText(geteuid()) +
             ": give that account access to the file and to each folder on "
             "its way";
    case EROFS:
      return "; that file system is mounted read-only";
    case ENOSPC:
    case EDQUOT:
      return "; free some space there";
    case EISDIR:
      return "; that is a folder, not a file";
    case ENOENT:
    case ENOTDIR:
      return "; check the path (a folder in it, or the file a link names, "
             "is missing)";
    case ELOOP:
      return "; the path runs through too many symbolic links";
    default:
      return "";
  }
}

std::string IoBoxDetail(std::string_view path, int errno_value) {
  return ErrnoDetail(path, errno_value) + ErrnoAdvice(errno_value, path);
}

void ThrowIoBox(int errno_value, IoDirection direction, std::string_view path) {
  throw BoxedError(IoErrorBox(IoErrorNumber(errno_value, direction)),
                   IoBoxDetail(path, errno_value));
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
      return "Unknown I/O Error: " + DecimalText(code);
  }
}

ErrorBox IoErrorBox(int code) {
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
  if (!error.detail().empty()) line += " (" + error.detail() + ")";
  return line;
}

ErrorBox UsersFileHeldBox() {
  return ErrorBox{24, 12, 14, 0, " USERS file held by another run! "};
}

ErrorBox UsersFileLockedBox() {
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
