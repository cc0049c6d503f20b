#include "userfile/user_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "console/errors.h"
#include "console/posix_io.h"
#include "userfile/level_writes.h"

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

// Any directory entry counts, a dangling link included (its open then
// fails with its own code).
void TestUserFileExists(const std::string& users_path) {
  struct stat status;
  if (posix::Lstat(users_path, &status) != 0) {
    throw BoxedError(UsersFileMissingBox(),
                     ErrnoDetail(users_path, errno) +
                         "; line 1 of the configuration names the user file");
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
    throw BoxedError(IoErrorBox(5), ShownPath(users_path) +
                                        ": not a plain file; name the user "
                                        "file itself");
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

// The backup on its way: the copy is made and the kernel is writing it to
// the disk, but it is neither durable nor in place, and the previous backup
// stays as it was. Complete makes it durable and puts it in place; one that
// is never completed is removed when this goes. The previous backup's name
// is swapped rather than replaced, and its blocks are freed only when this
// goes, at the end of the run, rather than while the pass waits.
class BackupInProgress {
 public:
  BackupInProgress() = default;
  BackupInProgress(BackupInProgress&& other) noexcept { *this = std::move(other); }
  BackupInProgress& operator=(BackupInProgress&& other) noexcept {
    Abandon();
    backup_path_ = std::move(other.backup_path_);
    temporary_path_ = std::move(other.temporary_path_);
    copy_ = std::move(other.copy_);
    previous_ = std::move(other.previous_);
    pending_ = std::exchange(other.pending_, false);
    return *this;
  }
  ~BackupInProgress() { Abandon(); }

  // Copies users_path to a new file beside users_path + ".BAK" and starts
  // its write-back. A failed step ends the run with its own code.
  static BackupInProgress Start(const std::string& users_path) {
    BackupInProgress backup;
    backup.backup_path_ = users_path + ".BAK";
    FileDescriptor source(posix::Open(users_path, O_RDONLY));
    if (!source.valid()) ThrowIoBox(errno, IoDirection::kRead, users_path);
    struct stat status;
    if (posix::Fstat(source.get(), &status) != 0) {
      ThrowIoBox(errno, IoDirection::kRead, users_path);
    }
    backup.temporary_path_ = backup.backup_path_ + ".tmp-XXXXXX";
    backup.copy_ = CreateUniqueFile(backup.temporary_path_, status.st_mode & 07777);
    if (!backup.copy_.valid()) {
      ThrowIoBox(errno, IoDirection::kWrite, backup.temporary_path_);
    }
    backup.pending_ = true;
    posix::MatchOwnerAndMode(backup.copy_.get(), status);
    switch (posix::CopyToEnd(source.get(), backup.copy_.get())) {
      case posix::CopyFailure::kNone:
        break;
      case posix::CopyFailure::kReading:
        ThrowIoBox(errno, IoDirection::kRead, users_path);
      case posix::CopyFailure::kWriting:
        ThrowIoBox(errno, IoDirection::kWrite, backup.temporary_path_);
      case posix::CopyFailure::kEither:
        ThrowIoBox(errno, IoDirection::kRead,
                   users_path + " to " + backup.temporary_path_);
    }
    posix::StartWriteBack(backup.copy_.get());
    return backup;
  }

  bool pending() const { return pending_; }

  // The copy synced, then in the backup's place, then its folder synced:
  // once this returns the backup survives a crash. A failed step ends the
  // run with its own code, the previous backup as it was.
  void Complete() {
    if (!pending_) return;
    if (posix::Fsync(copy_.get()) != 0) {
      ThrowIoBox(errno, IoDirection::kWrite, temporary_path_);
    }
    if (int error = copy_.Close(); error != 0) {
      ThrowIoBox(error, IoDirection::kWrite, temporary_path_);
    }
    PutInPlace();
    pending_ = false;
    if (posix::SyncParentFolder(backup_path_) != 0) {
      ThrowIoBox(errno, IoDirection::kWrite, posix::ParentFolder(backup_path_));
    }
  }

 private:
  void Abandon() {
    if (pending_) posix::Unlink(temporary_path_);
    pending_ = false;
  }

  // A previous backup that is a plain file swaps names with the copy and
  // is held open under no name, so that the file system frees it when it
  // is closed; anything else is replaced by rename, which refuses a folder.
  void PutInPlace() {
    struct stat previous;
    if (posix::Lstat(backup_path_, &previous) == 0 && S_ISREG(previous.st_mode) &&
        posix::ExchangeNames(temporary_path_, backup_path_) == 0) {
      previous_ = FileDescriptor(posix::Open(
          temporary_path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
      if (posix::Unlink(temporary_path_) != 0) {
        ThrowIoBox(errno, IoDirection::kWrite, temporary_path_);
      }
      return;
    }
    if (posix::Rename(temporary_path_, backup_path_) != 0) {
      ThrowIoBox(errno, IoDirection::kWrite, backup_path_);
    }
  }

  std::string backup_path_;
  std::string temporary_path_;
  FileDescriptor copy_;
  FileDescriptor previous_;  // the replaced backup, nameless, freed at close
  bool pending_ = false;
};

// The file behind OpenUserFile and OpenUserFileForPreview.
class PosixUserFile : public UserFile {
 public:
  PosixUserFile(FileDescriptor file, std::string path, bool writes_kept,
                BackupInProgress backup = {})
      : file_(std::move(file)),
        path_(std::move(path)),
        writes_kept_(writes_kept),
        backup_(std::move(backup)),
        block_(kBlockSize) {}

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
                         ShownPath(path_) + ": " + std::to_string(available) + " of " +
                             std::to_string(kRecordSize) +
                             " bytes at the end of the file");
    }
    std::memcpy(record.bytes.data(),
                block_.data() + static_cast<size_t>(offset - block_start_),
                kRecordSize);
  }

  // The level byte alone, held until the backup is complete; the record's
  // other bytes are never written.
  void WriteUserRecord(int64_t n, const UserRecord& record) override {
    const off_t offset = RecordOffset(n, "WriteUserRecord");
    position_ = offset + static_cast<off_t>(kRecordSize);
    if (!writes_kept_) return;
    const off_t level_offset = offset + static_cast<off_t>(kSecurityLevelOffset);
    uint8_t old_level = 0;
    if (BlockHolds(offset)) {
      old_level = block_[static_cast<size_t>(level_offset - block_start_)];
    } else if (posix::PreadFully(file_.get(), &old_level, 1, level_offset) != 1) {
      ThrowIoError(errno, IoDirection::kWrite, Location("WriteUserRecord", n),
                   path_);
    }
    const uint8_t new_level = SecurityLevel(record);
    held_.Hold(LevelWrite{n, old_level, new_level});
    if (BlockHolds(offset)) {
      block_[static_cast<size_t>(level_offset - block_start_)] = new_level;
    }
    if (held_.full()) WriteHeldChanges();
  }

  std::vector<LevelLeftAlone> FinishWrites() override {
    if (!writes_kept_) return {};
    WriteHeldChanges();
    if (posix::Fdatasync(file_.get()) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, "FinishWrites", path_);
    }
    return std::move(left_alone_);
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
    if (writes_kept_) WriteHeldChanges();
    if (int error = file_.Close(); error != 0) {
      ThrowIoError(error, IoDirection::kWrite, "CloseUserFile", path_);
    }
  }

 private:
  // The backup completed first, so that no change reaches the disk before
  // it; then every change held so far.
  void WriteHeldChanges() {
    if (held_.empty() && !backup_.pending()) return;
    backup_.Complete();
    std::vector<LevelLeftAlone> left = held_.WriteAll(file_.get(), path_);
    left_alone_.insert(left_alone_.end(), left.begin(), left.end());
  }

  off_t RecordOffset(int64_t n, const char* operation) const {
    constexpr int64_t kLastRecord =
        (std::numeric_limits<off_t>::max() - int64_t{kRecordSize}) /
        int64_t{kRecordSize};
    if (n < 0 || n > kLastRecord) {
      throw RunTimeError(kSeekError, Location(operation, n), ShownPath(path_));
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
  BackupInProgress backup_;
  HeldLevelWrites held_;
  std::vector<LevelLeftAlone> left_alone_;
  off_t position_ = 0;
  off_t known_size_ = 0;
  std::vector<uint8_t> block_;
  off_t block_start_ = 0;
  size_t block_length_ = 0;
};

}  // namespace

void MakeBackup(const std::string& users_path) {
  BackupInProgress::Start(users_path).Complete();
}

// The file is opened for reading and writing before the backup is made,
// so a user file that could not be updated leaves the previous backup as it
// was; nothing is written to it until the backup is complete.
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path) {
  TestUserFileExists(users_path);
  FileDescriptor file = OpenOrReport(users_path, O_RDWR);
  BackupInProgress backup = BackupInProgress::Start(users_path);
  return std::make_unique<PosixUserFile>(std::move(file), users_path, true,
                                         std::move(backup));
}

std::unique_ptr<UserFile> OpenUserFileForPreview(
    const std::string& users_path) {
  TestUserFileExists(users_path);
  return std::make_unique<PosixUserFile>(OpenOrReport(users_path, O_RDONLY),
                                         users_path, false);
}

}  // namespace quevis
