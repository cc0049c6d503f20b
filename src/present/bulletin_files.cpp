#include "present/bulletin_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "files/io_errors.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {

namespace {

// Lines go out in blocks of this size.
constexpr size_t kBlockSize = 64 * 1024;

// A new file's bytes start on their way to the disk a piece of this size
// at a time.
constexpr off_t kWriteBackPiece = 1024 * 1024;

// The bulletins' line end, by which a scratch file is read back in whole
// lines.
constexpr std::string_view kLineEnd = "\r\n";

// "WriteBulletins BLT3" for /bbs/BLT3 (the name as ShownPath shows it).
std::string Location(const std::string& path) {
  if (path.empty()) return "WriteBulletins (standard output)";
  size_t slash = path.find_last_of('/');
  return "WriteBulletins " +
         ShownPath(slash == std::string::npos ? path : path.substr(slash + 1));
}

[[noreturn]] void ThrowRefusal(const PathRefusal& refusal,
                               const std::string& location) {
  throw RunTimeError(IoErrorNumber(refusal.errno_value, IoDirection::kWrite),
                     location, refusal.reason);
}

// Where the new bytes of a bulletin wait when they cannot go straight to a
// new file beside it: an unnamed file in TMPDIR (or /tmp), read back after
// the pass.
std::string ScratchFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

FileDescriptor OpenScratchFile() {
  const std::string folder = ScratchFolder();
  FileDescriptor file(posix::Open(folder, O_TMPFILE | O_RDWR, 0600));
  if (file.valid() ||
      (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return file;
  }
  // A file system without unnamed files: a private name, removed at once.
  std::string name = folder + "/quevis-scratch-XXXXXX";
  file = FileDescriptor(mkostemp(name.data(), O_CLOEXEC));
  if (file.valid()) posix::Unlink(name);
  return file;
}

}  // namespace

BulletinFile::BulletinFile(const RunFileNames& names, RunFile role)
    : role_(role), path_(names.path(role)), location_(Location(path_)) {}

BulletinFile::~BulletinFile() = default;

void BulletinFile::Open(const RunFileNames& names) {
  if (PathRefusal refusal = Prepare(names, true)) {
    ThrowRefusal(refusal, location_);
  }
}

PathRefusal BulletinFile::Check(const RunFileNames& names) {
  return Prepare(names, false);
}

// With make, also makes the file the bytes go to. The rule of the run's
// files is asked before the bulletin is opened and again with what was
// opened.
PathRefusal BulletinFile::Prepare(const RunFileNames& names, bool make) {
  if (path_.empty()) return make ? MakeScratch() : PathRefusal{};
  if (PathRefusal refusal = RunFileRefusal(names, role_)) return refusal;
  ResolvedPath resolved = ResolvePath(path_);
  if (resolved.refusal) return resolved.refusal;
  target_ = std::move(resolved.path);
  if (PathRefusal refusal = OpenExisting()) return refusal;
  if (existing_.valid()) {
    if (PathRefusal refusal =
            OpenedRunFileRefusal(names, role_, existing_status_)) {
      return refusal;
    }
  } else {
    owner_ = NewFileOwner(names, target_.folder.get());
  }
  return make ? MakeNewFile() : CheckFolder();
}

void BulletinFile::RemoveLeftNewFiles() {
  if (path_.empty() || !target_.folder.valid()) return;
  quevis::RemoveLeftNewFiles(
      target_, replacement_ ? replacement_->temporary_name() : "");
}

void BulletinFile::Write(std::string_view bytes) {
  buffer_ += bytes;
  if (buffer_.size() >= kBlockSize) WriteOut();
}

void BulletinFile::CommitAll(const std::vector<BulletinFile*>& files) {
  std::vector<BulletinFile*> replaced;
  std::vector<ReplacementFile*> replacements;
  for (BulletinFile* file : files) {
    if (file->is_standard_output()) continue;
    file->WriteOut();
    if (file->replacement_) {
      replaced.push_back(file);
      replacements.push_back(file->replacement_.get());
    }
  }
  size_t failed = 0;
  if (ReplaceFailure failure = CommitTogether(replacements, &failed)) {
    throw RunTimeError(IoErrorNumber(failure.errno_value, IoDirection::kWrite),
                       replaced[failed]->location_,
                       ErrnoDetail(failure.path, failure.errno_value));
  }
  for (BulletinFile* file : files) {
    if (!file->is_standard_output() && !file->replacement_) {
      file->RewriteInPlace();
    }
  }
}

void BulletinFile::SendTo(const StandardOutputWriter& standard_output) {
  WriteOut();
  ReadScratch([&](std::string_view lines) {
    if (int error = standard_output(lines)) {
      throw RunTimeError(IoErrorNumber(error, IoDirection::kWrite), location_,
                         ErrnoDetail("standard output", error));
    }
  });
}

// The bulletin that is there: a regular file the runner may write, and
// that has a write permission bit set (root may write any file, so for
// root a bulletin with none counts as read-only all the same).
PathRefusal BulletinFile::OpenExisting() {
  struct stat status;
  if (posix::FstatAt(target_.folder.get(), target_.name, &status,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? PathRefusal{} : RefusalFromErrno(path_, errno);
  }
  if (S_ISREG(status.st_mode) &&
      (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return RefusalFromErrno(path_, EACCES);
  }
  OpenedFile opened = OpenRegularFile(target_, O_WRONLY);
  if (opened.refusal) return opened.refusal;
  existing_ = std::move(opened.file);
  existing_status_ = opened.status;
  return {};
}

bool BulletinFile::MayRewriteInPlace(int errno_value) const {
  return (errno_value == EACCES || errno_value == EPERM) && existing_.valid();
}

// A bulletin rewritten in place writes through every name it has.
PathRefusal BulletinFile::InPlaceRefusal() const {
  if (existing_status_.st_nlink <= 1) return {};
  return PathRefusal{EACCES,
                     ShownPath(path_) +
                         ": its folder is not writable and the file has " +
                         DecimalText(existing_status_.st_nlink) +
                         " hard links, so it is not rewritten in place"};
}

// A new file cannot be made in the folder, and there is no bulletin to
// rewrite in place.
PathRefusal BulletinFile::FolderRefusal(int errno_value) const {
  return PathRefusal{errno_value,
                     ShownPath(path_) + ": no new file can be made in " +
                         ShownPath(target_.folder_path) + " (" +
                         strerror(errno_value) + ")" +
                         ErrnoAdvice(errno_value, target_.folder_path)};
}

// The dry run's question: can the new file be made, or else the old one
// be rewritten in place?
PathRefusal BulletinFile::CheckFolder() const {
  if (faccessat(target_.folder.get(), ".", W_OK, AT_EACCESS) == 0) return {};
  const int error = errno;
  if (MayRewriteInPlace(error)) return InPlaceRefusal();
  return FolderRefusal(error);
}

PathRefusal BulletinFile::MakeNewFile() {
  replacement_ = std::make_unique<ReplacementFile>(
      target_, existing_.valid() ? &existing_status_ : nullptr,
      owner_ ? &*owner_ : nullptr);
  ReplaceFailure failure = replacement_->Create();
  if (!failure) return {};
  replacement_.reset();
  if (!MayRewriteInPlace(failure.errno_value)) {
    return FolderRefusal(failure.errno_value);
  }
  if (PathRefusal refusal = InPlaceRefusal()) return refusal;
  return MakeScratch();
}

PathRefusal BulletinFile::MakeScratch() {
  scratch_ = OpenScratchFile();
  if (scratch_.valid()) return {};
  return RefusalFromErrno("a scratch file in " + ScratchFolder(), errno);
}

int BulletinFile::OutputFd() const {
  return replacement_ ? replacement_->fd() : scratch_.get();
}

std::string BulletinFile::OutputName() const {
  return replacement_ ? replacement_->shown_path()
                      : "the scratch file in " + ScratchFolder();
}

void BulletinFile::WriteOut() {
  if (buffer_.empty()) return;
  if (!posix::WriteFully(OutputFd(), buffer_.data(), buffer_.size())) {
    ThrowIoError(errno, IoDirection::kWrite, location_, OutputName());
  }
  written_ += static_cast<off_t>(buffer_.size());
  buffer_.clear();
  // A new file's bytes start on their way as each piece is complete, while
  // the pass goes on, so that its sync after the pass waits only for the
  // last.
  if (replacement_ && written_ - started_ >= kWriteBackPiece) {
    posix::StartWriteBack(OutputFd(), started_, written_ - started_);
    started_ = written_;
  }
}

// The scratch file from its start, in whole lines (the last piece as it
// is).
template <typename TakeLines>
void BulletinFile::ReadScratch(TakeLines take_lines) {
  std::string block;
  off_t offset = 0;
  for (;;) {
    const size_t kept = block.size();
    block.resize(kept + kBlockSize);
    ssize_t got = posix::PreadFully(scratch_.get(), block.data() + kept,
                                    kBlockSize, offset);
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, location_, OutputName());
    }
    block.resize(kept + static_cast<size_t>(got));
    offset += got;
    if (got == 0) break;
    const size_t line_end = block.rfind(kLineEnd);
    if (line_end == std::string::npos) continue;
    take_lines(std::string_view(block).substr(0, line_end + 2));
    block.erase(0, line_end + 2);
  }
  if (!block.empty()) take_lines(block);
}

// The old file's descriptor, opened before the pass, gets the new bytes;
// a failure part way leaves a partial bulletin.
void BulletinFile::RewriteInPlace() {
  if (ftruncate(existing_.get(), 0) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, location_, path_);
  }
  off_t written = 0;
  ReadScratch([&](std::string_view lines) {
    if (!posix::PwriteFully(existing_.get(), lines.data(), lines.size(),
                            written)) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
    written += static_cast<off_t>(lines.size());
  });
  if (posix::Fsync(existing_.get()) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, location_, path_);
  }
  if (int error = existing_.Close(); error != 0) {
    ThrowIoError(error, IoDirection::kWrite, location_, path_);
  }
}

}  // namespace quevis
