#include "files/safe_path.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "files/accounts.h"
#include "files/io_errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// The names of path between slashes, empty ones dropped, added in front of
// pending so that a link's text is walked before what followed the link.
void PushNamesInFront(const std::string& path,
                      std::deque<std::string>& pending) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The refusal for a link this runner does not follow.
PathRefusal ForeignLink(const std::string& shown_path,
                        const std::string& walked, uid_t owner) {
  std::string reason = ShownPath(shown_path) + ": ";
  if (walked != shown_path) reason += ShownPath(walked) + " is ";
  // Root's own links are followed, so for root there is one owner to name.
  const uid_t runner = geteuid();
  reason +=
      "a symbolic link owned by " + AccountText(owner) + ", not by " +
      (runner == 0 ? AccountText(0)
                   : "this run's account " + AccountText(runner) + " or root") +
      ", so it is not followed";
  PathRefusal refusal{EACCES, std::move(reason)};
  refusal.foreign_link = true;
  return refusal;
}

// A link's folder where no other account can rename another link onto the
// name: it belongs to root or the runner (the owner of a folder may rename
// anything in it, sticky or not) and is writable by no one else, or is
// sticky, so others may rename only their own entries.
bool LinkFolderIsSafe(const struct stat& folder) {
  const bool owner_trusted = folder.st_uid == 0 || folder.st_uid == geteuid();
  return owner_trusted && ((folder.st_mode & S_ISVTX) != 0 ||
                           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// The refusal for a link in a folder another account can write.
PathRefusal LinkInOpenFolder(const std::string& shown_path,
                             const std::string& walked,
                             const struct stat& folder) {
  std::string reason = ShownPath(shown_path) + ": ";
  if (walked != shown_path) reason += ShownPath(walked) + " is ";
  reason += "a symbolic link in a folder of " + AccountText(folder.st_uid) +
            " (mode " + ModeText(folder.st_mode) +
            ") that another account can write, so it is not followed";
  PathRefusal refusal{EACCES, std::move(reason)};
  refusal.foreign_link = true;
  return refusal;
}

// The last folder read-only, so that it can be synced. A folder this
// process may search but not read stays a path descriptor: names in it
// still open, only its sync fails, as it would have.
bool OpenFolderForSync(FileDescriptor& folder, const std::string& folder_path,
                       PathRefusal& refusal) {
  FileDescriptor readable(
      posix::OpenAt(folder.get(), ".", O_RDONLY | O_DIRECTORY));
  if (readable.valid()) {
    folder = std::move(readable);
  } else if (errno != EACCES) {
    refusal = RefusalFromErrno(folder_path, errno);
    return false;
  }
  return true;
}

// The walk's end: name in folder, reached as walked.
void FinalName(ResolvedPath& result, FileDescriptor& folder, std::string name,
               const std::string& walked) {
  const std::string folder_path = walked.empty() ? "." : walked;
  if (OpenFolderForSync(folder, folder_path, result.refusal)) {
    result.path.folder = std::move(folder);
    result.path.name = std::move(name);
    result.path.folder_path = folder_path;
  }
}

}  // namespace

PathRefusal RefusalFromErrno(std::string_view path, int errno_value) {
  PathRefusal refusal{errno_value == 0 ? EIO : errno_value,
                      ErrnoDetail(path, errno_value)};
  refusal.path = path;
  return refusal;
}

ResolvedPath ResolvePath(const std::string& path) {
  ResolvedPath result;
  result.path.shown_path = path;
  if (path.empty()) {
    result.refusal = RefusalFromErrno(path, ENOENT);
    return result;
  }
  if (path.back() == '/') {
    // A user file, backup or bulletin is never a folder.
    result.refusal = RefusalFromErrno(path, EISDIR);
    return result;
  }
  std::deque<std::string> pending;
  PushNamesInFront(path, pending);
  const bool absolute = path.front() == '/';
  FileDescriptor folder(
      posix::Open(absolute ? "/" : ".", O_PATH | O_DIRECTORY));
  std::string walked = absolute ? "/" : "";
  if (!folder.valid()) {
    result.refusal = RefusalFromErrno(absolute ? "/" : ".", errno);
    return result;
  }
  if (pending.empty()) {
    result.refusal = RefusalFromErrno(path, EISDIR);
    return result;
  }
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    const std::string here = Joined(walked, name);
    FileDescriptor entry(
        posix::OpenAt(folder.get(), name, O_PATH | O_NOFOLLOW));
    if (!entry.valid()) {
      if (last && errno == ENOENT) {
        FinalName(result, folder, std::move(name), walked);
        return result;
      }
      result.refusal = RefusalFromErrno(path, errno);
      return result;
    }
    struct stat status;
    if (posix::Fstat(entry.get(), &status) != 0) {
      result.refusal = RefusalFromErrno(path, errno);
      return result;
    }
    if (S_ISLNK(status.st_mode)) {
      if (status.st_uid != geteuid() && status.st_uid != 0) {
        result.refusal = ForeignLink(path, here, status.st_uid);
        return result;
      }
      struct stat folder_status;
      if (posix::Fstat(folder.get(), &folder_status) != 0) {
        result.refusal = RefusalFromErrno(path, errno);
        return result;
      }
      if (!LinkFolderIsSafe(folder_status)) {
        result.refusal = LinkInOpenFolder(path, here, folder_status);
        return result;
      }
      if (++links > kMostLinks) {
        result.refusal = RefusalFromErrno(path, ELOOP);
        return result;
      }
      // Read through the descriptor: the link checked is the link read.
      std::string text;
      if (posix::ReadLinkAt(entry.get(), "", &text) != 0) {
        result.refusal = RefusalFromErrno(path, errno);
        return result;
      }
      if (text.empty()) {
        result.refusal = RefusalFromErrno(path, ENOENT);
        return result;
      }
      if (text.back() == '/' && last) {
        result.refusal = RefusalFromErrno(path, EISDIR);
        return result;
      }
      if (text.front() == '/') {
        folder = FileDescriptor(posix::Open("/", O_PATH | O_DIRECTORY));
        if (!folder.valid()) {
          result.refusal = RefusalFromErrno("/", errno);
          return result;
        }
        walked = "/";
      }
      PushNamesInFront(text, pending);
      if (pending.empty()) {  // the link is "/" itself
        result.refusal = RefusalFromErrno(path, EISDIR);
        return result;
      }
      continue;
    }
    if (last) {
      FinalName(result, folder, std::move(name), walked);
      return result;
    }
    if (!S_ISDIR(status.st_mode)) {
      result.refusal = RefusalFromErrno(path, ENOTDIR);
      return result;
    }
    folder = std::move(entry);
    walked = here;
  }
  return result;  // not reached: the loop returns at the last name
}

