// A fault-injection shim for the whole-run tests, loaded with LD_PRELOAD.
//
// It interposes on the C library calls quevis makes through its file-system
// layer and either counts them or makes one of them fail. Only calls on
// regular files and folders count (checked with fstat on the descriptor, or
// on the path for the calls that take one; a path that does not exist yet
// counts, as it would become a file), so the pipes and terminal on standard
// input, output and error are never hit and a failing run can still report.
// With QUEVIS_FAULT_UNDER set, only files below that folder count as well.
//
// Environment:
//   QUEVIS_FAULT_CALL    the kind to fail: open read pread write pwrite
//                        copy clone fsync rename close unlink stat link
//                        flock mmap
//   QUEVIS_FAULT_NTH     which call of that kind fails, from 1
//   QUEVIS_FAULT_ERRNO   ENOSPC, EIO, EACCES, EROFS, EPERM, EINTR, EINVAL or a
//                        number: the call does nothing and fails with it
//                        (close still releases the descriptor, as Linux
//                        does); "short" makes a read or write move only half
//                        of what was asked (a call for one byte is not hit);
//                        "zero" makes a read, write or copy move nothing and
//                        return 0, as some FUSE file systems do with a write
//                        they could not make;
//                        "stop" stops the process (SIGSTOP) just before the
//                        call, which goes on if it is continued
//   QUEVIS_FAULT_COUNTS  file written at exit: one "kind count" line a kind
//   QUEVIS_FAULT_HIT     file written when the fault fires: "kind nth path"
//   QUEVIS_FAULT_UNDER   an absolute folder; only paths below it count
//   QUEVIS_FAULT_NO_TMPFILE  set: every open with O_TMPFILE fails with
//                        EOPNOTSUPP, as on a file system without unnamed
//                        files (such an open is not counted)
//   QUEVIS_FAULT_SLOW    "kind microseconds": every counted call of that kind
//                        waits that long first, so a test can act during a
//                        run (truncate or rename the file it works on)
//   QUEVIS_FAULT_LOG     file that gets a line for every counted fsync
//                        ("fsync PATH"), rename ("rename FROM TO") and link
//                        ("link FROM TO"), in order: which file was synced
//                        before which name changed. An unnamed file is shown
//                        as the kernel names it ("/folder/#123 (deleted)").
//   QUEVIS_FAULT_LOG_WRITES  set: that log also gets "write PATH" and
//                        "pwrite PATH" for every counted write that moved
//                        bytes, and "mmap PATH" for every shared, writable
//                        map of a file that succeeded (the stores made
//                        through it follow), so a test sees which lines and
//                        stores came before which sync.
//   QUEVIS_FAULT_FS_TYPE  a number (0x... for hex): fstatfs answers it as
//                        the f_type of every counted file, so the program
//                        takes the roads it takes on that file system (the
//                        magic numbers of <linux/magic.h>).
//   QUEVIS_FAULT_READ_LOG  file that gets "read PATH OFFSET BYTES" for every
//                        counted read and pread that moved bytes: which
//                        parts of which file a run read.
//   QUEVIS_FAULT_OPEN_LOG  file that gets "open PATH" for every open that
//                        succeeds other than with O_PATH, whatever it opens
//                        (a device too), PATH as the descriptor names it:
//                        what was really opened, links resolved.
//
// The kinds group the library's entry points: open is open, open64, openat,
// openat64 and their fortified forms; pread and pwrite include the 64-bit
// names; rename includes renameat and renameat2; unlink includes unlinkat;
// stat is stat, lstat, fstat and fstatat in all their names; copy is
// copy_file_range, counted on the file it writes to; clone is ioctl
// FICLONE and FICLONERANGE (no other ioctl), counted on the file it writes
// to (on a file system that cannot share blocks the real call fails, and
// the program copies instead); link is link and
// linkat, counted on the new name; mmap counts only maps of a file (a
// failed one returns MAP_FAILED).
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Kind {
  kOpen,
  kRead,
  kPread,
  kWrite,
  kPwrite,
  kCopy,
  kClone,
  kFsync,
  kRename,
  kClose,
  kUnlink,
  kStat,
  kLink,
  kFlock,
  kMmap,
  kKinds
};

