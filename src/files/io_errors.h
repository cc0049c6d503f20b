// A failed file access said for the sysop: errno's text with the path,
// and what can be done about it, from a look at the file system (stat) and
// the account database for that path; and the throws that carry them as a
// run-time error or a box. The error types and numbers themselves are
// text/errors.h's; only the look at the path is here, so text/ touches no
// file system.
#ifndef QUEVIS_FILES_IO_ERRORS_H_
#define QUEVIS_FILES_IO_ERRORS_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "text/errors.h"

namespace quevis {

// "path: errno's text" (the path as ShownPath shows it), the detail added
// to an error's one-line message. For ENOENT it names the first folder on
// the way that does not exist, when one does not: a missing folder is told
// from a missing file.
std::string ErrnoDetail(std::string_view path, int errno_value);

// Throws RunTimeError(IoErrorNumber(errno_value, direction), location,
// ErrnoDetail(path, errno_value)).
[[noreturn]] void ThrowIoError(int errno_value, IoDirection direction,
                               std::string location, std::string_view path);

// What a sysop can do about errno_value, as "; ..." to follow a detail, or
// "" when there is nothing useful to say (a read error, say). Given the
// path, a refused access names the owner and mode of the file (or of its
// folder when the file is not there) and the account quevis runs as, and
// asks for the owner's account only when quevis does not run as it; a
// missing folder asks for the folder. These look at the file system
// (stat, the account database) and change nothing.
std::string ErrnoAdvice(int errno_value, std::string_view path = {});

// ErrnoDetail(path, errno_value) + ErrnoAdvice(errno_value, path): the
// detail of a box's line.
std::string IoBoxDetail(std::string_view path, int errno_value);

// Throws BoxedError(IoErrorBox(IoErrorNumber(errno_value, direction)),
// IoBoxDetail(path, errno_value)): a tested open or check that failed.
[[noreturn]] void ThrowIoBox(int errno_value, IoDirection direction,
                             std::string_view path);

// The permission bits of mode as four octal digits, as messages show
// them: "0644".
std::string ModeText(mode_t mode);

}  // namespace quevis

#endif  // QUEVIS_FILES_IO_ERRORS_H_
