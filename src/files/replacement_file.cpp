#include "files/replacement_file.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <vector>

#include "text/number_text.h"

namespace quevis {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryLetters = 6;

// The stem of target's new files in its folder.
std::string Stem(const PathInFolder& target) {
  return TemporaryNameStem(target.name, posix::NameMaxAt(target.folder.get()));
}

// Tries names "STEM.tmp-XXXXXX" until make(name) succeeds or fails with
// anything but EEXIST; returns make's result and leaves the name in *name.
template <typename Make>
int WithUniqueName(const std::string& stem, std::string* name, Make make) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::mt19937 generator(entropy());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = stem + std::string(kTemporaryMark);
    for (size_t i = 0; i < kTemporaryLetters; ++i)
      *name += kLetters[pick(generator)];
    const int result = make(*name);
    if (result >= 0 || errno != EEXIST) return result;
  }
  return -1;  // errno is still EEXIST
}

bool TemporaryFilesUnsupported(int errno_value) {
  // EISDIR: a kernel that predates the flag took it for a folder open.
  return errno_value == EOPNOTSUPP || errno_value == EISDIR ||
         errno_value == EINVAL;
}

// name in the folder of path, as messages show it.
std::string ShownBeside(const std::string& path, const std::string& name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

}  // namespace

ReplacementFile::ReplacementFile(const PathInFolder& target,
                                 const struct stat* like,
                                 const struct stat* owner)
    : target_(target), like_(like), owner_(owner) {}

ReplacementFile::~ReplacementFile() {
  if (!temporary_name_.empty()) {
    posix::UnlinkAt(target_.folder.get(), temporary_name_, 0);
  }
}

ReplaceFailure ReplacementFile::Failed(int errno_value,
                                       const std::string& path) {
  if (!temporary_name_.empty()) {
    posix::UnlinkAt(target_.folder.get(), temporary_name_, 0);
    temporary_name_.clear();
  }
  file_ = FileDescriptor();
  return ReplaceFailure{errno_value == 0 ? EIO : errno_value, path};
}

ReplaceFailure ReplacementFile::Create() {
  // With a file to match, the new one starts private and is given the old
  // one's bits before it has a name, so it is never more open than they.
  const mode_t mode = like_ != nullptr ? 0600 : 0666;
  file_ = FileDescriptor(
      posix::OpenAt(target_.folder.get(), ".", O_TMPFILE | O_WRONLY, mode));
  if (file_.valid()) {
    unnamed_ = true;
    shown_path_ = target_.shown_path + " (its new copy)";
  } else {
    if (!TemporaryFilesUnsupported(errno)) {
      return Failed(errno, target_.shown_path);
    }
    if (ReplaceFailure failure = CreateNamed()) return failure;
  }
  if (like_ != nullptr) {
    posix::MatchOwnerAndMode(file_.get(), *like_);
  } else if (owner_ != nullptr) {
    posix::MatchOwner(file_.get(), *owner_);
  }
  return {};
}