static const char* const kKindNames[kKinds] = {
    "open",   "read",  "pread",  "write", "pwrite", "copy",  "clone", "fsync",
    "rename", "close", "unlink", "stat",  "link",   "flock", "mmap"};

static struct {
  int ready;
  int target_kind;  // -1: count only
  long target_nth;
  int fault_errno;  // 0 with short_count set
  int short_count;
  int zero_count;   // "zero": a transfer moves nothing and returns 0
  int stop_at_hit;  // "stop": the process stops itself there instead
  const char* counts_path;
  const char* hit_path;
  char under[PATH_MAX];
  size_t under_length;
  long counts[kKinds];
  int slow_kind;  // -1: none
  long slow_microseconds;
  const char* log_path;
  int log_writes;
  const char* open_log_path;
  const char* read_log_path;
  int no_tmpfile;
  int fs_type_given;
  long fs_type;
} state;

// The real functions, found once.
static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_copy_file_range)(int, off64_t*, int, off64_t*, size_t,
                                       unsigned);
static int (*real_ioctl)(int, unsigned long, ...);
static int (*real_fsync)(int);
static void* (*real_mmap)(void*, size_t, int, int, int, off_t);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_close)(int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_stat)(const char*, struct stat*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_fstat)(int, struct stat*);
static int (*real_fstatat)(int, const char*, struct stat*, int);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_flock)(int, int);
static int (*real_fstatfs)(int, struct statfs*);

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int ErrnoByName(const char* text) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EACCES", EACCES},
               {"EROFS", EROFS},   {"EPERM", EPERM}, {"EINTR", EINTR},
               {"EDQUOT", EDQUOT}, {"EBADF", EBADF}, {"ENOENT", ENOENT},
               {"EINVAL", EINVAL}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(text, names[i].name) == 0) return names[i].value;
  }
  return atoi(text);
}

static void Setup(void) {
  if (state.ready) return;
  real_open = (int (*)(const char*, int, ...))Next("open");
  real_openat = (int (*)(int, const char*, int, ...))Next("openat");
  real_read = (ssize_t(*)(int, void*, size_t))Next("read");
  real_pread = (ssize_t(*)(int, void*, size_t, off_t))Next("pread");
  real_write = (ssize_t(*)(int, const void*, size_t))Next("write");
  real_pwrite = (ssize_t(*)(int, const void*, size_t, off_t))Next("pwrite");
  real_copy_file_range = (ssize_t(*)(int, off64_t*, int, off64_t*, size_t,
                                     unsigned))Next("copy_file_range");
  real_ioctl = (int (*)(int, unsigned long, ...))Next("ioctl");
  real_fsync = (int (*)(int))Next("fsync");
  real_mmap = (void* (*)(void*, size_t, int, int, int, off_t))Next("mmap");
  real_fdatasync = (int (*)(int))Next("fdatasync");
  real_rename = (int (*)(const char*, const char*))Next("rename");
  real_renameat = (int (*)(int, const char*, int, const char*))Next("renameat");
  real_renameat2 =
      (int (*)(int, const char*, int, const char*, unsigned))Next("renameat2");
  real_close = (int (*)(int))Next("close");
  real_unlink = (int (*)(const char*))Next("unlink");
  real_unlinkat = (int (*)(int, const char*, int))Next("unlinkat");
  real_stat = (int (*)(const char*, struct stat*))Next("stat");
  real_lstat = (int (*)(const char*, struct stat*))Next("lstat");
  real_fstat = (int (*)(int, struct stat*))Next("fstat");
  real_fstatat = (int (*)(int, const char*, struct stat*, int))Next("fstatat");
  real_linkat =
      (int (*)(int, const char*, int, const char*, int))Next("linkat");
  real_flock = (int (*)(int, int))Next("flock");
  real_fstatfs = (int (*)(int, struct statfs*))Next("fstatfs");

  state.target_kind = -1;
  const char* call = getenv("QUEVIS_FAULT_CALL");
  const char* nth = getenv("QUEVIS_FAULT_NTH");
  const char* how = getenv("QUEVIS_FAULT_ERRNO");
  if (call && nth && how) {
    for (int kind = 0; kind < kKinds; ++kind) {
      if (strcmp(call, kKindNames[kind]) == 0) state.target_kind = kind;
    }
    state.target_nth = atol(nth);
    if (strcmp(how, "short") == 0) {
      state.short_count = 1;
    } else if (strcmp(how, "zero") == 0) {
      state.zero_count = 1;
    } else if (strcmp(how, "stop") == 0) {
      state.stop_at_hit = 1;
    } else {
      state.fault_errno = ErrnoByName(how);
    }
  }
  state.slow_kind = -1;
  const char* slow = getenv("QUEVIS_FAULT_SLOW");
  if (slow) {
    for (int kind = 0; kind < kKinds; ++kind) {
      size_t length = strlen(kKindNames[kind]);
      if (strncmp(slow, kKindNames[kind], length) == 0 && slow[length] == ' ') {
        state.slow_kind = kind;
        state.slow_microseconds = atol(slow + length + 1);
      }
    }
  }
  state.log_path = getenv("QUEVIS_FAULT_LOG");
  state.log_writes = getenv("QUEVIS_FAULT_LOG_WRITES") != NULL;
  state.open_log_path = getenv("QUEVIS_FAULT_OPEN_LOG");
  state.read_log_path = getenv("QUEVIS_FAULT_READ_LOG");
  state.no_tmpfile = getenv("QUEVIS_FAULT_NO_TMPFILE") != NULL;
  const char* fs_type = getenv("QUEVIS_FAULT_FS_TYPE");
  if (fs_type) {
    state.fs_type_given = 1;
    state.fs_type = (long)strtoul(fs_type, NULL, 0);
  }
  state.counts_path = getenv("QUEVIS_FAULT_COUNTS");
  state.hit_path = getenv("QUEVIS_FAULT_HIT");
  const char* under = getenv("QUEVIS_FAULT_UNDER");
  if (under && strlen(under) + 1 < sizeof state.under) {
    strcpy(state.under, under);
    state.under_length = strlen(under);
    while (state.under_length > 1 && state.under[state.under_length - 1] == '/')
      state.under[--state.under_length] = '\0';
  }
  state.ready = 1;
}