namespace {

// No refusal for a regular file; else why whatever is there is not one.
PathRefusal KindRefusal(const std::string& shown_path,
                        const struct stat& status) {
  if (S_ISREG(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) {
    PathRefusal refusal = RefusalFromErrno(shown_path, EISDIR);
    refusal.not_a_regular_file = true;
    return refusal;
  }
  const char* kind = S_ISLNK(status.st_mode)    ? "a symbolic link"
                     : S_ISFIFO(status.st_mode) ? "a FIFO"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "a device";
  return PathRefusal{
      EACCES, ShownPath(shown_path) + ": " + kind + ", not a regular file",
      true};
}

}  // namespace

PathRefusal CheckReplaceable(const PathInFolder& path, struct stat* status,
                             bool* exists) {
  *exists = false;
  if (posix::FstatAt(path.folder.get(), path.name, status,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return RefusalFromErrno(path.shown_path, errno);
  }
  *exists = true;
  return KindRefusal(path.shown_path, *status);
}

OpenedFile OpenRegularFile(const PathInFolder& path, int flags) {
  OpenedFile opened;
  auto kind_refusal = [&](const struct stat& status) {
    opened.refusal = KindRefusal(path.shown_path, status);
    return static_cast<bool>(opened.refusal);
  };
  struct stat before;
  if (posix::FstatAt(path.folder.get(), path.name, &before,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    opened.refusal = RefusalFromErrno(path.shown_path, errno);
    return opened;
  }
  if (kind_refusal(before)) return opened;
  opened.file =
      FileDescriptor(posix::OpenAt(path.folder.get(), path.name,
                                   flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!opened.file.valid()) {
    const int error = errno;
    if (error == ELOOP) {
      opened.refusal =
          PathRefusal{ELOOP,
                      ShownPath(path.shown_path) +
                          ": became a symbolic link while it was opened; not "
                          "followed",
                      true};
    } else {
      opened.refusal = RefusalFromErrno(path.shown_path, error);
    }
    return opened;
  }
  if (posix::Fstat(opened.file.get(), &opened.status) != 0) {
    opened.refusal = RefusalFromErrno(path.shown_path, errno);
    opened.file = FileDescriptor();
    return opened;
  }
  if (kind_refusal(opened.status)) opened.file = FileDescriptor();
  return opened;
}

void ThrowRefusalBox(const PathRefusal& refusal, IoDirection direction) {
  const bool errno_alone = !refusal.foreign_link &&
                           !refusal.not_a_regular_file &&
                           !refusal.reason_says_all;
  throw BoxedError(
      IoErrorBox(IoErrorNumber(refusal.errno_value, direction)),
      refusal.reason +
          (errno_alone ? ErrnoAdvice(refusal.errno_value, refusal.path) : ""));
}

}  // namespace quevis