ReplaceFailure ReplacementFile::CreateNamed() {
  const mode_t mode = like_ != nullptr ? 0600 : 0666;
  std::string name;
  const int fd =
      WithUniqueName(Stem(target_), &name, [&](const std::string& n) {
        return posix::OpenAt(
            target_.folder.get(), n,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
      });
  // Named by what it replaces first: the sysop looks for USERS.BAK.
  shown_path_ = target_.shown_path + " (its new copy, " +
                ShownBeside(target_.shown_path, name) + ")";
  if (fd < 0) return Failed(errno, shown_path_);
  file_ = FileDescriptor(fd);
  temporary_name_ = std::move(name);
  return {};
}

// Gives the unnamed file the target's name: at once where the target does
// not exist, else through a unique name and a rename over the target.
ReplaceFailure ReplacementFile::LinkUnnamed() {
  const int folder = target_.folder.get();
  const std::string proc_path = "/proc/self/fd/" + DecimalText(file_.get());
  auto link_as = [&](const std::string& name) {
    int result =
        posix::LinkAt(AT_FDCWD, proc_path, folder, name, AT_SYMLINK_FOLLOW);
    // Without /proc, only a process allowed AT_EMPTY_PATH can link it.
    if (result != 0 && errno == ENOENT) {
      result = posix::LinkAt(file_.get(), "", folder, name, AT_EMPTY_PATH);
    }
    return result;
  };
  if (link_as(target_.name) == 0) return {};
  if (errno != EEXIST) return Failed(errno, target_.shown_path);
  std::string name;
  if (WithUniqueName(Stem(target_), &name, link_as) != 0) {
    return Failed(errno, target_.shown_path);
  }
  temporary_name_ = std::move(name);
  if (posix::RenameAt(folder, temporary_name_, folder, target_.name) != 0) {
    return Failed(errno, target_.shown_path);
  }
  temporary_name_.clear();
  return {};
}

// An O_PATH descriptor opens nothing (no device or FIFO is woken by it) and
// is enough to keep the inode, and its blocks, until it is closed.
void ReplacementFile::HoldTheFileReplaced() {
  replaced_ = FileDescriptor(
      posix::OpenAt(target_.folder.get(), target_.name, O_PATH | O_NOFOLLOW));
}

void ReplacementFile::StartWriteBack() {
  posix::StartWriteBack(file_.get(), 0, 0);
}

ReplaceFailure ReplacementFile::SyncData() {
  if (posix::Fsync(file_.get()) != 0) return Failed(errno, shown_path_);
  return {};
}

ReplaceFailure ReplacementFile::PutInPlace() {
  HoldTheFileReplaced();
  if (unnamed_) {
    if (ReplaceFailure failure = LinkUnnamed()) return failure;
    if (int error = file_.Close(); error != 0)
      return Failed(error, shown_path_);
  } else {
    if (int error = file_.Close(); error != 0) {
      return Failed(error, shown_path_);
    }
    if (posix::RenameAt(target_.folder.get(), temporary_name_,
                        target_.folder.get(), target_.name) != 0) {
      return Failed(errno, target_.shown_path);
    }
    temporary_name_.clear();
  }
  return {};
}

ReplaceFailure ReplacementFile::SyncFolder() {
  if (posix::SyncFolder(target_.folder.get()) != 0) {
    return ReplaceFailure{errno == 0 ? EIO : errno, target_.folder_path};
  }
  return {};
}

bool ReplacementFile::SharesFolderWith(const ReplacementFile& other) const {
  struct stat mine, theirs;
  return posix::Fstat(target_.folder.get(), &mine) == 0 &&
         posix::Fstat(other.target_.folder.get(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

ReplaceFailure ReplacementFile::Commit() { return CommitTogether({this}); }

namespace {

// Syncs the folders of the first `count` files, each folder once; the
// first failure, with its file's index in *failed.
ReplaceFailure SyncFoldersOf(const std::vector<ReplacementFile*>& files,
                             size_t count, size_t* failed) {
  for (size_t i = 0; i < count; ++i) {
    bool synced_already = false;
    for (size_t k = 0; k < i && !synced_already; ++k) {
      synced_already = files[i]->SharesFolderWith(*files[k]);
    }
    if (synced_already) continue;
    if (ReplaceFailure failure = files[i]->SyncFolder()) {
      *failed = i;
      return failure;
    }
  }
  return {};
}

}  // namespace

ReplaceFailure CommitTogether(const std::vector<ReplacementFile*>& files,
                              size_t* failed) {
  size_t unused;
  if (failed == nullptr) failed = &unused;
  for (ReplacementFile* file : files) file->StartWriteBack();
  for (size_t i = 0; i < files.size(); ++i) {
    if (ReplaceFailure failure = files[i]->SyncData()) {
      *failed = i;
      return failure;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (ReplaceFailure failure = files[i]->PutInPlace()) {
      size_t ignored;
      SyncFoldersOf(files, i, &ignored);
      *failed = i;
      return failure;
    }
  }
  return SyncFoldersOf(files, files.size(), failed);
}

std::string TemporaryNameStem(std::string_view name, size_t name_max) {
  const size_t added = kTemporaryMark.size() + kTemporaryLetters;
  if (name.size() + added <= name_max) return std::string(name);
  // FNV-1a: a digest that only tells names apart, no secret to keep.
  uint32_t digest = 2166136261u;
  for (const char c : name) {
    digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tail = "~";
  for (int shift = 28; shift >= 0; shift -= 4)
    tail += kHex[(digest >> shift) & 15];
  const size_t room =
      name_max > added + tail.size() + 1 ? name_max - added - tail.size() : 1;
  return std::string(name.substr(0, std::min(room, name.size()))) + tail;
}

void RemoveLeftNewFiles(const PathInFolder& target, std::string_view keep) {
  const std::string stem = Stem(target) + std::string(kTemporaryMark);
  const int folder = target.folder.get();
  (void)posix::ForEachNameInFolder(folder, [&](const std::string& name) {
    if (name.size() != stem.size() + kTemporaryLetters ||
        name.compare(0, stem.size(), stem))
      return;
    if (name == keep) return;
    if (!std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      return;
    struct stat status;
    if (posix::FstatAt(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      posix::UnlinkAt(folder, name, 0);
    }
  });
}

ReplaceFailure ReplaceFileWith(const PathInFolder& target,
                               const struct stat* like,
                               std::string_view bytes) {
  ReplacementFile replacement(target, like);
  if (ReplaceFailure failure = replacement.Create()) return failure;
  if (!posix::WriteFully(replacement.fd(), bytes.data(), bytes.size())) {
    const int error = errno;
    return ReplaceFailure{error == 0 ? EIO : error, replacement.shown_path()};
  }
  return replacement.Commit();
}

}  // namespace quevis
