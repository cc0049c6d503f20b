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
#include <vector>

#include "userfile/level_writes.h"
#include "userfile/user_record.h"

namespace quevis {

class UserFile {
 public:
  virtual ~UserFile() = default;
  // Fills record from record n (bytes n x 400 to n x 400 + 399); fewer than
  // 400 bytes there is I/O error 100. Failures throw RunTimeError.
  virtual void ReadUserRecord(int64_t n, UserRecord& record) = 0;
  // Changes record n's level to the record's: the level byte alone, written
  // once the backup is complete, and only if the file still holds the level
  // the record was read with.
  virtual void WriteUserRecord(int64_t n, const UserRecord& record) = 0;
  // At the end of the pass: every change written and the file synced. The
  // changes left alone because another program had changed the level are
  // returned.
  virtual std::vector<LevelLeftAlone> FinishWrites() { return {}; }
  // True when the position after the last read or write has reached or
  // passed the file's size.
  virtual bool UserFileAtEnd() = 0;
  virtual void CloseUserFile() = 0;
};

// Tests that users_path exists (else BoxedError " USERS file not found! "),
// opens the file for reading and writing (BoxedError with the open's code on
// failure), and starts the backup users_path + ".BAK": copied, and on its
// way to the disk while the pass reads. It is completed (on disk and in
// place, or a BoxedError with the failing step's I/O code and the previous
// backup left as it was) before the first change is written, and removed
// if the run ends before one is.
std::unique_ptr<UserFile> OpenUserFile(const std::string& users_path);

// For a preview: the existence test and a read-only open, no backup; the
// file's WriteUserRecord keeps nothing and writes nothing.
std::unique_ptr<UserFile> OpenUserFileForPreview(const std::string& users_path);

// The backup alone: copies users_path to a temporary file beside the
// backup, syncs it and renames it over users_path + ".BAK".
void MakeBackup(const std::string& users_path);

}  // namespace quevis

#endif  // QUEVIS_USERFILE_USER_FILE_H_
