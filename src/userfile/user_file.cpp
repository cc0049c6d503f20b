#include "userfile/user_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "console/errors.h"
#include "console/posix_io.h"
#include "console/safe_path.h"

namespace quevis {
namespace {

// Records are read in blocks of this size. A changed record is written to
// the file at once, by itself, and copied into the block so that later
// reads agree with the file; a record without a change is never written.
constexpr size_t kBlockSize = 64 * 1024;
constexpr int kSeekError = 156;
constexpr int kReadError = 100;

std::string Location(const char* operation, int64_t n) {
  return std::string(operation) + " " + std::to_string(n);
}

// The file behind OpenUserFile, OpenUserFileForPreview and the undo's
// opens.
class PosixUserFile : public LevelFile {
 public:
  PosixUserFile(FileDescriptor file, std::string path, bool writes_kept,
                int64_t size_at_open = 0)
      : file_(std::move(file)),
        path_(std::move(path)),
        writes_kept_(writes_kept),
        size_at_open_(size_at_open),
        block_(kBlockSize) {}

  int64_t SizeAtOpen() const override { return size_at_open_; }

  bool WriteSecurityLevel(int64_t n, uint8_t expected,
                          uint8_t level) override {
    const off_t offset = RecordOffset(n, "WriteSecurityLevel") +
                         static_cast<off_t>(kSecurityLevelOffset);
    const std::string location = Location("WriteSecurityLevel", n);
    uint8_t found = 0;
    const ssize_t got = posix::PreadFully(file_.get(), &found, 1, offset);
    if (got < 0) ThrowIoError(errno, IoDirection::kRead, location, path_);
    if (got == 0) {
      throw RunTimeError(kReadError, location,
                         path_ + ": record " + std::to_string(n) +
                             " is past the end of the file now; it shrank "
                             "while quevis worked on it");
    }
    if (found != expected) return false;
    if (!writes_kept_) return true;
    if (!posix::PwriteFully(file_.get(), &level, 1, offset)) {
      block_length_ = 0;  // what reached the file is unknown
      ThrowIoError(errno, IoDirection::kWrite, location, path_);
    }
    if (BlockHolds(offset - static_cast<off_t>(kSecurityLevelOffset))) {
      block_[static_cast<size_t>(offset - block_start_)] = level;
    }
    return true;
  }

  void SyncUserFile() override {
    if (writes_kept_ && posix::Fsync(file_.get()) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, "SyncUserFile", path_);
    }
  }

  void ReadUserRecord(int64_t n, UserRecord& record) override {
    const off_t offset = RecordOffset(n, "ReadUserRecord");
    if (!BlockHolds(offset)) {
      block_start_ = offset;
      block_length_ = 0;
      ssize_t got =
          posix::PreadFully(file_.get(), block_.data(), block_.size(), offset);
      if (got < 0) {
        ThrowIoError(errno, IoDirection::kRead, Location("ReadUserRecord", n),
                     path_);
      }
      block_length_ = static_cast<size_t>(got);
    }
    position_ = offset + static_cast<off_t>(kRecordSize);
    if (!BlockHolds(offset)) {
      const size_t available =
          block_length_ - static_cast<size_t>(offset - block_start_);
      throw RunTimeError(kReadError, Location("ReadUserRecord", n),
                         path_ + ": " + std::to_string(available) + " of " +
                             std::to_string(kRecordSize) +
                             " bytes at the end of the file");
    }
    std::memcpy(record.bytes.data(),
                block_.data() + static_cast<size_t>(offset - block_start_),
                kRecordSize);
  }

  void WriteUserRecord(int64_t n, const UserRecord& record) override {
    const off_t offset = RecordOffset(n, "WriteUserRecord");
    position_ = offset + static_cast<off_t>(kRecordSize);
    if (!writes_kept_) return;
    if (!posix::PwriteFully(file_.get(), record.bytes.data(), kRecordSize,
                            offset)) {
      block_length_ = 0;  // what reached the file is unknown
      ThrowIoError(errno, IoDirection::kWrite, Location("WriteUserRecord", n),
                   path_);
    }
    if (BlockHolds(offset)) {
      std::memcpy(block_.data() + (offset - block_start_), record.bytes.data(),
                  kRecordSize);
    }
  }

