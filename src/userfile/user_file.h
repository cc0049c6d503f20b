// Record access to the user file: positioned reads and writes of whole
// records by number, the end test, and the close.
//
// UserFile is the seam the level rules and the driver work through; the
// real one is a file opened by OpenUserFile, tests use one in memory.
#ifndef QUEVIS_USERFILE_USER_FILE_H_
#define QUEVIS_USERFILE_USER_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "userfile/user_record.h"

namespace quevis {

class UserFile {
 public:
  virtual ~UserFile() = default;
  // Fills record from record n (bytes n x 400 to n x 400 + 399); fewer than
  // 400 bytes there is I/O error 100. Failures throw RunTimeError.
  virtual void ReadUserRecord(int64_t n, UserRecord& record) = 0;
  virtual void WriteUserRecord(int64_t n, const UserRecord& record) = 0;
  // True when the position after the last read or write has reached or
  // passed the file's size.
  virtual bool UserFileAtEnd() = 0;
  virtual void CloseUserFile() = 0;
};

// The user file or its backup as an undo works on them: records read by
// number within the size found at the open, and the user file's levels
// written one byte each.
class LevelFile : public UserFile {
 public:
  // The file's size in bytes when it was opened.
  virtual int64_t SizeAtOpen() const = 0;
  // Reads record n's level byte again just before writing: when it is still
  // expected, writes level as that one byte and returns true; when another
  // program has changed it since, writes nothing and returns false. A record
  // past the file's end now (the file shrank) is a RunTimeError.
  virtual bool WriteSecurityLevel(int64_t n, uint8_t expected,
                                  uint8_t level) = 0;
  // Puts what was written on disk; failures throw RunTimeError.
  virtual void SyncUserFile() = 0;
};

// For an undo: the user file found with the same link and regular-file
// rules as a run (a missing one is " USERS file not found! ", a refused one
// its box), opened for reading and writing (for reading only when dry_run),
// and locked as a run locks it. No backup is made. A dry run's
// WriteSecurityLevel writes nothing and returns true.
std::unique_ptr<LevelFile> OpenUserFileForUndo(const std::string& users_path,
                                               bool dry_run);

// The backup, users_path + ".BAK", opened for reading with the same rules.
// When it cannot be, nullptr and *problem says why ("path: reason").
std::unique_ptr<LevelFile> OpenBackupForUndo(const std::string& users_path,
                                             std::string* problem);

// Tests that users_path exists (else BoxedError " USERS file not found! "),
// makes the backup users_path + ".BAK" (complete and on disk, or a
// BoxedError with the failing step's I/O code and the previous backup left
// as it was), then opens the file for reading and writing (BoxedError with
// the open's code on failure).
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path);

// For a preview: the existence test and a read-only open, no backup; the
// file's WriteUserRecord keeps nothing and writes nothing.
std::unique_ptr<UserFile> OpenUserFileForPreview(const std::string& users_path);

// The backup alone: copies users_path to a temporary file beside the
// backup, syncs it and renames it over users_path + ".BAK".
void MakeBackup(const std::string& users_path);

}  // namespace quevis

#endif  // QUEVIS_USERFILE_USER_FILE_H_