// The shim's own look at the file system goes straight to the kernel, so it
// never counts itself or recurses.
static int RawStat(const char* path, struct stat* status) {
  return (int)syscall(SYS_newfstatat, AT_FDCWD, path, status, 0);
}
static int RawFstat(int fd, struct stat* status) {
  return (int)syscall(SYS_fstat, fd, status);
}

static int IsFileOrFolder(const struct stat* status) {
  return S_ISREG(status->st_mode) || S_ISDIR(status->st_mode);
}

// path made absolute against dir_fd (AT_FDCWD or an open folder).
static void AbsolutePath(int dir_fd, const char* path, char* out, size_t size) {
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX] = "";
  if (dir_fd == AT_FDCWD) {
    if (syscall(SYS_getcwd, base, sizeof base) < 0) base[0] = '\0';
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    ssize_t n = readlink(link, base, sizeof base - 1);
    base[n > 0 ? n : 0] = '\0';
  }
  snprintf(out, size, "%s/%s", base, path);
}

static void FdPath(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static int IsUnder(const char* absolute) {
  if (state.under_length == 0) return 1;
  if (strncmp(absolute, state.under, state.under_length) != 0) return 0;
  char next = absolute[state.under_length];
  return next == '/' || next == '\0';
}

static int PathCounts(int dir_fd, const char* path, char* absolute,
                      size_t size) {
  AbsolutePath(dir_fd, path, absolute, size);
  struct stat status;
  if (RawStat(absolute, &status) == 0 && !IsFileOrFolder(&status)) return 0;
  return IsUnder(absolute);
}

static int FdCounts(int fd, char* absolute, size_t size) {
  struct stat status;
  absolute[0] = '\0';
  if (RawFstat(fd, &status) != 0 || !IsFileOrFolder(&status)) return 0;
  FdPath(fd, absolute, size);
  return IsUnder(absolute);
}

static void WriteWhole(const char* path, const char* text) {
  int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t put = real_write(fd, text, length);
    if (put <= 0) break;
    text += put;
    length -= (size_t)put;
  }
  real_close(fd);
}

// Appends one line to the log at log_path.
static void LogTo(const char* log_path, const char* kind, const char* first,
                  const char* second) {
  if (!log_path) return;
  char line[2 * PATH_MAX + 32];
  int length = snprintf(line, sizeof line, "%s %s%s%s\n", kind, first,
                        second ? " " : "", second ? second : "");
  if (length <= 0) return;
  if ((size_t)length >= sizeof line) length = (int)sizeof line - 1;
  int fd = real_open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!real_write(fd, line, (size_t)length);
  real_close(fd);
}