  // The size is asked again only when the position reaches the size last
  // seen, so a file that grows during the run is read to its new end.
  bool UserFileAtEnd() override {
    if (position_ < known_size_) return false;
    struct stat status;
    if (posix::Fstat(file_.get(), &status) != 0) {
      ThrowIoError(errno, IoDirection::kRead, "UserFileAtEnd", path_);
    }
    known_size_ = status.st_size;
    return position_ >= known_size_;
  }

  void CloseUserFile() override {
    if (int error = file_.Close(); error != 0) {
      ThrowIoError(error, IoDirection::kWrite, "CloseUserFile", path_);
    }
  }

 private:
  off_t RecordOffset(int64_t n, const char* operation) const {
    constexpr int64_t kLastRecord =
        (std::numeric_limits<off_t>::max() - int64_t{kRecordSize}) /
        int64_t{kRecordSize};
    if (n < 0 || n > kLastRecord) {
      throw RunTimeError(kSeekError, Location(operation, n), path_);
    }
    return static_cast<off_t>(n * int64_t{kRecordSize});
  }

  // Whether the whole record at offset is in the block.
  bool BlockHolds(off_t offset) const {
    return offset >= block_start_ &&
           offset + static_cast<off_t>(kRecordSize) <=
               block_start_ + static_cast<off_t>(block_length_);
  }

  FileDescriptor file_;
  std::string path_;
  bool writes_kept_;
  int64_t size_at_open_;
  off_t position_ = 0;
  off_t known_size_ = 0;
  std::vector<uint8_t> block_;
  off_t block_start_ = 0;
  size_t block_length_ = 0;
};

// Any directory entry counts, a dangling link included (its open then
// fails with its own code).
void TestUserFileExists(const std::string& users_path) {
  struct stat status;
  if (posix::Lstat(users_path, &status) != 0) {
    throw BoxedError(UsersFileMissingBox(), ErrnoDetail(users_path, errno));
  }
}

// Opens the user file; a folder is refused as opening it for writing would
// be, so a preview fails where a real run does, and so is anything else
// that is not a plain file (a device or a FIFO would never end, or would
// block the open: O_NONBLOCK keeps it from doing so, and changes nothing for
// a plain file).
FileDescriptor OpenOrReport(const std::string& users_path, int flags) {
  FileDescriptor file(posix::Open(users_path, flags | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) ThrowIoBox(errno, IoDirection::kOther, users_path);
  struct stat status;
  if (posix::Fstat(file.get(), &status) != 0) {
    ThrowIoBox(errno, IoDirection::kOther, users_path);
  }
  if (S_ISDIR(status.st_mode)) {
    ThrowIoBox(EISDIR, IoDirection::kOther, users_path);
  }
  if (!S_ISREG(status.st_mode)) {
    throw BoxedError(IoErrorBox(5), users_path + ": not a plain file");
  }
  return file;
}

// Creates a new file named template_path with six characters in place of
// its trailing "XXXXXX", exclusively, so no existing file is ever reused.
FileDescriptor CreateUniqueFile(std::string& template_path, mode_t mode) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::mt19937 generator(entropy());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  const size_t start = template_path.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = start; i < template_path.size(); ++i) {
      template_path[i] = kLetters[pick(generator)];
    }
    int fd = posix::Open(template_path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST) return FileDescriptor(fd);
  }
  return FileDescriptor();
}

// Removes the temporary copy unless it has become the backup.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) posix::Unlink(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

