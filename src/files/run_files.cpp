#include "files/run_files.h"

#include <errno.h>
#include <fcntl.h>

#include <utility>

#include "files/posix_io.h"
#include "text/errors.h"

namespace quevis {
namespace {

// Where a path leads, as the kernel knows it now: the folder and the name
// in it, and the file itself when there is one.
struct Identity {
  bool found = false;  // the path was looked up
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string name;
  bool exists = false;
  struct stat status = {};
};

// path looked up by the link rule; *refusal, when given, says why it could
// not be or why what is there is not a regular file.
Identity Identify(const std::string& path, PathRefusal* refusal) {
  Identity identity;
  ResolvedPath resolved = ResolvePath(path);
  PathRefusal found_refusal = resolved.refusal;
  struct stat folder;
  if (!found_refusal &&
      posix::Fstat(resolved.path.folder.get(), &folder) != 0) {
    found_refusal = RefusalFromErrno(path, errno);
  }
  if (!found_refusal) {
    identity.found = true;
    identity.folder_device = folder.st_dev;
    identity.folder_inode = folder.st_ino;
    identity.name = resolved.path.name;
    found_refusal =
        CheckReplaceable(resolved.path, &identity.status, &identity.exists);
  }
  if (refusal != nullptr) *refusal = std::move(found_refusal);
  return identity;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same name in the same folder, or the same file under two names.
bool SameAs(const Identity& a, const Identity& b) {
  if (!a.found || !b.found) return false;
  if (a.folder_device == b.folder_device && a.folder_inode == b.folder_inode &&
      a.name == b.name) {
    return true;
  }
  return a.exists && b.exists && SameFile(a.status, b.status);
}

struct Other {
  const std::string* path;
  std::string_view role;
};

// Each file of names but file, and QUEVIS.CFG.
template <typename Visit>
PathRefusal ForEachOther(const RunFileNames& names, RunFile file, Visit visit) {
  for (size_t index = 0; index < kRunFileCount; ++index) {
    const RunFile other = static_cast<RunFile>(index);
    if (other == file || names.path(other).empty()) continue;
    if (PathRefusal refusal =
            visit(Other{&names.path(other), RunFileRole(other)})) {
      return refusal;
    }
  }
  if (names.configuration.empty()) return {};
  return visit(Other{&names.configuration, "the configuration"});
}

PathRefusal Clash(const std::string& path, const Other& other) {
  PathRefusal refusal{
      EACCES, ShownPath(path) + ": the same file as " + ShownPath(*other.path) +
                  " (" + std::string(other.role) +
                  "); each file a run writes must be one of its own"};
  refusal.reason_says_all = true;
  return refusal;
}

}  // namespace

std::string_view RunFileRole(RunFile file) {
  switch (file) {
    case RunFile::kUserFile:
      return "the user file";
    case RunFile::kBackup:
      return "the backup";
    case RunFile::kJournal:
      return "the journal";
    case RunFile::kPlainBulletin:
      return "the plain bulletin";
    case RunFile::kColourBulletin:
      return "the colour bulletin";
  }
  return "a file of the run";
}

PathRefusal RunFileRefusal(const RunFileNames& names, RunFile file) {
  const std::string& path = names.path(file);
  if (path.empty()) return {};
  PathRefusal refusal;
  const Identity mine = Identify(path, &refusal);
  if (refusal) return refusal;
  return ForEachOther(names, file, [&](const Other& other) -> PathRefusal {
    if (SameAs(mine, Identify(*other.path, nullptr))) return Clash(path, other);
    return {};
  });
}

PathRefusal OpenedRunFileRefusal(const RunFileNames& names, RunFile file,
                                 const struct stat& opened) {
  const std::string& path = names.path(file);
  if (path.empty()) return {};
  return ForEachOther(names, file, [&](const Other& other) -> PathRefusal {
    const Identity theirs = Identify(*other.path, nullptr);
    if (theirs.exists && SameFile(theirs.status, opened)) {
      return Clash(path, other);
    }
    return {};
  });
}

std::optional<struct stat> NewFileOwner(const RunFileNames& names, int folder) {
  const std::string& users = names.path(RunFile::kUserFile);
  if (users.empty()) return std::nullopt;
  const Identity identity = Identify(users, nullptr);
  struct stat folder_status;
  if (!identity.exists || posix::Fstat(folder, &folder_status) != 0 ||
      folder_status.st_uid != identity.status.st_uid) {
    return std::nullopt;
  }
  return identity.status;
}

}  // namespace quevis
