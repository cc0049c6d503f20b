#include "userfile/user_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "files/io_errors.h"
#include "files/posix_io.h"
#include "files/replacement_file.h"
#include "files/safe_path.h"
#include "files/spill_file.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

// Records are read in blocks of this size; the level byte is read again
// from the file before it is written, so a block never decides a write.
constexpr size_t kBlockSize = kBlockBytes;
constexpr int kSeekError = 156;
constexpr int kReadError = 100;
// Record 0 and one user record.
constexpr off_t kShortestUserFile = 2 * static_cast<off_t>(kRecordSize);

std::string Location(const char* operation, int64_t n) {
  return std::string(operation) + " " + DecimalText(n);
}

// The new backup: copied by the constructor before the pass, its bytes
// started on their way to the disk, and put in place by Commit, which the
// user file runs before its first store or at its close. The wait for the
// copy's bytes so overlaps the pass's reading and deciding. Gone without a
// commit, the copy is dropped and the previous backup stays. The previous
// backup, once replaced, is freed when this goes, at the end of the run,
// not inside the rename.
class Backup {
 public:
  // From users_fd, whose status is users_status, at its start.
  Backup(int users_fd, const struct stat& users_status,
         const std::string& users_path);
  const std::string& path() const { return resolved_.path.shown_path; }
  // The copy synced, renamed over the previous backup and its folder
  // synced, once; a failed step is a box, and the previous backup stays.
  void Commit();

 private:
  ResolvedPath resolved_;
  struct stat like_;
  std::unique_ptr<ReplacementFile> copy_;
  bool committed_ = false;
};

void Sleep(int microseconds) {
  struct timespec wait = {microseconds / 1000000,
                          microseconds % 1000000 * 1000L};
  nanosleep(&wait, nullptr);
}

// The flock an emulator's drive takes around each of its nodes' reads,
// writes and lock calls on the file. Taken without waiting, tried again for
// about two milliseconds, and released as soon as the one store is made:
// while it is held no node's I/O is half done and no node can take or drop
// a record lock.
class NodeGuard {
 public:
  explicit NodeGuard(int fd) : fd_(fd) {}
  ~NodeGuard() { Release(); }
  NodeGuard(const NodeGuard&) = delete;
  NodeGuard& operator=(const NodeGuard&) = delete;

