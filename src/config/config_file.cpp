#include "config/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "files/accounts.h"
#include "files/io_errors.h"
#include "files/posix_io.h"
#include "files/safe_path.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {

namespace {

constexpr char kConfigurationName[] = "QUEVIS.CFG";

bool ExistsAndIsNoFolder(const std::string& path) {
  struct stat status;
  return posix::Stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

// "QUEVIS.CFG (owned by bbs (uid 1000), mode 0664)".
std::string Described(const std::string& path, const struct stat& status) {
  return ShownPath(path) + " (owned by " + AccountText(status.st_uid) +
         ", mode " + ModeText(status.st_mode) + ")";
}

// What a refused configuration asks of the one who runs quevis: only root
// can name an account with --user.
std::string WhatToDo(uid_t runner) {
  if (runner != 0) {
    return "; run quevis as its owner, or make it writable by its owner "
           "only, in a folder only its owner or root can write";
  }
  return "; run quevis as the BBS's account (--user NAME), or keep the "
         "configuration owned by root, writable by root only, in a folder "
         "only root can write, such as /etc/quevis";
}

}  // namespace

std::optional<std::string> FindConfiguration(std::string_view path_value,
                                             const IsAcceptedFile& accepted) {
  std::string candidate = kConfigurationName;
  if (accepted(candidate)) return candidate;
  // An empty PATH is an empty list, like a missing one.
  if (path_value.empty()) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t end = path_value.find(':', start);
    std::string_view entry = path_value.substr(
        start, end == std::string_view::npos ? end : end - start);
    if (entry.empty()) {
      // Spelled "./" so that the candidate shows it came from PATH.
      candidate = std::string("./") + kConfigurationName;
    } else {
      candidate = entry;
      if (candidate.back() != '/') candidate += '/';
      candidate += kConfigurationName;
    }
    if (accepted(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string ConfigurationSearchDetail(std::string_view path_value) {
  std::vector<std::string> folders;
  FindConfiguration(path_value, [&folders](const std::string& candidate) {
    if (candidate != kConfigurationName) {
      std::string folder =
          candidate.substr(0, candidate.size() - sizeof kConfigurationName + 1);
      if (folder.size() > 1) folder.pop_back();  // the "/" joined to the name
      folders.push_back(ShownPath(folder));
    }
    return false;
  });
  std::string detail = "looked in the current folder";
  if (folders.empty()) {
    detail += " only, PATH being empty";
  } else {
    detail += " and in PATH's folders";
    for (size_t i = 0; i < folders.size(); ++i) {
      detail += (i == 0 ? " " : ", ") + folders[i];
    }
  }
  return detail +
         "; put QUEVIS.CFG in the current folder, or name the file with -c "
         "FILE";
}

std::optional<std::string> LocateConfiguration(
    const std::optional<std::string>& named) {
  if (named) return named;
  const char* path_value = std::getenv("PATH");
  return FindConfiguration(path_value ? path_value : "", ExistsAndIsNoFolder);
}

PathRefusal ConfigurationTrustProblem(const std::string& path,
                                      const struct stat& status) {
  const uid_t runner = geteuid();
  auto untrusted = [runner](std::string reason) {
    return PathRefusal{EACCES, std::move(reason) + WhatToDo(runner)};
  };
  if (runner != 0 && status.st_uid == runner) return {};
  if (runner == 0 && status.st_uid != 0) {
    return untrusted(Described(path, status) +
                     " belongs to another account than root, which could "
                     "make a run with root's rights write anywhere");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return untrusted(Described(path, status) +
                     " can be written by its group or others");
  }
  // The folders of the file's real path, the links above it resolved.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return RefusalFromErrno(path, errno);
  std::string folder = real;
  std::free(real);
  struct stat real_status;
  if (posix::Stat(folder, &real_status) != 0) {
    return RefusalFromErrno(folder, errno);
  }
  if (real_status.st_dev != status.st_dev ||
      real_status.st_ino != status.st_ino) {
    return untrusted(ShownPath(path) + ": changed while it was checked");
  }
  while (folder != "/") {
    const size_t slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    struct stat folder_status;
    if (posix::Lstat(folder, &folder_status) != 0) {
      return RefusalFromErrno(folder, errno);
    }
    const bool owner_trusted =
        folder_status.st_uid == 0 || folder_status.st_uid == status.st_uid;
    const bool others_write =
        (folder_status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_for_root =
        (folder_status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
    if (!owner_trusted || (others_write && !sticky_for_root)) {
      return untrusted(Described(path, status) + " lies in the folder " +
                       Described(folder, folder_status) +
                       ", which another account can write or replace");
    }
  }
  return {};
}

namespace {

// The QUEVIS.CFG a search found, or a regular file named with -c: only a
// regular file, reached through links the link rule allows, so that a link
// planted in a folder of PATH is not followed, a device such as /dev/zero
// is never read without end and a FIFO does not block the start.
FileDescriptor OpenRegularConfiguration(const std::string& path, bool named) {
  ResolvedPath resolved = ResolvePath(path);
  if (resolved.refusal) ThrowRefusalBox(resolved.refusal, IoDirection::kRead);
  OpenedFile opened = OpenRegularFile(resolved.path, O_RDONLY);
  const PathRefusal& refusal = opened.refusal;
  if (refusal && named && !refusal.foreign_link &&
      !refusal.not_a_regular_file) {
    ThrowIoBox(refusal.errno_value, IoDirection::kRead, path);
  }
  if (refusal) ThrowRefusalBox(refusal, IoDirection::kRead);
  return std::move(opened.file);
}

// A FIFO, made to block on reads again: O_NONBLOCK kept its open from
// stalling.
FileDescriptor BlockingPipe(FileDescriptor file, const std::string& path) {
  struct stat status;
  if (posix::Fstat(file.get(), &status) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, path);
  }
  if (!S_ISFIFO(status.st_mode)) {
    throw BoxedError(IoErrorBox(5),
                     ShownPath(path) + ": not a regular file or a pipe");
  }
  if (posix::ClearNonBlockingOnPipe(file.get()) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, path);
  }
  return file;
}

// A FIFO named with -c is read as it fills, reached through links the link
// rule allows, as a regular file is.
FileDescriptor OpenNamedPipe(const std::string& path) {
  ResolvedPath resolved = ResolvePath(path);
  if (resolved.refusal) ThrowRefusalBox(resolved.refusal, IoDirection::kRead);
  FileDescriptor file(
      posix::OpenAt(resolved.path.folder.get(), resolved.path.name,
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!file.valid()) ThrowIoBox(errno, IoDirection::kRead, path);
  return BlockingPipe(std::move(file), path);
}

// The runner's own descriptor, read through a copy of it: a pipe, a
// terminal or a regular file, nothing else.
FileDescriptor CopyRunnersDescriptor(int descriptor, const std::string& path) {
  struct stat status;
  if (posix::Fstat(descriptor, &status) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, path);
  }
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) &&
      !IsRunnersOwnStream(descriptor, status)) {
    throw BoxedError(IoErrorBox(5),
                     ShownPath(path) + ": not a regular file or a pipe");
  }
  FileDescriptor file(posix::Duplicate(descriptor));
  if (!file.valid()) ThrowIoBox(errno, IoDirection::kRead, path);
  if (posix::ClearNonBlockingOnPipe(file.get()) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, path);
  }
  return file;
}

// A named file is looked at before it is opened: its absence, a folder, a
// device or a socket are told apart without an open.
FileDescriptor OpenNamedConfiguration(const std::string& path) {
  if (const std::optional<int> descriptor = RunnersDescriptor(path)) {
    return CopyRunnersDescriptor(*descriptor, path);
  }
  struct stat status;
  if (posix::Stat(path, &status) != 0) {
    throw BoxedError(ConfigurationMissingBox(), ErrnoDetail(path, errno));
  }
  if (S_ISDIR(status.st_mode)) ThrowIoBox(EISDIR, IoDirection::kRead, path);
  if (S_ISFIFO(status.st_mode)) return OpenNamedPipe(path);
  if (!S_ISREG(status.st_mode)) {
    throw BoxedError(IoErrorBox(5),
                     ShownPath(path) + ": not a regular file or a pipe");
  }
  return OpenRegularConfiguration(path, true);
}

// The name the trust check follows to the file: a descriptor's own entry
// under /proc, whose link the kernel keeps to the file's real path.
std::string TrustedPathOf(const std::string& path) {
  const std::optional<int> descriptor = RunnersDescriptor(path);
  return descriptor ? "/proc/self/fd/" + DecimalText(*descriptor) : path;
}

}  // namespace

std::string ConfigurationPath(const std::optional<std::string>& named) {
  std::optional<std::string> path = LocateConfiguration(named);
  if (!path) {
    const char* path_value = std::getenv("PATH");
    throw BoxedError(ConfigurationMissingBox(),
                     ConfigurationSearchDetail(path_value ? path_value : ""));
  }
  return *path;
}

std::optional<int> RunnersDescriptor(const std::string& named) {
  if (named == "-" || named == "/dev/stdin") return 0;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!named.starts_with(folder)) continue;
    const std::string_view number =
        std::string_view(named).substr(folder.size());
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    int descriptor = 0;
    for (const char digit : number) {
      descriptor = descriptor * 10 + (digit - '0');
    }
    return descriptor;
  }
  return std::nullopt;
}

