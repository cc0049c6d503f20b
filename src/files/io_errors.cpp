/*
 * Builds the text for a failed file access in two halves and throws it. ErrnoDetail makes the
 * first half, the path with the system's words for the error, and ErrnoAdvice the second, a clause
 * that starts with "; " or is empty. IoBoxDetail joins them for ThrowIoBox, while ThrowIoError
 * carries the detail without advice. The error number is handed along as a value because the stat
 * calls made here on the way overwrite errno.
 */
#include "files/io_errors.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "files/accounts.h"

namespace quevis {

namespace {

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "USERS" gives ".". "." and "/"
// give themselves back, so a loop that climbs with this must stop at them.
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
  // Climbs from the file's folder towards the root, and each missing folder replaces the one below
  // it. With only /a there, "/a/b/c/f" tries /a/b/c, then /a/b, then finds /a and returns "/a/b".
  // A stat that fails for another reason, such as EACCES, also ends the climb, since it does not
  // show that the folder is missing.
  for (std::string folder = FolderOf(std::string(path));
       folder != "." && folder != "/" && ::stat(folder.c_str(), &status) != 0 &&
       errno == ENOENT;
       folder = FolderOf(folder)) {
    missing = folder;
  }
  return missing;
}

}  // namespace

std::string ModeText(mode_t mode) {
  static constexpr char kOctal[] = "01234567";
  // Drops the file type bits; the twelve left fill exactly four octal digits.
  mode &= 07777;
  std::string text = "0000";
  // Fills from the right, lowest three bits first: 04755 gives 5, 5, 7, then 4.
  for (int digit = 3; digit >= 0; --digit) {
    text[digit] = kOctal[mode & 07];
    mode >>= 3;
  }
  return text;
}

namespace {

// A refused access, said with who owns the file (or, when it is not
// there, its folder), its mode and who runs quevis, and what to change.
std::string PermissionAdvice(std::string_view path) {
  std::string looked_at(path);
  struct stat status;
  bool is_folder = false;
  if (::stat(looked_at.c_str(), &status) != 0) {
    looked_at = FolderOf(looked_at);
    // An empty answer sends ErrnoAdvice on to its general text for a refusal.
    if (::stat(looked_at.c_str(), &status) != 0) return "";
  }
  is_folder = S_ISDIR(status.st_mode);
  const std::string shown = ShownPath(looked_at);
  const std::string what = (is_folder ? "the folder " : "the file ") + shown;
  const uid_t runner = geteuid();
  const std::string mode = ModeText(status.st_mode);
  // Compared with the effective user id, so an owner who is refused is told to change the mode,
  // not the account.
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
  // Comes before the switch, whose ENOENT text is for a path with no missing folder found, such as
  // a dangling link.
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

}  // namespace quevis
