// The files one run writes, known together: the user file, its backup, its
// journal and both bulletins, with QUEVIS.CFG beside them as the file a run
// reads and never writes. The rule they share is written here once.
//
// Every step that writes one of them (the user file's open, the backup, the
// journal, each bulletin) asks RunFileRefusal before it writes anything, and
// asks OpenedRunFileRefusal once it holds an open file; the dry run and
// --check ask the same function in their check mode, so what they say and
// what a run refuses are one decision. The rule: each path is looked up by
// the link rule (safe_path.h); a name that holds something other than a
// regular file is refused; and no file may be another of them or
// QUEVIS.CFG, by name (the same name in the same folder, after the links
// the rule follows) or as the same file (device and inode: a hard link).
// Nothing is kept between questions: each looks the names up afresh, so a
// name changed since the last one is judged as it is now.
//
// The paths are given, not made here: the names beside the user file
// (".BAK", ".quevis-journal") and the colour bulletin's "G" are the
// callers' to know.
#ifndef QUEVIS_FILES_RUN_FILES_H_
#define QUEVIS_FILES_RUN_FILES_H_

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/safe_path.h"

namespace quevis {

enum class RunFile {
  kUserFile,
  kBackup,
  kJournal,
  kPlainBulletin,
  kColourBulletin
};
inline constexpr size_t kRunFileCount = 5;

// "the user file", "the backup", "the journal", "the plain bulletin", "the
// colour bulletin".
std::string_view RunFileRole(RunFile file);

// The paths of one run's files as its settings name them.
struct RunFileNames {
  // Each file's path; empty for one the run does not write (a plain
  // bulletin sent to standard output, bulletins turned off).
  std::array<std::string, kRunFileCount> paths{};
  // QUEVIS.CFG as read; empty when it was not read from a path.
  std::string configuration;

  const std::string& path(RunFile file) const {
    return paths[static_cast<size_t>(file)];
  }
  std::string& path(RunFile file) { return paths[static_cast<size_t>(file)]; }
};

// Why file may not be written, found without changing anything; none when
// it may, and none for a file the run does not write. A path the link rule
// refuses is refused with its reason; a missing name is no refusal (a step
// that needs the file says so itself).
PathRefusal RunFileRefusal(const RunFileNames& names, RunFile file);

// RunFileRefusal of every file, by RunFile, from one look at all of them.
std::array<PathRefusal, kRunFileCount> RunFileRefusals(
    const RunFileNames& names);

// After a step opened file: opened (its fstat) must be none of the other
// files or QUEVIS.CFG as their names hold them now (a hard link made since
// the names were looked at).
PathRefusal OpenedRunFileRefusal(const RunFileNames& names, RunFile file,
                                 const struct stat& opened);

// The owner and group a new file of the run made in folder (a descriptor)
// takes, whoever runs: the user file's, as the backup takes them, when the
// user file's owner owns that folder too, so that a run as root over the
// board's folder leaves nothing there the board's account cannot write;
// none elsewhere (a folder of root's keeps the runner's files) and when the
// user file cannot be looked at.
std::optional<struct stat> NewFileOwner(const RunFileNames& names, int folder);

}  // namespace quevis

#endif  // QUEVIS_FILES_RUN_FILES_H_