bool IsRunnersOwnStream(int descriptor, const struct stat& status) {
  return posix::IsAnonymousPipe(status) ||
         (S_ISCHR(status.st_mode) && isatty(descriptor) == 1);
}

ConfigurationFile ReadConfigurationFile(
    const std::optional<std::string>& named,
    const std::function<void()>& stop_if_asked, const struct stat* looked_at) {
  const std::string path = ConfigurationPath(named);
  FileDescriptor file = named ? OpenNamedConfiguration(path)
                              : OpenRegularConfiguration(path, false);
  struct stat status;
  if (posix::Fstat(file.get(), &status) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, path);
  }
  if (looked_at != nullptr && (looked_at->st_dev != status.st_dev ||
                               looked_at->st_ino != status.st_ino)) {
    throw BoxedError(
        IoErrorBox(IoErrorNumber(EACCES, IoDirection::kRead)),
        ShownPath(path) +
            ": not the file that was looked at to choose the run's account "
            "(it was replaced meanwhile), so it is not read");
  }
  if (!IsRunnersOwnStream(file.get(), status)) {
    const PathRefusal refusal =
        ConfigurationTrustProblem(TrustedPathOf(path), status);
    if (refusal) {
      // A refusal with a path is a look that failed, not a judgement.
      throw BoxedError(refusal.path.empty()
                           ? UntrustedConfigurationBox()
                           : IoErrorBox(IoErrorNumber(refusal.errno_value,
                                                      IoDirection::kRead)),
                       refusal.reason);
    }
  }

  // A long file without line ends is read to its end, and a stop signal is
  // acted on between reads, also while a pipe is waited for.
  LineGatherer gatherer;
  std::vector<char> block(64 * 1024);
  while (!gatherer.Done()) {
    stop_if_asked();
    ssize_t got = posix::ReadOnce(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowIoError(errno, IoDirection::kRead, "ReadConfiguration", path);
    }
    if (got == 0) break;  // the end of the file
    gatherer.Take(std::string_view(block.data(), static_cast<size_t>(got)));
  }
  if (int error = file.Close()) {
    ThrowIoError(error, IoDirection::kRead, "CloseConfiguration", path);
  }
  return ConfigurationFile{path, std::move(gatherer).Finish()};
}

Configuration ReadConfiguration(const std::optional<std::string>& named,
                                const std::function<void()>& stop_if_asked) {
  ConfigurationFile file = ReadConfigurationFile(named, stop_if_asked);
  Configuration configuration = ConfigurationFrom(std::move(file.lines));
  configuration.path = std::move(file.path);
  return configuration;
}

Configuration ReadConfiguration(const ConfigurationSource& source) {
  if (source.failure) std::rethrow_exception(source.failure);
  if (!source.read) {
    return ReadConfiguration(source.named, source.stop_if_asked);
  }
  Configuration configuration = ConfigurationFrom(source.read->lines);
  configuration.path = source.read->path;
  return configuration;
}

}  // namespace quevis