  // False with errno EWOULDBLOCK when a node kept it all that time.
  bool Take() {
    constexpr int kTries = 20;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (posix::Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return true;
      }
      if (errno != EWOULDBLOCK) return false;
      Sleep(100);
    }
    errno = EWOULDBLOCK;
    return false;
  }
  void Release() {
    if (held_) (void)posix::Flock(fd_, LOCK_UN);
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

// The single-run lock: an OFD lock on one byte at kRunLockOffset of the
// user file, and read locks on bytes of its folder that stand for the user
// file's name there, each on a descriptor the run keeps to its end.
struct RunLock {
  FileDescriptor file;
  FileDescriptor folder;  // none where the folder cannot be locked
};

// Where the records a pass covers end, for a file of size bytes whose last
// record may be partial. A node may append a record in more than one write,
// so a partial one is read again under the nodes' guard for about 100 ms:
// once it is whole it is an appended record like any other, left for the
// next run, and the pass ends before it. Still partial, size is returned
// and the pass ends at it with I/O error 100.
off_t WaitForPartialRecord(int fd, off_t size) {
  const off_t start = size - size % static_cast<off_t>(kRecordSize);
  if (start == size) return size;
  constexpr int kWaitsMicroseconds[] = {1000,  2000,  4000, 8000,
                                        16000, 32000, 37000};
  for (size_t attempt = 0;; ++attempt) {
    NodeGuard guard(fd);
    struct stat status;
    if (guard.Take() && posix::Fstat(fd, &status) == 0) {
      if (status.st_size >= start + static_cast<off_t>(kRecordSize)) {
        return start;
      }
      if (status.st_size < start) return size;  // cut: the pass says so
    }
    guard.Release();
    if (attempt == std::size(kWaitsMicroseconds)) return size;
    Sleep(kWaitsMicroseconds[attempt]);
  }
}

// The file behind OpenUserFile, OpenUserFileForPreview and the undo's
// opens.
class PosixUserFile : public MeasuredUserFile {
 public:
  // The store road is chosen once here, by the file system; a file that
  // keeps no writes is never mapped.
  PosixUserFile(PathInFolder path, FileDescriptor file, bool writes_kept,
                int64_t size_at_open = 0, RunLock run_lock = {})
      : path_(std::move(path)),
        file_(std::move(file)),
        run_lock_(std::move(run_lock)),
        writes_kept_(writes_kept),
        road_(writes_kept ? StoreRoadFor(posix::FileSystemType(file_.get()))
                          : StoreRoad::kWrite),
        size_at_open_(size_at_open),
        block_(kBlockSize) {}

  int64_t SizeAtOpen() const override { return size_at_open_; }
  int fd() const { return file_.get(); }
  // The backup made for the run, kept until the run ends.
  void KeepBackup(std::unique_ptr<Backup> backup) {
    backup_ = std::move(backup);
  }
  void CommitTheBackup() override {
    if (backup_) backup_->Commit();
  }
  int64_t ModifiedAtOpen() const override { return modified_at_open_; }
  void SetModifiedAtOpen(int64_t seconds) { modified_at_open_ = seconds; }

  void ReadUserRecord(int64_t n, UserRecord& record) override {
    const off_t offset = RecordOffset(n, "ReadUserRecord");
    if (!BlockHolds(offset)) ReadBlockWith(n, offset);
    position_ = offset + static_cast<off_t>(kRecordSize);
    std::memcpy(record.bytes.data(),
                block_.data() + static_cast<size_t>(offset - block_start_),
                kRecordSize);
  }

  // As a node stores: under the nodes' own guard (a short flock), with no
  // node holding a lock on the record, the record read again and compared
  // whole with the bytes the level was decided on, then the one byte
  // written. A block's stores share one guard, one lock test and one read
  // (through the mapping the stores go through, on that road); the guard is
  // never held while waiting for anything else.
  void WriteSecurityLevels(std::span<LevelStore> stores) override {
    if (stores.empty()) return;
    const LevelStore& last = stores.back();
    const off_t end = RecordOffset(last.record_number, "WriteUserRecord") +
                      static_cast<off_t>(kRecordSize);
    position_ = std::max(position_, end);
    pending_.clear();
    for (LevelStore& store : stores) {
      RecordOffset(store.record_number, "WriteUserRecord");
      store.outcome = LevelWrite{true, SecurityLevel(*store.record)};
      if (writes_kept_) pending_.push_back(&store);
    }
    if (pending_.empty()) return;  // a preview writes nothing
    CommitTheBackup();
    // Waits between tries of records a node holds: 31 ms in all, as long
    // as a node's own update of a record takes at most.
    constexpr int kWaitsMicroseconds[] = {1000, 2000, 4000, 8000, 16000};
    for (size_t attempt = 0;; ++attempt) {
      TryStores();
      if (pending_.empty()) return;
      if (attempt == std::size(kWaitsMicroseconds)) break;
      Sleep(kWaitsMicroseconds[attempt]);
    }
    for (LevelStore* store : pending_) {
      store->outcome =
          LevelWrite{false, SecurityLevel(*store->record), false, true};
    }
  }

  // The pass covers the records the file held when it was opened: records
  // a node appends meanwhile wait for the next run, and are never met half
  // written. A size below that means the file shrank under the pass, which
  // ends the run rather than passing for its end.
  bool UserFileAtEnd() override {
    if (position_ < size_at_open_) {
      // Only a partial record left: waited for once, as at the open.
      if (size_at_open_ - position_ >= static_cast<off_t>(kRecordSize) ||
          waited_at_end_) {
        return false;
      }
      waited_at_end_ = true;
      size_at_open_ = WaitForPartialRecord(file_.get(), size_at_open_);
      if (position_ < size_at_open_) return false;
    }
    const off_t size = CurrentSize("UserFileAtEnd");
    if (writes_kept_ && size < size_at_open_) {
      ThrowShrunk(position_, "UserFileAtEnd");
    }
    return true;
  }

  std::vector<RevertedLevel> CloseUserFile() override {
    std::vector<RevertedLevel> reverted;
    if (writes_kept_) {
      // A night that stored nothing puts its backup in place here.
      CommitTheBackup();
      // A store into a file cut short since, past its new end, reached no
      // file: the file must still hold every changed record.
      if (changed_any() &&
          CurrentSize("CloseUserFile") <
              furthest_change_ + static_cast<off_t>(kRecordSize)) {
        ThrowShrunk(furthest_change_, "CloseUserFile");
      }
      // A night that stored nothing has nothing of its own to sync.
      if (changed_any() && posix::Fsync(file_.get()) != 0) {
        ThrowSyncFailed(errno);
      }
      reverted = ReadBackStoredLevels();
      RequireStillNamed();
    }
    if (int error = file_.Close(); error != 0) {
      ThrowIoError(error, IoDirection::kWrite, "CloseUserFile",
                   path_.shown_path);
    }
    return reverted;
  }

 private:
  // The path as messages show it.
  std::string shown() const { return ShownPath(path_.shown_path); }

  bool changed_any() const { return !stored_.empty(); }

  // One try of the pending stores: those made or found changed leave
  // pending_; those a node holds stay, and all of a guard's stay when it
  // could not be had within a few milliseconds. The mapped stores of a
  // block share one guard; written ones, a system call each, take one for
  // each 64 KiB of records, so that a node waits no longer for it than
  // beside a block of that size.
  void TryStores() {
    constexpr int64_t kWrittenRecordsPerGuard = 64 * 1024 / kRecordSize;
    size_t kept = 0;
    for (size_t from = 0; from < pending_.size();) {
      size_t to = pending_.size();
      if (road_ == StoreRoad::kWrite) {
        const int64_t first = pending_[from]->record_number;
        to = from + 1;
        while (to < pending_.size() &&
               pending_[to]->record_number - first < kWrittenRecordsPerGuard) {
          ++to;
        }
      }
      kept = TryStoresUnderOneGuard(from, to, kept);
      from = to;
    }
    pending_.resize(kept);
  }

  // The try of pending_[from, to) under one guard. Those that stay pending
  // are moved down to pending_[kept] on, kept not above from; the new
  // kept is returned.
  size_t TryStoresUnderOneGuard(size_t from, size_t to, size_t kept) {
    const std::span<LevelStore*> stores(pending_.data() + from, to - from);
    const int64_t first = stores.front()->record_number;
    const std::string location = Location("WriteUserRecord", first);
    const off_t start = static_cast<off_t>(first * int64_t{kRecordSize});
    const off_t end = static_cast<off_t>((stores.back()->record_number + 1) *
                                         int64_t{kRecordSize});
    MappedTry mapped{start, start, {}, {}};
    if (road_ == StoreRoad::kSharedMapping) {
      MapForStores(stores, end, location, mapped);
    }
    NodeGuard guard(file_.get());
    if (!guard.Take()) {
      if (errno != EWOULDBLOCK) {
        ThrowIoError(errno, IoDirection::kWrite, location, path_.shown_path);
      }
      for (LevelStore* store : stores) pending_[kept++] = store;
      return kept;
    }
    // One test for the whole range; each record only when a node holds
    // some of it.
    const bool some_held = LockedByNode(start, end - start, location);
    const uint8_t* found = ReadAgain(end, location, mapped);
    for (LevelStore* store : stores) {
      const off_t record_offset =
          static_cast<off_t>(store->record_number * int64_t{kRecordSize});
      if (some_held && LockedByNode(record_offset, kRecordSize, location)) {
        pending_[kept++] = store;
        continue;
      }
      if (record_offset + static_cast<off_t>(kRecordSize) >
          mapped.compared_end) {
        ThrowShrunk(record_offset,
                    Location("WriteUserRecord", store->record_number));
      }
      if (Unchanged(*store, found + (record_offset - start), mapped)) {
        StoreFound(*store, mapped);
      }
    }
    if (mapped.mapping.mapped()) RequireWholeUnderMapping(mapped, location);
    return kept;
  }

  // The shared-mapping road's part of one try: the records from start,
  // mapped just before the guard is taken and unmapped once it is let go
  // (one mapping a guard), compared through that mapping under the guard
  // up to compared_end (where the file ended, at most the last store's
  // record); the level bytes stored through it. On the write road,
  // compared_end is where the read again of the records ended.
  struct MappedTry {
    off_t start;
    off_t compared_end;
    posix::SharedMapping mapping;
    std::vector<off_t> stored;
  };

  // The shared-mapping road's part of a try before the guard: the records
  // from mapped.start to end mapped, and the write faults of the pages the
  // pending stores go to taken together, a run of neighbouring pages at a
  // time (other pages are left clean). Neither changes a byte of the file,
  // whose pages every writer shares, and a node waits the less for the
  // guard. A page whose record is then found changed was made dirty with no
  // store, and is written to the disk as it is.
  void MapForStores(std::span<LevelStore* const> stores, off_t end,
                    const std::string& location, MappedTry& mapped) {
    if (!mapped.mapping.Map(file_.get(), mapped.start,
                            static_cast<size_t>(end - mapped.start))) {
      ThrowIoError(errno, IoDirection::kWrite, location, path_.shown_path);
    }
    const off_t page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
    off_t run_first = -1;
    off_t run_last = -1;
    const auto prepare = [&] {
      mapped.mapping.PrepareStores(
          run_first, static_cast<size_t>(run_last - run_first + 1));
    };
    for (const LevelStore* store : stores) {
      const off_t offset =
          static_cast<off_t>(store->record_number * int64_t{kRecordSize}) +
          static_cast<off_t>(kSecurityLevelOffset);
      if (run_first >= 0 && offset / page > run_last / page + 1) {
        prepare();
        run_first = -1;
      }
      if (run_first < 0) run_first = offset;
      run_last = offset;
    }
    prepare();
  }

  // The records from mapped.start to end as the file holds them under the
  // guard, up to mapped.compared_end: on the shared-mapping road read
  // through the mapping of them (the page cache every writer shares), on
  // the write road read again with one pread.
  const uint8_t* ReadAgain(off_t end, const std::string& location,
                           MappedTry& mapped) {
    if (mapped.mapping.mapped()) {
      // Looked at under the guard: what a writer cuts after that is met
      // by the mapping itself, a page past the end as a miss and the last
      // page's bytes past the end by RequireWholeUnderMapping.
      mapped.compared_end =
          std::clamp<off_t>(CurrentSize(location), mapped.start, end);
      return mapped.mapping.BytesAt(mapped.start);
    }
    again_.resize(static_cast<size_t>(end - mapped.start));
    const ssize_t got = posix::PreadFully(file_.get(), again_.data(),
                                          again_.size(), mapped.start);
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, location, path_.shown_path);
    }
    mapped.compared_end = mapped.start + got;
    return again_.data();
  }

  // After a try's mapped compares and stores, or at one that met a page
  // past the end: a file cut under them since it was looked at ends the run
  // as any cut file does. A store into the last page past the new end
  // reached no file but stays in that page, where a writer that grows the
  // file again by ftruncate would find it: each such byte is put back to
  // the zero the cut left, through the mapping, which cannot make the file
  // longer. The bytes past the new end a compare read were the mapping's
  // zeros, not a record's.
  void RequireWholeUnderMapping(MappedTry& mapped,
                                const std::string& location) {
    const off_t size = CurrentSize(location);
    if (size >= mapped.compared_end) return;
    for (const off_t offset : mapped.stored) {
      if (offset >= size) (void)mapped.mapping.StoreByte(offset, 0);
    }
    const off_t whole_end = size - size % static_cast<off_t>(kRecordSize);
    ThrowShrunk(std::max(mapped.start, whole_end), location);
  }

  // True when a node holds a lock on some of the length bytes at start.
  bool LockedByNode(off_t start, off_t length, const std::string& location) {
    const int held =
        posix::OfdLockConflicts(file_.get(), F_WRLCK, start, length);
    if (held < 0) {
      ThrowIoError(errno, IoDirection::kWrite, location, path_.shown_path);
    }
    return held == 1;
  }

  // Whether the record's bytes read again under the guard, at found_bytes,
  // are the ones its level was decided on. Else the bytes found are handed
  // back in the record, to be decided again.
  bool Unchanged(LevelStore& store, const uint8_t* found_bytes,
                 MappedTry& mapped) {
    UserRecord& record = *store.record;
    if (std::memcmp(found_bytes, record.bytes.data(), kRecordSize) == 0) {
      return true;
    }
    // A page the mapping could not have from the file read as zeros.
    if (mapped.mapping.mapped() && !mapped.mapping.whole()) {
      RequireWholeUnderMapping(
          mapped, Location("WriteUserRecord", store.record_number));
      ThrowStoreMissed(
          static_cast<off_t>(store.record_number * int64_t{kRecordSize}),
          Location("WriteUserRecord", store.record_number));
    }
    const uint8_t level_found = found_bytes[kSecurityLevelOffset];
    const bool same_level = level_found == SecurityLevel(record);
    std::memcpy(record.bytes.data(), found_bytes, kRecordSize);
    KeepInBlock(static_cast<off_t>(store.record_number * int64_t{kRecordSize}),
                record);
    store.outcome = LevelWrite{false, level_found, same_level, false};
    return false;
  }

  // The store of one record found unchanged under the guard.
  void StoreFound(LevelStore& store, MappedTry& mapped) {
    const off_t record_offset =
        static_cast<off_t>(store.record_number * int64_t{kRecordSize});
    const uint8_t level_found = SecurityLevel(*store.record);
    if (road_ == StoreRoad::kSharedMapping) {
      StoreMapped(record_offset, store, mapped);
    } else {
      StoreWritten(record_offset, store);
    }
    const off_t offset =
        record_offset + static_cast<off_t>(kSecurityLevelOffset);
    if (BlockHolds(record_offset)) {
      block_[static_cast<size_t>(offset - block_start_)] = store.new_level;
    }
    furthest_change_ = std::max(furthest_change_, record_offset);
    const uint64_t stored =
        StoredLevel(store.record_number, level_found, store.new_level);
    stored_.Append(std::string_view(reinterpret_cast<const char*>(&stored),
                                    sizeof stored));
    changed_since_write_back_ = true;
    store.outcome = LevelWrite{true, level_found};
  }

  // The level byte written with pwrite. A pwrite never refuses to make a
  // file longer, and a writer that takes no guard may cut the file at any
  // moment: the size is looked at just before the store and just after it.
  void StoreWritten(off_t record_offset, const LevelStore& store) {
    const off_t offset =
        record_offset + static_cast<off_t>(kSecurityLevelOffset);
    const std::string location =
        Location("WriteUserRecord", store.record_number);
    const off_t record_end = record_offset + static_cast<off_t>(kRecordSize);
    if (CurrentSize(location) < record_end) {
      ThrowShrunk(record_offset, location);
    }
    if (!posix::PwriteFully(file_.get(), &store.new_level, 1, offset)) {
      ThrowIoError(errno, IoDirection::kWrite, location, path_.shown_path);
    }
    if (const off_t size = CurrentSize(location); size < record_end) {
      if (size == offset + 1) ThrowGrownByStore(record_offset, size, location);
      ThrowShrunk(record_offset, location);
    }
  }

  // The level byte stored into the shared mapping the record was compared
  // through. A mapping cannot make the file longer. A writer without locks
  // may still cut the file between the compare and a store: a store to a page
  // wholly past the new end faults and reaches no file, one into the last page
  // past the new end reaches none either, and RequireWholeUnderMapping ends the
  // run for both. What remains is a writer that cuts the file and makes it
  // longer again over the record between the read and the store (or between the
  // look at the size and the zero put back): the byte then lands in what it
  // wrote, as a pwrite's would. The user file's fsync writes the pages the
  // mapping dirtied, as it writes a pwrite's: they are the file's own page
  // cache.
  void StoreMapped(off_t record_offset, const LevelStore& store,
                   MappedTry& mapped) {
    const off_t offset =
        record_offset + static_cast<off_t>(kSecurityLevelOffset);
    mapped.stored.push_back(offset);
    if (!mapped.mapping.StoreByte(offset, store.new_level)) {
      const std::string location =
          Location("WriteUserRecord", store.record_number);
      RequireWholeUnderMapping(mapped, location);
      ThrowStoreMissed(record_offset, location);
    }
  }

  // A store through the mapping met a page the file did not give, though
  // the file is still long enough: the page could not be read from the
  // disk, or a writer cut the file and made it longer again meanwhile.
  [[noreturn]] void ThrowStoreMissed(off_t record_offset,
                                     const std::string& location) {
    ForgetBlock();
    throw RunTimeError(
        IoErrorNumber(EIO, IoDirection::kWrite), location,
        shown() + ": record " +
            DecimalText(record_offset / off_t{kRecordSize}) +
            "'s level could not be stored: its page of the file could not "
            "be had (a read error, or the file cut and made longer again "
            "during the run); no store after it was made");
  }

  // The record's bytes as the file now holds them, where the block has it.
  void KeepInBlock(off_t record_offset, const UserRecord& record) {
    if (!BlockHolds(record_offset)) return;
    std::memcpy(block_.data() + (record_offset - block_start_),
                record.bytes.data(), kRecordSize);
  }

  // Each level stored, read back from the file after its sync, a block at
  // a time: a level a node wrote back over since is one not kept.
  std::vector<RevertedLevel> ReadBackStoredLevels() {
    std::vector<RevertedLevel> reverted;
    ForgetBlock();
    stored_.ReadBack([&](std::string_view record) {
      uint64_t stored = 0;
      std::memcpy(&stored, record.data(),
                  std::min(record.size(), sizeof stored));
      const int64_t n = static_cast<int64_t>(stored >> 16);
      const uint8_t level = static_cast<uint8_t>(stored & 0xff);
      const off_t offset = static_cast<off_t>(n * int64_t{kRecordSize});
      if (!BlockHolds(offset)) ReadBlockWith(n, offset);
      const uint8_t* bytes = block_.data() + (offset - block_start_);
      if (bytes[kSecurityLevelOffset] == level) return;
      RevertedLevel back;
      back.record_number = n;
      std::memcpy(back.record.bytes.data(), bytes, kRecordSize);
      back.before = static_cast<uint8_t>(stored >> 8 & 0xff);
      back.stored = level;
      reverted.push_back(back);
    });
    return reverted;
  }

  // A record number, the level it held and the level stored there, in
  // eight bytes, kept out of memory past a piece (files/spill_file.h), so a
  // night of any number of stores holds no more of them than that.
  static uint64_t StoredLevel(int64_t n, uint8_t before, uint8_t level) {
    return static_cast<uint64_t>(n) << 16 | uint64_t{before} << 8 | level;
  }

  off_t RecordOffset(int64_t n, const char* operation) const {
    constexpr int64_t kLastRecord =
        (std::numeric_limits<off_t>::max() - int64_t{kRecordSize}) /
        int64_t{kRecordSize};
    if (n < 0 || n > kLastRecord) {
      throw RunTimeError(kSeekError, Location(operation, n), shown());
    }
    return static_cast<off_t>(n * int64_t{kRecordSize});
  }

  off_t CurrentSize(const std::string& location) const {
    struct stat status;
    if (posix::Fstat(file_.get(), &status) != 0) {
      ThrowIoError(errno, IoDirection::kRead, location, path_.shown_path);
    }
    return status.st_size;
  }

  [[noreturn]] void ThrowShrunk(off_t record_offset,
                                const std::string& location) {
    ForgetBlock();
    throw RunTimeError(
        kReadError, location,
        shown() + ": the file shrank to " + DecimalText(CurrentSize(location)) +
            " bytes during the run, so record " +
            DecimalText(record_offset / off_t{kRecordSize}) +
            " is no longer whole; nothing was written past its end");
  }

  // A failed sync is the end of the run: what the kernel could not write
  // it may have dropped, and no later sync would say so.
  [[noreturn]] void ThrowSyncFailed(int errno_value) {
    std::string detail = ErrnoDetail(path_.shown_path, errno_value) +
                         "; its sync failed, so the levels stored may not "
                         "all be on disk";
    if (backup_) {
      detail += "; " + ShownPath(backup_->path()) +
                " holds the file as it was before the run";
    }
    throw RunTimeError(IoErrorNumber(errno_value, IoDirection::kWrite),
                       "CloseUserFile", detail);
  }

  // The file was cut below the level byte between the size looked at and
  // the store, which then made it longer again, up to that byte. Not cut
  // back: a writer may have appended since, and cutting could take its
  // bytes.
  [[noreturn]] void ThrowGrownByStore(off_t record_offset, off_t size,
                                      const std::string& location) {
    ForgetBlock();
    throw RunTimeError(
        kReadError, location,
        shown() + ": the file was cut short during the run while record " +
            DecimalText(record_offset / off_t{kRecordSize}) +
            "'s level was stored, and that one-byte store made it " +
            DecimalText(size) +
            " bytes long: the bytes before that level byte, back to where "
            "the file was cut, are zeros and not a user's; no other store "
            "was made past the cut");
  }

  // The whole path, looked up again from the root (or the current folder)
  // by the link rule, must still name the file the changes went to: a
  // file renamed over, or a folder on the way moved, and the changes went
  // to a file the path no longer reaches.
  void RequireStillNamed() {
    struct stat opened, named;
    if (posix::Fstat(file_.get(), &opened) != 0) {
      ThrowIoError(errno, IoDirection::kRead, "CloseUserFile",
                   path_.shown_path);
    }
    bool same = false;
    ResolvedPath again = ResolvePath(path_.shown_path);
    const PathRefusal& refusal = again.refusal;
    if (!refusal) {
      if (posix::FstatAt(again.path.folder.get(), again.path.name, &named,
                         AT_SYMLINK_NOFOLLOW) == 0) {
        same = named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
      } else if (errno != ENOENT) {
        ThrowIoError(errno, IoDirection::kRead, "CloseUserFile",
                     path_.shown_path);
      }
    } else if (refusal.errno_value != ENOENT &&
               refusal.errno_value != ENOTDIR && !refusal.foreign_link &&
               !refusal.not_a_regular_file) {
      // Not an answer about the path: the lookup itself failed.
      ThrowIoError(refusal.errno_value, IoDirection::kRead, "CloseUserFile",
                   path_.shown_path);
    }
    if (!same || opened.st_nlink == 0) {
      throw UserFileReplacedError(
          shown() +
          " no longer names the file this run changed: it was renamed over "
          "or removed during the run, so the changes went to a file the "
          "path no longer reaches");
    }
  }

  void ForgetBlock() { block_length_ = 0; }

  // The block from the record at offset on, which must then hold it whole.
  void ReadBlockWith(int64_t n, off_t offset) {
    // The blocks left behind are not stored to again: each megabyte of
    // their changes goes to the disk while the pass goes on, and the sync at
    // the close waits less.
    constexpr off_t kWriteBackBytes = 1 << 20;
    if (offset - write_back_from_ >= kWriteBackBytes) {
      if (changed_since_write_back_) {
        posix::StartWriteBack(file_.get(), write_back_from_,
                              offset - write_back_from_);
      }
      write_back_from_ = offset;
      changed_since_write_back_ = false;
    }
    block_start_ = offset;
    block_length_ = 0;
    // Nothing past the size at the open: a record appended since is not
    // the pass's, whole or half written.
    const size_t wanted = static_cast<size_t>(
        std::clamp<off_t>(size_at_open_ - offset, 0, kBlockSize));
    ssize_t got = posix::PreadFully(file_.get(), block_.data(), wanted, offset);
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, Location("ReadUserRecord", n),
                   path_.shown_path);
    }
    block_length_ = static_cast<size_t>(got);
    if (BlockHolds(offset)) return;
    position_ = offset + static_cast<off_t>(kRecordSize);
    // Short of a record the file was seen to hold: it shrank.
    if (offset + static_cast<off_t>(kRecordSize) <= size_at_open_) {
      ThrowShrunk(offset, Location("ReadUserRecord", n));
    }
    const size_t available =
        block_length_ - static_cast<size_t>(offset - block_start_);
    throw RunTimeError(kReadError, Location("ReadUserRecord", n),
                       shown() + ": " + DecimalText(available) + " of " +
                           DecimalText(static_cast<int64_t>(kRecordSize)) +
                           " bytes at the end of the file");
  }

  // Whether the whole record at offset is in the block.
  bool BlockHolds(off_t offset) const {
    return offset >= block_start_ &&
           offset + static_cast<off_t>(kRecordSize) <=
               block_start_ + static_cast<off_t>(block_length_);
  }

  PathInFolder path_;
  FileDescriptor file_;
  RunLock run_lock_;  // holds the single-run lock until destroyed
  bool writes_kept_;
  StoreRoad road_;
  int64_t size_at_open_;
  std::unique_ptr<Backup> backup_;
  int64_t modified_at_open_ = 0;
  // StoredLevel of each level stored, for the read-back after the sync: a
  // piece in memory, the rest in an unnamed temporary file.
  SpillFile stored_;
  std::vector<LevelStore*> pending_;  // the stores not yet made or judged
  std::vector<uint8_t> again_;        // the records read again to store
  off_t write_back_from_ = 0;         // where the next write-back starts
  bool changed_since_write_back_ = false;
  off_t furthest_change_ = 0;  // the offset of the last changed record
  off_t position_ = 0;
  bool waited_at_end_ = false;  // for a partial last record
  std::vector<uint8_t> block_;
  off_t block_start_ = 0;
  size_t block_length_ = 0;
};

