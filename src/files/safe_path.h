// Paths looked up the way the kernel's protected-links rule would for this
// runner, in every folder of the path, and files opened once.
//
// quevis often runs as root in folders a BBS account owns. That account
// could plant a symbolic link where the user file, the backup or a bulletin
// is to be, and have root write through it to any file. ResolvePath walks a
// path one name at a time from "/" or the current folder and follows a
// symbolic link only when it belongs to the runner (the effective user) or
// to root and sits in a folder no other account can write (one of root's or
// the runner's, not writable by group or others or else sticky), so that
// no one else can have planted it or renamed another link onto its name;
// any other link is refused with a reason that names it. What
// comes back is the last folder, opened once, and the final name in it:
// every later open, rename, link and sync goes through that descriptor, so
// swapping a folder for a link during the run cannot redirect the writes.
#ifndef QUEVIS_FILES_SAFE_PATH_H_
#define QUEVIS_FILES_SAFE_PATH_H_

#include <sys/stat.h>

#include <string>

#include "files/posix_io.h"
#include "text/errors.h"

namespace quevis {

// Why a path was refused: an errno value for the program's error numbers
// and a line that names the path. errno_value 0 is no refusal.
struct PathRefusal {
  int errno_value = 0;
  std::string reason;
  // Something is there, but a folder, device, FIFO, socket or link.
  bool not_a_regular_file = false;
  // A link of another user's, not followed.
  bool foreign_link = false;
  // The reason says all that is wrong (another of the run's files, a
  // file that is not a journal): no advice on access is added.
  bool reason_says_all = false;
  // What was refused, when an errno refused it: the advice looks at it.
  std::string path{};

  explicit operator bool() const { return errno_value != 0; }
};

// A final name inside an open folder. The name is never a path (no "/") and
// need not exist yet.
struct PathInFolder {
  FileDescriptor folder;  // read-only where it can be, usable for fsync
  std::string name;
  std::string shown_path;  // the path as it was given, for messages
  // The folder the name is in, as walked with the links followed ("." for
  // a name given alone), for messages about that folder.
  std::string folder_path;
};

struct ResolvedPath {
  PathInFolder path;
  PathRefusal refusal;
};

// Walks path as described above. A symbolic link at the final name is
// followed by the same rule, so the result never names a link that was
// allowed. A missing final name is no refusal; a missing folder is.
ResolvedPath ResolvePath(const std::string& path);

struct OpenedFile {
  FileDescriptor file;
  struct stat status = {};
  PathRefusal refusal;
};

// Opens the final name with flags (O_NOFOLLOW, O_NOCTTY and O_NONBLOCK
// added) and insists on a regular file: a folder, device, FIFO, socket or
// a link put there since the path was resolved is refused, a device or FIFO
// before it is opened.
OpenedFile OpenRegularFile(const PathInFolder& path, int flags);

// For a file about to be replaced whole: no refusal when the final name is
// missing (*exists false) or a regular file (*exists true, its status in
// *status); a folder, device, FIFO or socket there is refused, so it is never
// swapped for a regular file.
PathRefusal CheckReplaceable(const PathInFolder& path, struct stat* status,
                             bool* exists);

// Throws BoxedError(IoErrorBox(IoErrorNumber(refusal.errno_value,
// direction)), refusal.reason), with ErrnoAdvice added to a refusal that
// is errno's alone.
[[noreturn]] void ThrowRefusalBox(const PathRefusal& refusal,
                                  IoDirection direction);

// "path: errno's text", as a refusal.
PathRefusal RefusalFromErrno(std::string_view path, int errno_value);

}  // namespace quevis

#endif  // QUEVIS_FILES_SAFE_PATH_H_
