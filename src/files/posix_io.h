// The one thin layer between quevis and the file system.
//
// Every file the program touches is opened, read, written, synced, renamed
// and closed through these functions, never through stdio or iostreams, so
// that EINTR and short counts are handled in one place and a test shim that
// interposes on the C library sees every call. errno becomes the program's
// I/O error numbers in IoErrorNumber (text/errors.h) and nowhere else.
#ifndef QUEVIS_FILES_POSIX_IO_H_
#define QUEVIS_FILES_POSIX_IO_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quevis {

// An open file descriptor, closed on destruction (errors there ignored; call
// Close() to see them).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor; returns 0 or the errno of a failed close.
  int Close();

 private:
  int fd_ = -1;
};

namespace posix {

// Each returns -1 (or false) with errno set on failure, after retrying EINTR.
int Open(const std::string& path, int flags, mode_t mode = 0);
// One read(2), not retried: EINTR comes back to the caller, who may have a
// signal to act on.
ssize_t ReadOnce(int fd, void* buffer, size_t count);
// One write(2), not retried, as ReadOnce.
ssize_t WriteOnce(int fd, const void* buffer, size_t count);
// Reads until count bytes or end of file; returns the bytes read.
ssize_t ReadFully(int fd, void* buffer, size_t count);
ssize_t PreadFully(int fd, void* buffer, size_t count, off_t offset);
// Writes all count bytes, looping on short writes.
bool WriteFully(int fd, const void* buffer, size_t count);
bool PwriteFully(int fd, const void* buffer, size_t count, off_t offset);

// Starts writing the range's dirty pages to the disk and returns without
// waiting. Best effort: the sync that follows is what counts.
void StartWriteBack(int fd, off_t offset, off_t length);

// Which side of a copy failed; a copy made in the kernel cannot always tell.
enum class CopyFailure { kNone, kReading, kWriting, kEither };

// Copies from in_fd's position to the end of the file to out_fd. Where the
// file system can share blocks between files (XFS, btrfs) and both are at
// their start, the copy is a clone (FICLONE): the new file shares the old
// one's blocks, and only its block map is written. Else only the data is
// copied, piece by piece as SEEK_DATA and SEEK_HOLE find it, and a hole is
// left a hole: the copy reads the same, zeros included, and takes about
// the blocks the original takes. The kernel copies each piece
// (copy_file_range, which also shares blocks where it can), and where
// that cannot be done, a buffer does. The disk is asked to start writing
// each piece as the next is made, so a sync that follows waits for less.
// On failure errno is set and the result says which side failed.
CopyFailure CopyToEnd(int in_fd, int out_fd);
// One fsync, never tried again, EINTR included: after a failed sync the
// kernel may have dropped the pages it could not write, so a later one that
// succeeds does not cover them, and the caller must end with the failure.
int Fsync(int fd);
int Fstat(int fd, struct stat* status);
// The bytes an unprivileged writer may still take on fd's file system
// (fstatvfs), and whether that file system can share one file's blocks
// with a copy (XFS, btrfs), so a backup there takes no room of its own.
// -1 with errno set when it cannot be asked.
int64_t FreeBytes(int fd, bool* shares_blocks);
// The type of fd's file system (fstatfs's f_type, a magic number of
// <linux/magic.h>); -1 with errno set when it cannot be asked.
int64_t FileSystemType(int fd);
int Stat(const std::string& path, struct stat* status);
// stat of a symbolic link itself, not of what it points to.
int Lstat(const std::string& path, struct stat* status);

// The same calls relative to an open folder (or AT_FDCWD). O_CLOEXEC is
// added to every open.
int OpenAt(int folder, const std::string& name, int flags, mode_t mode = 0);
int FstatAt(int folder, const std::string& name, struct stat* status,
            int flags);
// The text of the symbolic link at name in folder; an empty name reads the
// link an O_PATH descriptor stands for.
int ReadLinkAt(int folder, const std::string& name, std::string* text);
int RenameAt(int from_folder, const std::string& from, int to_folder,
             const std::string& to);
int LinkAt(int from_folder, const std::string& from, int to_folder,
           const std::string& to, int flags);
int UnlinkAt(int folder, const std::string& name, int flags);
// faccessat(2) with the effective ids, as an open by this process would be
// judged.
int AccessAt(int folder, const std::string& name, int mode);
// flock(2), retrying EINTR: a whole-file lock that leaves other programs'
// record locks alone.
int Flock(int fd, int operation);
// An open file description's lock (F_OFD_SETLK) of type F_RDLCK, F_WRLCK
// or F_UNLCK on length bytes from start; fails at once with EAGAIN when
// another holds a lock that conflicts. Held until every descriptor of that
// description is closed.
int SetOfdLock(int fd, short type, off_t start, off_t length);
// A second descriptor of fd's open file description (close-on-exec): it
// keeps the description's OFD locks after fd is closed.
int Duplicate(int fd);
// Whether a lock of type on those bytes would conflict with one another
// description or process holds (F_OFD_GETLK, which sees both kinds): 1 when
// it would, 0 when not, -1 with errno set when the test failed.
int OfdLockConflicts(int fd, short type, off_t start, off_t length);
// The process that holds a classic record lock (F_SETLK, lockf) on those
// bytes that conflicts with a lock of type: its id when the kernel gives
// one, 0 when no classic lock conflicts (an open file description's lock
// has no process), -1 with errno set when the test failed.
pid_t ClassicLockHolder(int fd, short type, off_t start, off_t length);
// The command name of process pid (/proc/PID/comm), empty when it cannot
// be read.
std::string ProcessName(pid_t pid);
// Calls visit with each name in an open folder ("." and ".." left out) as
// it is read, through a descriptor of its own, so memory does not grow with
// the folder; visit may remove the name. -1 with errno set when it cannot be
// read.
int ForEachNameInFolder(int folder,
                        const std::function<void(const std::string&)>& visit);
// fsyncs an open folder. A file system that cannot sync a folder (EINVAL)
// counts as done.
int SyncFolder(int folder);
// Gives the file behind fd the permission bits, and where this process may,
// the owner and group of `like`: a file that replaces another keeps what
// the sysop set on it. Best effort; nothing is reported.
void MatchOwnerAndMode(int fd, const struct stat& like);
// Gives fd like's owner and group where this process may (root may); the
// permission bits stay.
void MatchOwner(int fd, const struct stat& like);
// The longest name the file system of folder takes (_PC_NAME_MAX); 255
// when it does not say.
size_t NameMaxAt(int folder);
int Unlink(const std::string& path);
// The folder part of path ("." for a bare name).
std::string ParentFolder(const std::string& path);
// Makes reads of fd block again when it is a pipe or FIFO opened with
// O_NONBLOCK; anything else is left as it is. 0, or -1 with errno.
int ClearNonBlockingOnPipe(int fd);
// Whether status (fstat's) is an anonymous pipe (a shell's "|" or "<(...)"),
// as opposed to a FIFO with a name in a folder: only the kernel's pipe file
// system holds anonymous ones. False when no pipe can be made to compare.
bool IsAnonymousPipe(const struct stat& status);
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a job
// started with >&- or 2>&-), so that no file opened later takes one of
// their numbers and receives the lines meant for the output. False when
// /dev/null cannot be opened.
bool OpenClosedStandardDescriptors();

// A shared, writable mapping of part of a file (MAP_SHARED), whose stores
// reach the file's own page cache, as a write of the same bytes would, and
// whose reads see that cache, as a read would; it never makes the file
// longer. A writer may cut the file under the mapping: a store to or a read
// of a page wholly past the new end raises SIGBUS, which, while a mapping is
// held, is caught for it alone: the page is replaced by one of no file and
// of zeros, the store lands there or the read sees those zeros, and the
// mapping is no longer whole(). (So does a page the kernel could not read
// from the disk.) One mapping at a time; the handler that was in place
// before it is put back when it goes, and a SIGBUS elsewhere is left to that
// handler.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Maps length bytes of fd from offset, the start rounded down to a page.
  // False with errno set when it cannot be mapped.
  bool Map(int fd, off_t offset, size_t length);
  bool mapped() const { return start_ != nullptr; }
  // The mapped bytes from the file's byte offset, which must lie in the
  // mapping, to read; whole() after the read says whether they were all
  // the file's.
  const uint8_t* BytesAt(off_t offset) const {
    return start_ + (offset - offset_);
  }
  // False once a store or a read through this mapping has met a page the
  // file did not give.
  bool whole() const;
  // Takes the write faults of the pages from offset for length bytes in one
  // call, where the kernel can (MADV_POPULATE_WRITE), rather than one a page
  // at the stores; the pages are made dirty as a store would make them.
  // Best effort: where it cannot, or a page is past the file's end, the
  // stores take their faults as ever.
  void PrepareStores(off_t offset, size_t length);
  // Stores value at the file's byte offset, which must lie in the mapping.
  // whole(): false when this store, or one before, met a page past the
  // file's end, and reached no file: the file was cut under the mapping.
  bool StoreByte(off_t offset, uint8_t value);

 private:
  void Unmap();

  uint8_t* start_ = nullptr;
  size_t length_ = 0;
  off_t offset_ = 0;  // the file's offset of start_
};

}  // namespace posix

}  // namespace quevis

#endif  // QUEVIS_FILES_POSIX_IO_H_