constexpr char kNamedOnLine1[] =
    "; line 1 of the configuration names the user file";

// The path resolved by the link rule; nothing at its end is the missing
// box, as is a folder on the way that does not exist.
PathInFolder ResolveUserFile(const std::string& users_path) {
  ResolvedPath resolved = ResolvePath(users_path);
  if (resolved.refusal.errno_value == ENOENT) {
    throw BoxedError(UsersFileMissingBox(),
                     resolved.refusal.reason + kNamedOnLine1);
  }
  if (resolved.refusal) ThrowRefusalBox(resolved.refusal, IoDirection::kOther);
  struct stat status;
  if (posix::FstatAt(resolved.path.folder.get(), resolved.path.name, &status,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    throw BoxedError(UsersFileMissingBox(),
                     ErrnoDetail(users_path, errno) + kNamedOnLine1);
  }
  return std::move(resolved.path);
}

// Opens the user file; a folder is refused as opening it for writing would
// be, so a preview fails where a real run does, and so is anything else
// that is not a regular file. The refusal is left in the result.
OpenedFile OpenTheUserFile(const PathInFolder& path, int flags) {
  OpenedFile opened = OpenRegularFile(path, flags);
  if (opened.refusal.not_a_regular_file) {
    opened.refusal.reason += "; name the user file itself";
  }
  return opened;
}

// OpenTheUserFile, its refusal thrown as a box.
OpenedFile OpenOrReport(const PathInFolder& path, int flags) {
  OpenedFile opened = OpenTheUserFile(path, flags);
  if (opened.refusal) ThrowRefusalBox(opened.refusal, IoDirection::kOther);
  return opened;
}

std::string TooShortDetail(const std::string& shown_path, off_t size) {
  return ShownPath(shown_path) + ": " + DecimalText(size) +
         " bytes, less than record 0 and one user record (" +
         DecimalText(kShortestUserFile) + "); the backup was left as it was";
}

void RefuseTooShort(const OpenedFile& opened, const std::string& shown_path) {
  if (opened.status.st_size < kShortestUserFile) {
    throw BoxedError(UsersFileTooShortBox(),
                     TooShortDetail(shown_path, opened.status.st_size));
  }
}

// Not a refusal: the run handles every whole record, then fails at the
// partial one with I/O error 100, so only the checks say it beforehand.
std::string PartialRecordProblem(const OpenedFile& opened,
                                 const std::string& shown_path) {
  const off_t size = opened.status.st_size;
  if (size < kShortestUserFile || size % static_cast<off_t>(kRecordSize) == 0)
    return {};
  return ShownPath(shown_path) + ": " + DecimalText(size) +
         " bytes, not a whole number of " + DecimalText(kRecordSize) +
         "-byte records; a run would end with I/O error " +
         DecimalText(kReadError) + " at the partial record";
}

const char kHeldDetail[] = ": another quevis run holds the user file";

// Who holds a lock that keeps a run's lock of the user file out: a program
// other than quevis that locked the whole file (a file server, a door), with
// its process id and name where the kernel gives them, or none when it is
// another quevis run (whose lock belongs to no process).
std::optional<std::string> OtherProgramsLock(int file,
                                             const std::string& shown_path) {
  const pid_t holder =
      posix::ClassicLockHolder(file, F_WRLCK, kRunLockOffset, 1);
  if (holder <= 0) return std::nullopt;
  const std::string name = posix::ProcessName(holder);
  return ShownPath(shown_path) + ": another program, process " +
         DecimalText(int64_t{holder}) +
         (name.empty() ? "" : " (" + name + ")") +
         ", holds a lock over the whole file; a run waits for no lock but a "
         "node's guard, so let that program finish or stop it, then run "
         "quevis again";
}

// The folder's two bytes for a user file's name: one for a run or an undo,
// the next for a dry undo. Boards whose user files share a folder lock
// bytes of their own.
off_t FolderLockOffset(const std::string& name) {
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return kRunLockOffset +
         2 * static_cast<off_t>(hash & ((uint64_t{1} << 40) - 1));
}

[[noreturn]] void ThrowHeldByAnotherRun(const std::string& shown_path) {
  throw BoxedError(UsersFileHeldBox(), ShownPath(shown_path) + kHeldDetail);
}

// The user file's lock refused: another program's, said with its holder,
// or another run's.
[[noreturn]] void ThrowHeld(int file, const std::string& shown_path) {
  if (std::optional<std::string> other = OtherProgramsLock(file, shown_path)) {
    throw BoxedError(UsersFileLockedBox(), *other);
  }
  ThrowHeldByAnotherRun(shown_path);
}

// The folder stays with the path when the user file is saved by a rename,
// which gives the path a new file whose own lock is free. A folder can
// only be read-locked, so each run takes its byte and then tests for any
// other's: two runs that start together both refuse, never both go on. A
// folder that cannot be opened or locked (a file system without locks on
// folders) leaves the user file's lock alone to keep runs apart. Without
// take, nothing is locked: only another's byte is tested for.
FileDescriptor LockTheFolder(const PathInFolder& path,
                             const std::string& shown_path, short kind,
                             bool take) {
  FileDescriptor folder(
      posix::OpenAt(path.folder.get(), ".", O_RDONLY | O_DIRECTORY));
  if (!folder.valid()) return {};
  const off_t runs = FolderLockOffset(path.name);
  const bool dry = kind == F_RDLCK;
  if (take &&
      posix::SetOfdLock(folder.get(), F_RDLCK, dry ? runs + 1 : runs, 1) != 0) {
    return {};
  }
  // A run is kept out by any other holder, a dry undo only by a run.
  if (posix::OfdLockConflicts(folder.get(), F_WRLCK, runs, dry ? 1 : 2) == 1) {
    ThrowHeldByAnotherRun(shown_path);
  }
  return take ? std::move(folder) : FileDescriptor();
}

// Another run's attempt fails at once. A read lock (a dry undo's) keeps a
// run out and lets another reader in. Nodes' record locks and flocks never
// meet it. Without take, nothing is locked and nothing held: only whether
// the lock of kind would be refused is tested, and said in the same box.
RunLock LockAgainstASecondRun(const PathInFolder& path,
                              const OpenedFile& opened,
                              const std::string& shown_path,
                              short kind = F_WRLCK, bool take = true) {
  RunLock lock;
  if (!take) {
    if (posix::OfdLockConflicts(opened.file.get(), kind, kRunLockOffset, 1) ==
        1) {
      ThrowHeld(opened.file.get(), shown_path);
    }
  } else {
    lock.file = FileDescriptor(posix::Duplicate(opened.file.get()));
    if (!lock.file.valid()) ThrowIoBox(errno, IoDirection::kOther, shown_path);
    if (posix::SetOfdLock(lock.file.get(), kind, kRunLockOffset, 1) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        ThrowHeld(lock.file.get(), shown_path);
      }
      ThrowIoBox(errno, IoDirection::kOther, shown_path);
    }
  }
  lock.folder = LockTheFolder(path, shown_path, kind, take);
  return lock;
}

