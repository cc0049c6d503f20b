// Record access to the user file: positioned reads of whole records by
// number, the one-byte level write, the end test, and the close.
//
// The file is shared with a live BBS whose nodes run under an emulator:
// they rewrite names and totals while the pass runs, lock the records they
// are updating, and guard each of their reads, writes and lock calls with
// a flock on the file. So a level is stored as a node would store it: under
// a short flock of its own, only when no node holds the record locked, and
// only when the record, read again there, still holds the bytes its level
// was decided on; then the level byte alone is written. A second run is
// kept out by an OFD lock on a byte no DOS program can address, which no
// node takes or waits for, and by read locks on the folder's bytes for the
// file's name, which stay with the path when the file is saved by a rename.
//
// UserFile is the seam the level rules and the driver work through; the
// real one is a file opened by OpenUserFile, tests use one in memory.
#ifndef QUEVIS_USERFILE_USER_FILE_H_
#define QUEVIS_USERFILE_USER_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "userfile/user_record.h"

namespace quevis {

// The byte the single-run lock covers: far past anything a DOS program can
// lock (its offsets are 32 bits), so no node ever meets it.
constexpr off_t kRunLockOffset = off_t{1} << 62;

// What WriteSecurityLevel found in the record just before its write.
struct LevelWrite {
  bool written = false;  // false: one of the three below
  uint8_t found = 0;     // the level byte read again before the write
  // The level is the one decided on but the rest of the record is not: the
  // record was given the bytes found, to be decided again.
  bool record_changed = false;
  // A node held the record locked each time it was tried.
  bool held_by_node = false;
};

// One level to store with WriteSecurityLevels, and what its write found.
struct LevelStore {
  int64_t record_number = 0;
  // The bytes the level was decided on; the bytes found when not written.
  UserRecord* record = nullptr;
  uint8_t new_level = 0;
  LevelWrite outcome;
};

// The bytes of one block of records: the pass reads a block at once and
// stores its levels together, under one guard. A quarter of a megabyte
// keeps a node's wait for that guard no longer than a 64 KiB block's was
// with its page faults taken under it, and the calls each block costs (the
// mapping, the guard, the lock test, the looks at the size, the journal's
// write) a quarter of what they were.
constexpr size_t kBlockBytes = 256 * 1024;
// Records a pass reads from one block, whose levels it stores together.
constexpr int64_t kRecordsPerBlock = kBlockBytes / kRecordSize;

// A level stored during the pass that the file no longer holds once it is
// synced: a node wrote the record back whole over it.
struct RevertedLevel {
  int64_t record_number = 0;
  uint8_t before = 0;  // the level the store replaced
  uint8_t stored = 0;
  UserRecord record;  // as the file holds it now
};

// How a level byte reaches the user file.
enum class StoreRoad {
  // A one-byte pwrite, on every file system.
  kWrite,
  // A store into a shared mapping of the block, where every writer shares
  // the file system's one page cache: a node's read sees it at once, as it
  // sees a write, and it costs a page fault a page instead of the write
  // path a byte.
  kSharedMapping,
};

// The road for a file system of type file_system_type (fstatfs's f_type):
// the shared mapping only on the few local file systems known to keep one
// page cache for every writer (ext2/3/4, XFS, btrfs, tmpfs). Anything else
// writes: FUSE, NFS, SMB and 9p clients may each cache the file, so a page
// mapped there could write back a whole page of stale bytes over another
// client's records; an overlay maps its upper file, and anything unknown
// is taken for the worst.
StoreRoad StoreRoadFor(int64_t file_system_type);

class UserFile {
 public:
  virtual ~UserFile() = default;
  // Fills record from record n (bytes n x 400 to n x 400 + 399); fewer than
  // 400 bytes there is I/O error 100. Failures throw RunTimeError.
  virtual void ReadUserRecord(int64_t n, UserRecord& record) = 0;
  // Writes new_level as record n's level byte (offset 107) and nothing else,
  // when the record, read again just before, still holds the bytes of
  // record, the ones new_level was decided on. Otherwise nothing is
  // written: a level byte that differs means another program changed the
  // level (left alone); other bytes that differ are handed back in record
  // (record_changed) to be decided again. A record a node holds locked is
  // tried again a few times over a few milliseconds, then left alone. A
  // record no longer whole in the file (it shrank) is a RunTimeError: the
  // size is looked at just before the store and just after, and a store
  // that a writer cut the file under, which made the file longer, is the
  // last one made and is said in that error.
  LevelWrite WriteSecurityLevel(int64_t n, UserRecord& record,
                                uint8_t new_level) {
    LevelStore store{n, &record, new_level, {}};
    WriteSecurityLevels(std::span<LevelStore>(&store, 1));
    return store.outcome;
  }
  // WriteSecurityLevel for several records at once, in ascending order and
  // within one block, looked at together under one guard: each outcome as
  // WriteSecurityLevel gives it. The run's backup is committed first
  // (CommitTheBackup).
  virtual void WriteSecurityLevels(std::span<LevelStore> stores) = 0;
  // Puts the backup OpenUserFile copied in place and on disk, if it is not
  // yet: its copy synced, renamed over the previous backup, the folder
  // synced. The first store and the close each do it first; a caller runs
  // it earlier where something of its own must come after it (the
  // journal's entry). A failed step is a BoxedError that leaves the
  // previous backup as it was. Nothing for a file opened without a backup.
  virtual void CommitTheBackup() {}
  // True when the position after the last read or write has reached or
  // passed the file's size.
  virtual bool UserFileAtEnd() = 0;
  // Commits the backup (CommitTheBackup), then syncs the changes to disk,
  // makes sure the path still names the file that was changed
  // (UserFileReplacedError if not) and closes it. The single-run lock stays
  // held until the UserFile is destroyed, so that a run's bulletins are in
  // place before another run or an undo starts.
  // Every level stored is read back after the sync; those the file no
  // longer holds are returned, in record order.
  virtual std::vector<RevertedLevel> CloseUserFile() = 0;
  // The file's size in bytes when it was opened.
  virtual int64_t SizeAtOpen() const = 0;
};

// The user file or its backup as an undo opens them: records read by number
// within the size found at the open.
class MeasuredUserFile : public UserFile {
 public:
  // When its bytes last changed, in seconds since 1970, as it was opened.
  virtual int64_t ModifiedAtOpen() const = 0;
};

// For an undo: the user file looked up, checked and locked as a run does it
// (the same boxes), opened for reading and writing, and no backup made.
// With dry_run its WriteSecurityLevel writes nothing, and the lock is a
// shared one: a run is still kept out while the listing is made, another
// dry run is not. The lock is held until the MeasuredUserFile is destroyed.
std::unique_ptr<MeasuredUserFile> OpenUserFileForUndo(
    const std::string& users_path, bool dry_run);

// The backup's path: the user file's with ".BAK" added.
std::string BackupPath(const std::string& users_path);

// The backup, BackupPath(users_path), looked up by the same link rule and
// opened for reading only; it must be a regular file. When it cannot be
// opened, nullptr, and *problem says why ("path: reason").
std::unique_ptr<MeasuredUserFile> OpenBackupForUndo(
    const std::string& users_path, std::string* problem);

// Opens the user file for a run: the path is resolved following only the
// runner's or root's links (else a box naming the link), and must name a
// regular file (else " USERS file not found! " when nothing is there, or a
// box with the open's code). The file is then locked against a second run
// (" USERS file held by another run! "), refused when it holds no whole
// user record (" USERS file holds no user record! "), and copied from the
// open descriptor to a new file that is to replace BackupPath(users_path)
// whole through a ReplacementFile, with the user file's permission bits
// and owner. The copy is put in place before the first store or at the
// close (CommitTheBackup); a UserFile destroyed before then leaves the
// previous backup and no copy. Every refusal comes before the backup, and
// a failed backup leaves the previous one as it was: all are BoxedErrors.
// The lock is held until the UserFile is destroyed. before_backup, when given,
// runs once the file is locked and checked, just before the backup, with the
// file's status as opened and the file itself, for the caller's own refusals:
// it may read records (a count made under the lock) but writes none, and what
// it throws leaves the previous backup as it was.
using BeforeBackup =
    std::function<void(const struct stat& opened, UserFile& user_file)>;
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path,
                                       const BeforeBackup& before_backup = {});

// For a preview: the same lookup and checks without the lock or the backup,
// read-only; WriteSecurityLevel writes nothing.
std::unique_ptr<UserFile> OpenUserFileForPreview(const std::string& users_path);

// What a run would meet with the user file, found by OpenUserFile's own
// steps taking nothing, in their order and words: a refused link, a user
// file missing, not a regular file, not writable, locked by another run
// (its lock on the file or on the folder's bytes for its name) or by
// another program, too short, or a partial record after the last whole one
// (the run ends with I/O error 100 there). One line each, naming the path;
// empty when a run would get past its user file.
std::vector<std::string> UserFileOwnProblems(const std::string& users_path);

// The same for the backup, by the backup's own refusals: a refused link, an
// old backup that could not be replaced, a folder the run may not write or
// read, and too little room where it goes for the copy.
std::vector<std::string> BackupProblems(const std::string& users_path);

}  // namespace quevis

#endif  // QUEVIS_USERFILE_USER_FILE_H_
