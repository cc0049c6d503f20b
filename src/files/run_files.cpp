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

// Every file of names and QUEVIS.CFG looked up once: the configuration
// last, at kRunFileCount. A path not given is not found.
struct Looked {
  std::array<Identity, kRunFileCount + 1> identities;
  std::array<PathRefusal, kRunFileCount + 1> refusals;
};

const std::string& PathAt(const RunFileNames& names, size_t index) {
  return index == kRunFileCount ? names.configuration
                                : names.path(static_cast<RunFile>(index));
}

std::string_view RoleAt(size_t index) {
  return index == kRunFileCount ? "the configuration"
                                : RunFileRole(static_cast<RunFile>(index));
}

Looked LookAtAll(const RunFileNames& names) {
  Looked looked;
  for (size_t index = 0; index <= kRunFileCount; ++index) {
    if (PathAt(names, index).empty()) continue;
    looked.identities[index] =
        Identify(PathAt(names, index), &looked.refusals[index]);
  }
  return looked;
}

// The first other file of names (or QUEVIS.CFG) that clashes(identity)
// finds, as file's refusal.
template <typename Clashes>
PathRefusal FirstClash(const RunFileNames& names, const Looked& looked,
                       size_t file, Clashes clashes) {
  for (size_t index = 0; index <= kRunFileCount; ++index) {
    if (index == file || PathAt(names, index).empty()) continue;
    if (clashes(looked.identities[index])) {
      PathRefusal refusal{
          EACCES, ShownPath(PathAt(names, file)) + ": the same file as " +
                      ShownPath(PathAt(names, index)) + " (" +
                      std::string(RoleAt(index)) +
                      "); each file a run writes must be one of its own"};
      refusal.reason_says_all = true;
      return refusal;
    }
  }
  return {};
}

// file's refusal from one look at all of them.
PathRefusal RefusalFrom(const RunFileNames& names, const Looked& looked,
                        size_t file) {
  if (PathAt(names, file).empty()) return {};
  if (looked.refusals[file]) return looked.refusals[file];
  const Identity& mine = looked.identities[file];
  return FirstClash(names, looked, file, [&mine](const Identity& theirs) {
    return SameAs(mine, theirs);
  });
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

std::array<PathRefusal, kRunFileCount> RunFileRefusals(
    const RunFileNames& names) {
  const Looked looked = LookAtAll(names);
  std::array<PathRefusal, kRunFileCount> refusals;
  for (size_t index = 0; index < kRunFileCount; ++index) {
    refusals[index] = RefusalFrom(names, looked, index);
  }
  return refusals;
}

PathRefusal RunFileRefusal(const RunFileNames& names, RunFile file) {
  return RefusalFrom(names, LookAtAll(names), static_cast<size_t>(file));
}

PathRefusal OpenedRunFileRefusal(const RunFileNames& names, RunFile file,
                                 const struct stat& opened) {
  const size_t index = static_cast<size_t>(file);
  if (names.path(file).empty()) return {};
  return FirstClash(names, LookAtAll(names), index,
                    [&opened](const Identity& theirs) {
                      return theirs.exists && SameFile(theirs.status, opened);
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