// The backup's folder must take a new file (written to and searched) and
// be synced once the backup has its name there, which needs it readable: a
// folder of mode 0300 takes the backup but fails its sync. Refused before
// anything is written.
PathRefusal BackupFolderRefusal(const PathInFolder& backup) {
  const struct {
    int mode;
    const char* why;
  } needs[] = {{W_OK | X_OK, " (the backup's folder, written to)"},
               {R_OK, " (the backup's folder, read to sync it)"}};
  for (const auto& need : needs) {
    if (posix::AccessAt(backup.folder.get(), ".", need.mode) != 0) {
      PathRefusal refusal = RefusalFromErrno(backup.folder_path, errno);
      refusal.reason += need.why;
      return refusal;
    }
  }
  return {};
}

// What stops the backup before anything is written, in the order a run
// meets it: its path refused by the link rule (then nothing more), an old
// backup that cannot be replaced, its folder. A run stops at the first.
std::vector<PathRefusal> BackupRefusals(const ResolvedPath& backup) {
  if (backup.refusal) return {backup.refusal};
  std::vector<PathRefusal> refusals;
  struct stat old;
  bool exists;
  if (PathRefusal refusal = CheckReplaceable(backup.path, &old, &exists)) {
    refusals.push_back(std::move(refusal));
  }
  if (PathRefusal refusal = BackupFolderRefusal(backup.path)) {
    refusals.push_back(std::move(refusal));
  }
  return refusals;
}

