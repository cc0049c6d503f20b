// Finding QUEVIS.CFG, deciding whether its lines may be trusted, and reading
// them.
//
// Lines 1 and 2 are paths the run writes to, so whoever can write the file
// decides what the run changes. A run that reads it with root's rights, or a
// run over another account's file, uses it only where no other account could
// have written the file or replaced a folder above it (ConfigurationTrust
// Problem), as OpenSSH's StrictModes and cron's check of a crontab do. The
// bytes themselves are read as settings by config/config_reader.h.
#ifndef QUEVIS_CONFIG_CONFIG_FILE_H_
#define QUEVIS_CONFIG_CONFIG_FILE_H_

#include <sys/stat.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "files/safe_path.h"

namespace quevis {

// True when path names something that exists and is not a folder (a link
// to a file counts).
using IsAcceptedFile = std::function<bool(const std::string& path)>;

// "QUEVIS.CFG" in the current folder, then each entry of path_value (split
// on ":", joined with "/", an empty entry meaning the current folder).
std::optional<std::string> FindConfiguration(std::string_view path_value,
                                             const IsAcceptedFile& accepted);

// What the missing-file message adds: the folders searched for path_value
// (the current one, then each PATH entry, shown as ShownPath shows a path)
// and what to do.
std::string ConfigurationSearchDetail(std::string_view path_value);

// The file the run would read: the named one, or the search's find along
// the PATH of the environment; none when the search finds nothing. Nothing
// is opened.
std::optional<std::string> LocateConfiguration(
    const std::optional<std::string>& named);

// LocateConfiguration's file, or the missing-configuration box thrown with
// where the search looked.
std::string ConfigurationPath(const std::optional<std::string>& named);

// The runner's own descriptor that a name given with -c stands for: "-" and
// /dev/stdin for standard input, /dev/fd/N and /proc/self/fd/N for N. Such a
// name is read through the descriptor the run was given, never looked up.
std::optional<int> RunnersDescriptor(const std::string& named);

// Whether what descriptor holds (status, fstat's) came from the runner
// alone: an anonymous pipe or a terminal. A named FIFO, a file or anything
// else on it belongs to its owner, as it would if it were named.
bool IsRunnersOwnStream(int descriptor, const struct stat& status);

// No refusal when a file with status (as fstat gave it) at path may be used
// by this runner; otherwise EACCES and the line that says why not (it names
// the file, its owner and its mode, or the folder that another account could
// write, and what to do), or the errno of a folder that could not be looked
// at. A file of the runner's own is always trusted; root's rights
// trust only root's files; another account's file must be writable by its
// owner alone in folders that belong to root or to that owner and that no
// one else can write (a sticky folder, such as /tmp, counts only for files
// of root).
PathRefusal ConfigurationTrustProblem(const std::string& path,
                                      const struct stat& status);

// The lines of the file, as read before they are read as settings.
struct ConfigurationFile {
  std::string path;  // as found or named
  GatheredLines lines;
};

// Where a read of the configuration comes from: the file named with -c or
// the search, or the lines already read before the run changed account;
// failure is what ended that earlier step, and is what a read throws.
struct ConfigurationSource {
  std::optional<std::string> named;
  std::optional<ConfigurationFile> read;
  std::exception_ptr failure;
  // "account: bbs (uid 1000), the owner of QUEVIS.CFG" when the run was
  // started as root; empty otherwise.
  std::string account_line;
  // Run between reads of the file, also while a pipe is waited for: it
  // throws to stop the read (the driver's stop signals). By default
  // nothing stops a read.
  std::function<void()> stop_if_asked = [] {};
};

// Reads the named file, or without one finds QUEVIS.CFG along PATH. Only a
// regular file is read, reached through links the link rule of
// files/safe_path.h allows, except that a FIFO named with -c, and a pipe or
// terminal on a descriptor RunnersDescriptor names, is read as it fills; a
// device, socket or folder is refused before it is opened. A file or FIFO
// ConfigurationTrustProblem refuses is refused before it is read (what
// IsRunnersOwnStream accepts is the runner's and needs no check), and so is
// one that is not the file looked_at (lstat's or fstat's status) when given.
// stop_if_asked runs before each read. Throws BoxedError for a missing,
// refused or unopenable file, RunTimeError for a read failure.
ConfigurationFile ReadConfigurationFile(
    const std::optional<std::string>& named,
    const std::function<void()>& stop_if_asked,
    const struct stat* looked_at = nullptr);

// ReadConfigurationFile read as settings (RunTimeError 207 for a threshold
// outside the 32-bit range). Paths inside the file are used as written, so
// relative ones name files from the current folder wherever the file lies.
Configuration ReadConfiguration(
    const std::optional<std::string>& named = std::nullopt,
    const std::function<void()>& stop_if_asked = [] {});

// The same from a source: its failure thrown, its lines read, or its file
// read with the source's stop_if_asked.
Configuration ReadConfiguration(const ConfigurationSource& source);

}  // namespace quevis

#endif  // QUEVIS_CONFIG_CONFIG_FILE_H_