void MakeBackup(const std::string& users_path) {
  const std::string backup_path = users_path + ".BAK";
  // A failed step ends the run with its own code; the temporary copy is
  // removed on the way out and any previous backup stays as it was.

  FileDescriptor source(posix::Open(users_path, O_RDONLY));
  if (!source.valid()) ThrowIoBox(errno, IoDirection::kRead, users_path);
  struct stat status;
  if (posix::Fstat(source.get(), &status) != 0) {
    ThrowIoBox(errno, IoDirection::kRead, users_path);
  }

  std::string temporary_path = backup_path + ".tmp-XXXXXX";
  FileDescriptor copy =
      CreateUniqueFile(temporary_path, status.st_mode & 07777);
  if (!copy.valid())
    ThrowIoBox(errno, IoDirection::kWrite, temporary_path);
  TemporaryFile temporary(temporary_path);
  posix::MatchOwnerAndMode(copy.get(), status);

  switch (posix::CopyToEnd(source.get(), copy.get())) {
    case posix::CopyFailure::kNone:
      break;
    case posix::CopyFailure::kReading:
      ThrowIoBox(errno, IoDirection::kRead, users_path);
    case posix::CopyFailure::kWriting:
      ThrowIoBox(errno, IoDirection::kWrite, temporary_path);
    case posix::CopyFailure::kEither:
      ThrowIoBox(errno, IoDirection::kRead,
                       users_path + " to " + temporary_path);
  }
  if (posix::Fsync(copy.get()) != 0) {
    ThrowIoBox(errno, IoDirection::kWrite, temporary_path);
  }
  if (int error = copy.Close(); error != 0) {
    ThrowIoBox(error, IoDirection::kWrite, temporary_path);
  }
  if (posix::Rename(temporary_path, backup_path) != 0) {
    ThrowIoBox(errno, IoDirection::kWrite, backup_path);
  }
  temporary.Keep();
  if (posix::SyncParentFolder(backup_path) != 0) {
    ThrowIoBox(errno, IoDirection::kWrite,
                     posix::ParentFolder(backup_path));
  }
}

// The file is opened for reading and writing before the backup is made,
// so a user file that could not be updated leaves the previous backup as it
// was; nothing is written to it until the backup is complete.
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path) {
  TestUserFileExists(users_path);
  FileDescriptor file = OpenOrReport(users_path, O_RDWR);
  MakeBackup(users_path);
  return std::make_unique<PosixUserFile>(std::move(file), users_path, true);
}

std::unique_ptr<UserFile> OpenUserFileForPreview(
    const std::string& users_path) {
  TestUserFileExists(users_path);
  return std::make_unique<PosixUserFile>(OpenOrReport(users_path, O_RDONLY),
                                         users_path, false);
}

namespace {

// The one exclusive lock a run takes on the user file, so an undo and a run
// never work on it at once.
void LockForUndo(const FileDescriptor& file, const std::string& users_path) {
  if (posix::Flock(file.get(), LOCK_EX | LOCK_NB) == 0) return;
  const int error = errno;
  if (error == EWOULDBLOCK) {
    throw BoxedError(IoErrorBox(5),
                     users_path + ": another run of quevis holds the file");
  }
  ThrowIoBox(error, IoDirection::kOther, users_path);
}

}  // namespace

std::unique_ptr<LevelFile> OpenUserFileForUndo(const std::string& users_path,
                                               bool dry_run) {
  ResolvedPath resolved = ResolvePath(users_path);
  if (resolved.refusal) ThrowRefusalBox(resolved.refusal, IoDirection::kOther);
  OpenedFile opened =
      OpenRegularFile(resolved.path, dry_run ? O_RDONLY : O_RDWR);
  if (opened.refusal.errno_value == ENOENT) {
    throw BoxedError(UsersFileMissingBox(), opened.refusal.reason);
  }
  if (opened.refusal) ThrowRefusalBox(opened.refusal, IoDirection::kOther);
  LockForUndo(opened.file, users_path);
  return std::make_unique<PosixUserFile>(std::move(opened.file), users_path,
                                         !dry_run, opened.status.st_size);
}

std::unique_ptr<LevelFile> OpenBackupForUndo(const std::string& users_path,
                                             std::string* problem) {
  const std::string backup_path = users_path + ".BAK";
  ResolvedPath resolved = ResolvePath(backup_path);
  PathRefusal refusal = resolved.refusal;
  OpenedFile opened;
  if (!refusal) {
    opened = OpenRegularFile(resolved.path, O_RDONLY);
    refusal = opened.refusal;
  }
  if (refusal) {
    *problem = refusal.reason;
    return nullptr;
  }
  return std::make_unique<PosixUserFile>(std::move(opened.file), backup_path,
                                         false, opened.status.st_size);
}

}  // namespace quevis