// Copies the user file from the descriptor the pass will update to a new
// file that replaces the backup whole, with the user file's permission bits
// and owner. A failed step ends the run with its own code; the previous
// backup stays as it was.
Backup::Backup(int users_fd, const struct stat& users_status,
               const std::string& users_path)
    : resolved_(ResolvePath(BackupPath(users_path))), like_(users_status) {
  if (const std::vector<PathRefusal> refusals = BackupRefusals(resolved_);
      !refusals.empty()) {
    ThrowRefusalBox(refusals.front(), IoDirection::kWrite);
  }
  const PathInFolder& backup = resolved_.path;
  // Under the lock: what an earlier run killed part way left goes first.
  RemoveLeftNewFiles(backup);
  copy_ = std::make_unique<ReplacementFile>(backup, &like_);
  if (ReplaceFailure failure = copy_->Create()) {
    ThrowIoBox(failure.errno_value, IoDirection::kWrite, failure.path);
  }
  const std::string& shown_copy = copy_->shown_path();
  switch (posix::CopyToEnd(users_fd, copy_->fd())) {
    case posix::CopyFailure::kNone:
      break;
    case posix::CopyFailure::kReading:
      ThrowIoBox(errno, IoDirection::kRead, users_path);
    case posix::CopyFailure::kWriting:
      ThrowIoBox(errno, IoDirection::kWrite, shown_copy);
    case posix::CopyFailure::kEither:
      ThrowIoBox(errno, IoDirection::kRead, users_path + " to " + shown_copy);
  }
}