// Appends one line to the log of synced files and changed names.
static void Log(const char* kind, const char* first, const char* second) {
  LogTo(state.log_path, kind, first, second);
}

// Counts a call that passed the filters; true when it is the one to fail.
static int Hit(int kind, const char* absolute) {
  if (kind == state.slow_kind && state.slow_microseconds > 0) {
    struct timespec pause = {state.slow_microseconds / 1000000,
                             (state.slow_microseconds % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  long nth = ++state.counts[kind];
  if (kind != state.target_kind || nth != state.target_nth) return 0;
  if (state.hit_path) {
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "%s %ld %s\n", kKindNames[kind], nth, absolute);
    WriteWhole(state.hit_path, line);
  }
  if (state.stop_at_hit) {
    // Stopped just before the call, for the test to kill it there; the call
    // goes on if it is continued instead.
    raise(SIGSTOP);
    return 0;
  }
  return 1;
}

__attribute__((destructor)) static void WriteCounts(void) {
  if (!state.ready || !state.counts_path) return;
  char text[kKinds * 32] = "";
  size_t used = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    used += (size_t)snprintf(text + used, sizeof text - used, "%s %ld\n",
                             kKindNames[kind], state.counts[kind]);
  }
  WriteWhole(state.counts_path, text);
}

// A faulted call with an errno, or 0 to go on (possibly with a short count).
static int FailWith(void) {
  if (state.short_count || state.zero_count) return 0;
  errno = state.fault_errno;
  return -1;
}

static int OpenCommon(int dir_fd, const char* path, int flags, mode_t mode) {
  Setup();
  if (state.no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  char absolute[PATH_MAX];
  if (PathCounts(dir_fd, path, absolute, sizeof absolute) &&
      Hit(kOpen, absolute) && FailWith() < 0) {
    return -1;
  }
  int opened = real_openat(dir_fd, path, flags, mode);
  if (opened >= 0 && state.open_log_path && (flags & O_PATH) == 0) {
    char what[PATH_MAX];
    FdPath(opened, what, sizeof what);
    LogTo(state.open_log_path, "open", what, NULL);
  }
  return opened;
}

static mode_t ModeArgument(int flags, va_list arguments) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    return (mode_t)va_arg(arguments, int);
  return 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon(AT_FDCWD, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon(dir_fd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  return OpenCommon(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return OpenCommon(AT_FDCWD, path, flags, 0);
}
int __openat_2(int dir_fd, const char* path, int flags) {
  return OpenCommon(dir_fd, path, flags, 0);
}
int __openat64_2(int dir_fd, const char* path, int flags) {
  return OpenCommon(dir_fd, path, flags, 0);
}

// Read and write share one shape: a fault (-1), nothing moved (0), a short
// count, or the real call (1).
static ssize_t Transfer(int kind, int fd, size_t* count) {
  char absolute[PATH_MAX];
  if (!FdCounts(fd, absolute, sizeof absolute) || !Hit(kind, absolute))
    return 1;
  if (state.zero_count) return 0;
  if (state.short_count) {
    if (*count > 1) *count /= 2;
    return 1;
  }
  errno = state.fault_errno;
  return -1;
}

// A read that moved bytes, in the read log.
static void LogRead(int fd, off_t offset, ssize_t moved) {
  char absolute[PATH_MAX];
  if (!state.read_log_path || moved <= 0 ||
      !FdCounts(fd, absolute, sizeof absolute))
    return;
  char where[64];
  snprintf(where, sizeof where, "%lld %lld", (long long)offset,
           (long long)moved);
  LogTo(state.read_log_path, "read", absolute, where);
}

ssize_t read(int fd, void* buffer, size_t count) {
  Setup();
  const ssize_t shape = Transfer(kRead, fd, &count);
  if (shape <= 0) return shape;
  const off_t offset = state.read_log_path ? lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t moved = real_read(fd, buffer, count);
  LogRead(fd, offset, moved);
  return moved;
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
  (void)buffer_size;
  return read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  Setup();
  const ssize_t shape = Transfer(kPread, fd, &count);
  if (shape <= 0) return shape;
  const ssize_t moved = real_pread(fd, buffer, count, offset);
  LogRead(fd, offset, moved);
  return moved;
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset,
                    size_t buffer_size) {
  (void)buffer_size;
  return pread(fd, buffer, count, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t count, off_t offset,
                      size_t buffer_size) {
  (void)buffer_size;
  return pread(fd, buffer, count, offset);
}

static void LogFdCall(const char* kind, int fd);

// A write that moved bytes, in the log when asked for.
static ssize_t LogWrite(const char* kind, int fd, ssize_t moved) {
  if (moved > 0 && state.log_writes) {
    const int saved = errno;
    LogFdCall(kind, fd);
    errno = saved;
  }
  return moved;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  Setup();
  const ssize_t shape = Transfer(kWrite, fd, &count);
  if (shape <= 0) return shape;
  return LogWrite("write", fd, real_write(fd, buffer, count));
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  Setup();
  const ssize_t shape = Transfer(kPwrite, fd, &count);
  if (shape <= 0) return shape;
  return LogWrite("pwrite", fd, real_pwrite(fd, buffer, count, offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

ssize_t copy_file_range(int in_fd, off64_t* in_offset, int out_fd,
                        off64_t* out_offset, size_t count, unsigned flags) {
  Setup();
  const ssize_t shape = Transfer(kCopy, out_fd, &count);
  if (shape <= 0) return shape;
  return real_copy_file_range(in_fd, in_offset, out_fd, out_offset, count,
                              flags);
}

static int FdCallFails(int kind, int fd) {
  char absolute[PATH_MAX];
  return FdCounts(fd, absolute, sizeof absolute) && Hit(kind, absolute) &&
         FailWith() < 0;
}

// Every request passes one pointer-sized argument or none; only the clones
// count.
int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  Setup();
  if ((request == FICLONE || request == FICLONERANGE) &&
      FdCallFails(kClone, fd)) {
    return -1;
  }
  return real_ioctl(fd, request, argument);
}

// A sync is logged only once it has succeeded.
static void LogFdCall(const char* kind, int fd) {
  char absolute[PATH_MAX];
  if (state.log_path && FdCounts(fd, absolute, sizeof absolute))
    Log(kind, absolute, NULL);
}

int fsync(int fd) {
  Setup();
  if (FdCallFails(kFsync, fd)) return -1;
  int result = real_fsync(fd);
  if (result == 0) LogFdCall("fsync", fd);
  return result;
}

// The sanitizers' runtime and the loader map memory before the shim is set
// up, and setting it up may map memory itself: maps of no file go straight
// to the kernel.
void* mmap(void* address, size_t length, int protection, int flags, int fd,
           off_t offset) {
  if (fd < 0) {
    return (void*)syscall(SYS_mmap, address, length, protection, flags, fd,
                          offset);
  }
  Setup();
  if (FdCallFails(kMmap, fd)) return MAP_FAILED;
  void* mapped = real_mmap(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && state.log_writes && (flags & MAP_SHARED) &&
      (protection & PROT_WRITE)) {
    const int saved = errno;
    LogFdCall("mmap", fd);
    errno = saved;
  }
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd,
             off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

int fdatasync(int fd) {
  Setup();
  if (FdCallFails(kFsync, fd)) return -1;
  int result = real_fdatasync(fd);
  if (result == 0) LogFdCall("fsync", fd);
  return result;
}

int close(int fd) {
  Setup();
  if (FdCallFails(kClose, fd)) {
    int saved = errno;
    real_close(fd);
    errno = saved;
    return -1;
  }
  return real_close(fd);
}

static int PathCallFails(int kind, int dir_fd, const char* path) {
  char absolute[PATH_MAX];
  return PathCounts(dir_fd, path, absolute, sizeof absolute) &&
         Hit(kind, absolute) && FailWith() < 0;
}

// A name change is logged once it has happened, with both names absolute.
static void LogNames(const char* kind, int from_dir, const char* from,
                     int to_dir, const char* to) {
  if (!state.log_path) return;
  char from_absolute[PATH_MAX], to_absolute[PATH_MAX];
  AbsolutePath(from_dir, from, from_absolute, sizeof from_absolute);
  AbsolutePath(to_dir, to, to_absolute, sizeof to_absolute);
  if (IsUnder(to_absolute)) Log(kind, from_absolute, to_absolute);
}

int rename(const char* from, const char* to) {
  Setup();
  if (PathCallFails(kRename, AT_FDCWD, from)) return -1;
  int result = real_rename(from, to);
  if (result == 0) LogNames("rename", AT_FDCWD, from, AT_FDCWD, to);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  Setup();
  if (PathCallFails(kRename, from_dir, from)) return -1;
  int result = real_renameat(from_dir, from, to_dir, to);
  if (result == 0) LogNames("rename", from_dir, from, to_dir, to);
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) {
  Setup();
  if (PathCallFails(kRename, from_dir, from)) return -1;
  int result = real_renameat2(from_dir, from, to_dir, to, flags);
  if (result == 0) LogNames("rename", from_dir, from, to_dir, to);
  return result;
}

// The file a link is made from: an open descriptor's file for
// "/proc/self/fd/N" or an empty name, else the path.
static void LinkSource(int from_dir, const char* from, int flags, char* out,
                       size_t size) {
  int fd = -1;
  if (from[0] == '\0' && (flags & AT_EMPTY_PATH)) fd = from_dir;
  if (strncmp(from, "/proc/self/fd/", 14) == 0) fd = atoi(from + 14);
  if (fd >= 0) {
    FdPath(fd, out, size);
  } else {
    AbsolutePath(from_dir, from, out, size);
  }
}

static int LinkCommon(int from_dir, const char* from, int to_dir,
                      const char* to, int flags) {
  Setup();
  char source[PATH_MAX], target[PATH_MAX];
  LinkSource(from_dir, from, flags, source, sizeof source);
  AbsolutePath(to_dir, to, target, sizeof target);
  if (IsUnder(target) && Hit(kLink, target) && FailWith() < 0) return -1;
  int result = real_linkat(from_dir, from, to_dir, to, flags);
  if (result == 0 && IsUnder(target)) Log("link", source, target);
  return result;
}

int link(const char* from, const char* to) {
  return LinkCommon(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to,
           int flags) {
  return LinkCommon(from_dir, from, to_dir, to, flags);
}

// Not a kind of its own: it fails only as the real call does.
int fstatfs(int fd, struct statfs* status) {
  Setup();
  const int result = real_fstatfs(fd, status);
  char absolute[PATH_MAX];
  if (result == 0 && state.fs_type_given &&
      FdCounts(fd, absolute, sizeof absolute)) {
    status->f_type = state.fs_type;
  }
  return result;
}

int fstatfs64(int fd, struct statfs64* status) {
  return fstatfs(fd, (struct statfs*)status);
}

int flock(int fd, int operation) {
  Setup();
  if (FdCallFails(kFlock, fd)) return -1;
  return real_flock(fd, operation);
}

int unlink(const char* path) {
  Setup();
  if (PathCallFails(kUnlink, AT_FDCWD, path)) return -1;
  return real_unlink(path);
}

int unlinkat(int dir_fd, const char* path, int flags) {
  Setup();
  if (PathCallFails(kUnlink, dir_fd, path)) return -1;
  return real_unlinkat(dir_fd, path, flags);
}

int stat(const char* path, struct stat* status) {
  Setup();
  if (PathCallFails(kStat, AT_FDCWD, path)) return -1;
  return real_stat(path, status);
}

int stat64(const char* path, struct stat64* status) {
  return stat(path, (struct stat*)status);
}

int lstat(const char* path, struct stat* status) {
  Setup();
  if (PathCallFails(kStat, AT_FDCWD, path)) return -1;
  return real_lstat(path, status);
}

int lstat64(const char* path, struct stat64* status) {
  return lstat(path, (struct stat*)status);
}

int fstat(int fd, struct stat* status) {
  Setup();
  if (FdCallFails(kStat, fd)) return -1;
  return real_fstat(fd, status);
}

int fstat64(int fd, struct stat64* status) {
  return fstat(fd, (struct stat*)status);
}

int fstatat(int dir_fd, const char* path, struct stat* status, int flags) {
  Setup();
  if (PathCallFails(kStat, dir_fd, path)) return -1;
  return real_fstatat(dir_fd, path, status, flags);
}

int fstatat64(int dir_fd, const char* path, struct stat64* status, int flags) {
  return fstatat(dir_fd, path, (struct stat*)status, flags);
}
