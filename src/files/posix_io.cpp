#include "files/posix_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "text/errors.h"

namespace quevis {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int FileDescriptor::Close() {
  if (fd_ < 0) return 0;
  int fd = Release();
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not retried.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

namespace posix {

int Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// Calls transfer(bytes, count, done) until count bytes have moved, retrying
// EINTR. A read that returns 0 is the end of the file; a write that
// returns 0 counts as a full disk.
template <typename Transfer>
ssize_t TransferFully(size_t count, bool is_write, Transfer transfer) {
  size_t done = 0;
  while (done < count) {
    ssize_t moved = transfer(count - done, done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (moved == 0) {
      if (!is_write) break;
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(moved);
  }
  return static_cast<ssize_t>(done);
}

// call() again while it fails with EINTR.
template <typename Call>
int RetriedWhileInterrupted(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

ssize_t ReadOnce(int fd, void* buffer, size_t count) {
  return ::read(fd, buffer, count);
}

ssize_t ReadFully(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  return TransferFully(count, false, [&](size_t left, size_t done) {
    return ::read(fd, bytes + done, left);
  });
}

ssize_t PreadFully(int fd, void* buffer, size_t count, off_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  return TransferFully(count, false, [&](size_t left, size_t done) {
    return ::pread(fd, bytes + done, left, offset + static_cast<off_t>(done));
  });
}

ssize_t WriteOnce(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}

bool WriteFully(int fd, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return TransferFully(count, true, [&](size_t left, size_t done) {
           return ::write(fd, bytes + done, left);
         }) >= 0;
}

bool PwriteFully(int fd, const void* buffer, size_t count, off_t offset) {
  const auto* bytes = static_cast<const char*>(buffer);
  return TransferFully(count, true, [&](size_t left, size_t done) {
           return ::pwrite(fd, bytes + done, left,
                           offset + static_cast<off_t>(done));
         }) >= 0;
}

void StartWriteBack(int fd, off_t offset, off_t length) {
  (void)!::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

namespace {

// Errors by which a file system or kernel says it cannot share blocks
// between these two files (or cannot copy in the kernel at all), rather
// than that the disk or a file failed.
bool CannotCopyHere(int errno_value) {
  return errno_value == EOPNOTSUPP || errno_value == ENOTTY ||
         errno_value == ENOSYS || errno_value == EXDEV ||
         errno_value == EINVAL || errno_value == EBADF ||
         errno_value == ETXTBSY;
}

// A full disk or a read-only target is the writer's; anything else may be
// either side's.
CopyFailure FailedSide(int errno_value) {
  if (errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG ||
      errno_value == EROFS) {
    return CopyFailure::kWriting;
  }
  return CopyFailure::kEither;
}

// Whether offset is at or past fd's size; a failed look says no.
bool AtOrPastTheEnd(int fd, off_t offset) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && offset >= status.st_size;
}

enum class Clone { kDone, kNotHere, kFailed };

// The whole of in_fd as out_fd's blocks, shared until either is written
// (FICLONE), when both are at their start: nothing is copied or written
// but the new file's block map, and a hole stays a hole. Both are then at
// their end, as after a copy.
Clone CloneWhole(int in_fd, int out_fd) {
  if (::lseek(in_fd, 0, SEEK_CUR) != 0 || ::lseek(out_fd, 0, SEEK_CUR) != 0) {
    return Clone::kNotHere;
  }
  int result;
  do {
    result = ::ioctl(out_fd, FICLONE, in_fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return CannotCopyHere(errno) ? Clone::kNotHere : Clone::kFailed;
  if (::lseek(in_fd, 0, SEEK_END) < 0 || ::lseek(out_fd, 0, SEEK_END) < 0) {
    return Clone::kFailed;
  }
  return Clone::kDone;
}

constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();

// The pieces of data of one copy, each to the same place in the new file
// less `shift`: in the kernel (copy_file_range, which also shares blocks
// where it can) until it says it cannot copy these files, and then through
// a buffer.
struct DataCopy {
  int in_fd = -1;
  int out_fd = -1;
  off_t shift = 0;
  bool through_buffer = false;
  bool copied_any = false;
  std::vector<char> buffer;
};

// Copies in's bytes from `from` up to `to`, or up to in's end where that
// comes first; *end is where the copy stopped. Pieces are small enough that
// the disk starts on one while the next is copied.
CopyFailure CopyData(DataCopy& copy, off_t from, off_t to, off_t* end) {
  constexpr size_t kChunk = 8 * 1024 * 1024;
  constexpr size_t kBufferSize = 1024 * 1024;
  off_t at = from;
  while (at < to) {
    const size_t wanted =
        static_cast<size_t>(std::min<off_t>(to - at, off_t{kChunk}));
    const off_t out_at = at - copy.shift;
    ssize_t done;
    if (!copy.through_buffer) {
      off_t in_offset = at;
      off_t out_offset = out_at;
      done = ::copy_file_range(copy.in_fd, &in_offset, copy.out_fd, &out_offset,
                               wanted, 0);
      if (done < 0) {
        if (errno == EINTR) continue;
        // File systems and kernels that cannot copy in the kernel say so at
        // the first call.
        if (copy.copied_any || !CannotCopyHere(errno)) return FailedSide(errno);
        copy.through_buffer = true;
        continue;
      }
    } else {
      copy.buffer.resize(kBufferSize);
      done = PreadFully(copy.in_fd, copy.buffer.data(),
                        std::min(wanted, kBufferSize), at);
      if (done < 0) return CopyFailure::kReading;
      if (done > 0 && !PwriteFully(copy.out_fd, copy.buffer.data(),
                                   static_cast<size_t>(done), out_at)) {
        return CopyFailure::kWriting;
      }
    }
    if (done == 0) {
      // Some file systems end a kernel copy early with 0: the rest goes
      // through a buffer, so a short copy never passes for a whole one.
      if (copy.through_buffer || AtOrPastTheEnd(copy.in_fd, at)) break;
      copy.through_buffer = true;
      continue;
    }
    StartWriteBack(copy.out_fd, out_at, done);
    copy.copied_any = true;
    at += done;
  }
  *end = at;
  return CopyFailure::kNone;
}

}  // namespace

CopyFailure CopyToEnd(int in_fd, int out_fd) {
  switch (CloneWhole(in_fd, out_fd)) {
    case Clone::kDone:
      return CopyFailure::kNone;
    case Clone::kFailed:
      return FailedSide(errno);
    case Clone::kNotHere:
      break;
  }
  const off_t start = ::lseek(in_fd, 0, SEEK_CUR);
  if (start < 0) return CopyFailure::kReading;
  const off_t out_start = ::lseek(out_fd, 0, SEEK_CUR);
  if (out_start < 0) return CopyFailure::kWriting;
  DataCopy copy;
  copy.in_fd = in_fd;
  copy.out_fd = out_fd;
  copy.shift = start - out_start;
  // Only the data is copied: a hole between the pieces is left unwritten,
  // and reads as the zeros it holds.
  off_t at = start;
  for (;;) {
    off_t data = ::lseek(in_fd, at, SEEK_DATA);
    off_t hole = kToTheEnd;
    if (data >= 0) {
      hole = ::lseek(in_fd, data, SEEK_HOLE);
      if (hole < 0) hole = kToTheEnd;
    } else if (errno == ENXIO) {
      break;  // no data from `at` on
    } else {
      data = at;  // a file system that cannot say: all of it is data
    }
    off_t end;
    if (CopyFailure failure = CopyData(copy, data, hole, &end);
        failure != CopyFailure::kNone) {
      return failure;
    }
    at = end;
    if (end < hole) break;  // the end of the file came first
  }
  // A hole at the end is the new file's size.
  struct stat in_status, out_status;
  if (::fstat(in_fd, &in_status) != 0) return CopyFailure::kReading;
  const off_t size = std::max(at, in_status.st_size);
  const off_t out_size = size - copy.shift;
  if (::fstat(out_fd, &out_status) != 0) return CopyFailure::kWriting;
  if (out_status.st_size < out_size && RetriedWhileInterrupted([&] {
                                         return ::ftruncate(out_fd, out_size);
                                       }) != 0) {
    return CopyFailure::kWriting;
  }
  if (::lseek(in_fd, size, SEEK_SET) < 0) return CopyFailure::kReading;
  if (::lseek(out_fd, out_size, SEEK_SET) < 0) return CopyFailure::kWriting;
  return CopyFailure::kNone;
}

// Not retried, not even after EINTR: the kernel may have dropped the pages
// it could not write, and a later sync that succeeds says nothing of them.
int Fsync(int fd) { return ::fsync(fd); }

int Fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

int64_t FreeBytes(int fd, bool* shares_blocks) {
  struct statvfs space;
  struct statfs kind;
  if (::fstatvfs(fd, &space) != 0 || ::fstatfs(fd, &kind) != 0) return -1;
  *shares_blocks =
      kind.f_type == XFS_SUPER_MAGIC || kind.f_type == BTRFS_SUPER_MAGIC;
  return static_cast<int64_t>(space.f_bavail) *
         static_cast<int64_t>(space.f_frsize);
}

int64_t FileSystemType(int fd) {
  struct statfs kind;
  if (::fstatfs(fd, &kind) != 0) return -1;
  return static_cast<int64_t>(kind.f_type);
}

int Stat(const std::string& path, struct stat* status) {
  return ::stat(path.c_str(), status);
}

int Lstat(const std::string& path, struct stat* status) {
  return ::lstat(path.c_str(), status);
}

int ReadLinkAt(int folder, const std::string& name, std::string* text) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length =
        ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return -1;
    // A text that fills the buffer may have been cut.
    if (static_cast<size_t>(length) < buffer.size()) {
      text->assign(buffer.data(), static_cast<size_t>(length));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int OpenAt(int folder, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FstatAt(int folder, const std::string& name, struct stat* status,
            int flags) {
  return ::fstatat(folder, name.c_str(), status, flags);
}

int RenameAt(int from_folder, const std::string& from, int to_folder,
             const std::string& to) {
  return ::renameat(from_folder, from.c_str(), to_folder, to.c_str());
}

int LinkAt(int from_folder, const std::string& from, int to_folder,
           const std::string& to, int flags) {
  return ::linkat(from_folder, from.c_str(), to_folder, to.c_str(), flags);
}

int UnlinkAt(int folder, const std::string& name, int flags) {
  return ::unlinkat(folder, name.c_str(), flags);
}

int AccessAt(int folder, const std::string& name, int mode) {
  return ::faccessat(folder, name.c_str(), mode, AT_EACCESS);
}

int Flock(int fd, int operation) {
  return RetriedWhileInterrupted(
      [fd, operation] { return ::flock(fd, operation); });
}

namespace {

// A lock of type on the bytes from start, length of them.
struct flock LockRange(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

}  // namespace

int SetOfdLock(int fd, short type, off_t start, off_t length) {
  struct flock lock = LockRange(type, start, length);
  return RetriedWhileInterrupted(
      [fd, &lock] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
}

int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

int OfdLockConflicts(int fd, short type, off_t start, off_t length) {
  struct flock lock = LockRange(type, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

pid_t ClassicLockHolder(int fd, short type, off_t start, off_t length) {
  struct flock lock = LockRange(type, start, length);
  if (::fcntl(fd, F_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK || lock.l_pid <= 0 ? 0 : lock.l_pid;
}

std::string ProcessName(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  char text[64];
  const ssize_t got = ReadFully(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return {};
  std::string name(text, static_cast<size_t>(got));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

int ForEachNameInFolder(int folder,
                        const std::function<void(const std::string&)>& visit) {
  const int own = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY);
  if (own < 0) return -1;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    const int saved = errno;
    ::close(own);
    errno = saved;
    return -1;
  }
  errno = 0;
  std::string name;
  while (const struct dirent* entry = ::readdir(listing)) {
    name = entry->d_name;
    if (name != "." && name != "..") visit(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0 ? 0 : -1;
}

int SyncFolder(int folder) {
  int result = Fsync(folder);
  if (result != 0 && errno == EINVAL) result = 0;
  return result;
}

void MatchOwner(int fd, const struct stat& like) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return;
  if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
    // Only root may give a file away; a failure leaves it the runner's.
    (void)!::fchown(fd, like.st_uid, like.st_gid);
  }
}

void MatchOwnerAndMode(int fd, const struct stat& like) {
  MatchOwner(fd, like);
  (void)!::fchmod(fd, like.st_mode & 07777);
}

size_t NameMaxAt(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return longest > 0 ? static_cast<size_t>(longest) : 255;
}

int Unlink(const std::string& path) { return ::unlink(path.c_str()); }

int ClearNonBlockingOnPipe(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  if (!S_ISFIFO(status.st_mode)) return 0;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? -1 : 0;
}

bool IsAnonymousPipe(const struct stat& status) {
  if (!S_ISFIFO(status.st_mode)) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  struct stat pipe_status;
  const bool compared = ::fstat(ends[0], &pipe_status) == 0;
  ::close(ends[0]);
  ::close(ends[1]);
  return compared && pipe_status.st_dev == status.st_dev;
}

bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, the ones below being open.
    int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

namespace {

// The mapping whose cut pages SIGBUS is caught for, and whether a store or
// a read met one; the handler that was in place before.
struct BusErrorCatch {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  uintptr_t page_size = 4096;  // looked up before, not in the handler
  volatile sig_atomic_t missed = 0;
  struct sigaction previous {};
};
BusErrorCatch bus_error_catch;

// A page of the mapping past the file's end: a page of no file, of zeros,
// takes its place, so the store is made again there and lands nowhere, or
// the read is made again there and sees zeros. Any other
// SIGBUS goes back to the handler before, and happens again under it.
void OnBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (address >= bus_error_catch.start && address < bus_error_catch.end) {
    const uintptr_t page_size = bus_error_catch.page_size;
    void* page = reinterpret_cast<void*>(address - address % page_size);
    if (::mmap(page, page_size, PROT_READ | PROT_WRITE,
               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      bus_error_catch.missed = 1;
      return;
    }
  }
  ::sigaction(SIGBUS, &bus_error_catch.previous, nullptr);
}

}  // namespace

SharedMapping::~SharedMapping() { Unmap(); }

bool SharedMapping::Map(int fd, off_t offset, size_t length) {
  Unmap();
  const off_t page_size = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  const off_t start = offset - offset % page_size;
  const size_t whole = length + static_cast<size_t>(offset - start);
  void* mapped =
      ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
  if (mapped == MAP_FAILED) return false;
  struct sigaction catcher {};
  catcher.sa_sigaction = OnBusError;
  catcher.sa_flags = SA_SIGINFO;
  sigemptyset(&catcher.sa_mask);
  if (::sigaction(SIGBUS, &catcher, &bus_error_catch.previous) != 0) {
    const int saved = errno;
    ::munmap(mapped, whole);
    errno = saved;
    return false;
  }
  start_ = static_cast<uint8_t*>(mapped);
  length_ = whole;
  offset_ = start;
  bus_error_catch.missed = 0;
  bus_error_catch.page_size = static_cast<uintptr_t>(page_size);
  bus_error_catch.start = reinterpret_cast<uintptr_t>(start_);
  bus_error_catch.end = reinterpret_cast<uintptr_t>(start_) + length_;
  return true;
}

bool SharedMapping::whole() const {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return bus_error_catch.missed == 0;
}

void SharedMapping::PrepareStores(off_t offset, size_t length) {
  const auto page_size = static_cast<off_t>(bus_error_catch.page_size);
  const off_t from = offset - (offset - offset_) % page_size;
  (void)::madvise(start_ + (from - offset_),
                  length + static_cast<size_t>(offset - from),
                  MADV_POPULATE_WRITE);
}

bool SharedMapping::StoreByte(off_t offset, uint8_t value) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *static_cast<volatile uint8_t*>(start_ + (offset - offset_)) = value;
  return whole();
}

void SharedMapping::Unmap() {
  if (start_ == nullptr) return;
  bus_error_catch.start = 0;
  bus_error_catch.end = 0;
  ::sigaction(SIGBUS, &bus_error_catch.previous, nullptr);
  ::munmap(start_, length_);
  start_ = nullptr;
  length_ = 0;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace posix

}  // namespace quevis