void Backup::Commit() {
  if (committed_) return;
  if (ReplaceFailure failure = copy_->Commit()) {
    ThrowIoBox(failure.errno_value, IoDirection::kWrite, failure.path);
  }
  committed_ = true;
}

}  // namespace

StoreRoad StoreRoadFor(int64_t file_system_type) {
  switch (file_system_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return StoreRoad::kSharedMapping;
    default:
      return StoreRoad::kWrite;
  }
}

// The file is opened for reading and writing, locked and checked before the
// backup is copied, so a user file that could not be updated, or that
// another run holds, leaves the previous backup as it was; nothing is
// written to it until the backup is complete and in place.
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path,
                                       const BeforeBackup& before_backup) {
  PathInFolder path = ResolveUserFile(users_path);
  OpenedFile opened = OpenOrReport(path, O_RDWR);
  RunLock lock = LockAgainstASecondRun(path, opened, users_path);
  RefuseTooShort(opened, users_path);
  const off_t pass_end =
      WaitForPartialRecord(opened.file.get(), opened.status.st_size);
  auto user_file = std::make_unique<PosixUserFile>(
      std::move(path), std::move(opened.file), true, pass_end, std::move(lock));
  if (before_backup) before_backup(opened.status, *user_file);
  user_file->KeepBackup(
      std::make_unique<Backup>(user_file->fd(), opened.status, users_path));
  return user_file;
}

std::unique_ptr<UserFile> OpenUserFileForPreview(
    const std::string& users_path) {
  PathInFolder path = ResolveUserFile(users_path);
  OpenedFile opened = OpenOrReport(path, O_RDONLY);
  RefuseTooShort(opened, users_path);
  const off_t pass_end =
      WaitForPartialRecord(opened.file.get(), opened.status.st_size);
  return std::make_unique<PosixUserFile>(
      std::move(path), std::move(opened.file), false, pass_end);
}

// The run's own steps, in its order, none taking anything: what one would
// refuse is its box's detail. Past a refused write, the rest is still
// looked at through the read-only open.
std::vector<std::string> UserFileOwnProblems(const std::string& users_path) {
  std::vector<std::string> problems;
  const auto refused = [&problems](const std::function<void()>& step) {
    try {
      step();
    } catch (const BoxedError& error) {
      problems.push_back(error.detail());
      return true;
    }
    return false;
  };
  PathInFolder path;
  OpenedFile opened;
  if (refused([&] {
        path = ResolveUserFile(users_path);
        opened = OpenOrReport(path, O_RDONLY);
      })) {
    return problems;
  }
  // Opening for writing changes nothing; it is what the run does.
  if (OpenedFile writable = OpenTheUserFile(path, O_RDWR); writable.refusal) {
    problems.push_back(writable.refusal.reason + " (opened for writing)");
  }
  refused(
      [&] { LockAgainstASecondRun(path, opened, users_path, F_WRLCK, false); });
  refused([&] { RefuseTooShort(opened, users_path); });
  if (std::string partial = PartialRecordProblem(opened, users_path);
      !partial.empty()) {
    problems.push_back(std::move(partial));
  }
  return problems;
}

std::string BackupPath(const std::string& users_path) {
  return users_path + ".BAK";
}

namespace {

// The room the backup needs where it goes: the user file's data (its
// holes are kept), all of it while the old backup still has its name,
// unless the file system shares the user file's blocks with the copy. What
// cannot be looked at says nothing: the user file's own problems say why.
std::string BackupRoomProblem(const std::string& users_path,
                              const ResolvedPath& backup) {
  struct stat users;
  if (posix::Stat(users_path, &users) != 0) return {};
  const int64_t needed =
      std::min<int64_t>(users.st_size, int64_t{users.st_blocks} * 512);
  bool shares_blocks = false;
  const int64_t free =
      posix::FreeBytes(backup.path.folder.get(), &shares_blocks);
  if (free < 0 || shares_blocks || free >= needed) return {};
  auto kib = [](int64_t bytes) { return DecimalText((bytes + 1023) / 1024); };
  return ShownPath(BackupPath(users_path)) + ": " + kib(free) +
         " KiB free where it goes, and the copy of the user file needs about " +
         kib(needed) +
         " KiB; a run would stop at the backup, before any change";
}

}  // namespace

std::vector<std::string> BackupProblems(const std::string& users_path) {
  std::vector<std::string> problems;
  const ResolvedPath backup = ResolvePath(BackupPath(users_path));
  for (const PathRefusal& refusal : BackupRefusals(backup)) {
    problems.push_back(refusal.reason);
  }
  if (backup.refusal) return problems;
  if (std::string room = BackupRoomProblem(users_path, backup); !room.empty()) {
    problems.push_back(std::move(room));
  }
  return problems;
}

std::unique_ptr<MeasuredUserFile> OpenUserFileForUndo(
    const std::string& users_path, bool dry_run) {
  PathInFolder path = ResolveUserFile(users_path);
  // Opened for writing in a dry run too (which changes nothing), so it
  // fails where the undo itself would.
  OpenedFile opened = OpenOrReport(path, O_RDWR);
  RunLock lock = LockAgainstASecondRun(path, opened, users_path,
                                       dry_run ? F_RDLCK : F_WRLCK);
  return std::make_unique<PosixUserFile>(
      std::move(path), std::move(opened.file), !dry_run, opened.status.st_size,
      std::move(lock));
}

std::unique_ptr<MeasuredUserFile> OpenBackupForUndo(
    const std::string& users_path, std::string* problem) {
  ResolvedPath backup = ResolvePath(BackupPath(users_path));
  PathRefusal refusal = backup.refusal;
  OpenedFile opened;
  if (!refusal) {
    opened = OpenRegularFile(backup.path, O_RDONLY);
    refusal = opened.refusal;
  }
  if (refusal) {
    *problem = refusal.reason;
    return nullptr;
  }
  auto file = std::make_unique<PosixUserFile>(std::move(backup.path),
                                              std::move(opened.file), false,
                                              opened.status.st_size);
  file->SetModifiedAtOpen(opened.status.st_mtim.tv_sec);
  return file;
}

}  // namespace quevis
