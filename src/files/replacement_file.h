// The one way quevis replaces a file whole: the backup and both bulletins.
//
// The new bytes go to a new file in the target's folder (the descriptor
// ResolvePath opened), which is synced and then put in the target's place
// by a rename relative to that folder, and the folder is synced. The old
// file stays whole until the rename; a failure at any step leaves it as it
// was and removes the new one. Where the file system allows, the new file
// has no name until it is complete (O_TMPFILE), so a run killed part way
// leaves nothing behind; elsewhere it is "NAME.tmp-XXXXXX", created
// exclusively and removed on every failure. The temporary name always fits
// the folder's file system: for a name too long to take ".tmp-XXXXXX", NAME
// is its start and a digest of the whole (TemporaryNameStem), which
// RemoveLeftNewFiles finds again.
//
// The replacement goes in phases (the new bytes started on their way, the
// new file synced, its name given, the folder synced) so that files
// replaced together share the waits: CommitTogether starts every file's
// bytes before it waits for the first, and syncs a folder they share once.
#ifndef QUEVIS_FILES_REPLACEMENT_FILE_H_
#define QUEVIS_FILES_REPLACEMENT_FILE_H_

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "files/posix_io.h"
#include "files/safe_path.h"

namespace quevis {

// A failed step: errno and the path to blame (the new file, the target or
// the folder). errno_value 0 is success.
struct ReplaceFailure {
  int errno_value = 0;
  std::string path;

  explicit operator bool() const { return errno_value != 0; }
};

class ReplacementFile {
 public:
  // target must outlive this object. like is the file being replaced: the
  // new file gets its permission bits, and its owner and group where this
  // process may give them. Without it the new file has mode 0666 less the
  // umask, and owner's owner and group where given (and this process may
  // give them).
  ReplacementFile(const PathInFolder& target, const struct stat* like,
                  const struct stat* owner = nullptr);
  ~ReplacementFile();  // removes a new file that was not put in place
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the new file; then fd() is where its bytes go.
  ReplaceFailure Create();
  int fd() const { return file_.get(); }
  // The new file as messages name it.
  const std::string& shown_path() const { return shown_path_; }
  // The new file's name in the folder while it has one (no unnamed files
  // there), else empty.
  const std::string& temporary_name() const { return temporary_name_; }

  // The phases of Commit, in this order. StartWriteBack asks the disk to
  // start writing the new bytes and does not wait. SyncData syncs the new
  // file. PutInPlace gives it the target's name and closes it; after a
  // failure before then the target is as it was. The file it replaces is
  // held open without a name until this object goes, so the file system
  // frees its blocks then rather than inside the rename (a run killed
  // meanwhile leaves nothing behind either). SyncFolder syncs the folder,
  // so that the name is on disk.
  void StartWriteBack();
  ReplaceFailure SyncData();
  ReplaceFailure PutInPlace();
  ReplaceFailure SyncFolder();

  // Whether other's target is in this one's folder, so that one folder sync
  // serves both.
  bool SharesFolderWith(const ReplacementFile& other) const;

  // All four phases.
  ReplaceFailure Commit();

  // Whether the new file was made without a name.
  bool unnamed() const { return unnamed_; }

 private:
  ReplaceFailure Failed(int errno_value, const std::string& path);
  ReplaceFailure CreateNamed();
  ReplaceFailure LinkUnnamed();
  void HoldTheFileReplaced();

  const PathInFolder& target_;
  const struct stat* like_;
  const struct stat* owner_;
  FileDescriptor file_;
  bool unnamed_ = false;
  std::string temporary_name_;  // a named file in the folder, until renamed
  FileDescriptor replaced_;     // the file the rename took the name from
  std::string shown_path_;
};

// Commits files together, in the same order for each file as Commit and
// with no wait alone: every new file's bytes are started on their way,
// then each file is synced, then each is put in place, then each folder is
// synced once however many of the files it holds. A failure stops at its
// step (the folders of the files already put in place are still synced)
// and *failed, when given, is the index of the file to blame.
ReplaceFailure CommitTogether(const std::vector<ReplacementFile*>& files,
                              size_t* failed = nullptr);

// What a new file's name in a folder whose names are at most name_max bytes
// starts with, before ".tmp-XXXXXX": name itself where the whole fits, else
// as much of name's start as leaves room for "~" and eight hex digits of a
// digest of all of name, so that two long names that start alike still get
// stems of their own.
std::string TemporaryNameStem(std::string_view name, size_t name_max);

// Removes what a run killed part way may have left of target's new files:
// regular files named "STEM.tmp-" (TemporaryNameStem) and six letters or
// digits, but for keep
// (this run's own). Call it only while holding what keeps a second run out
// (the user file's lock), so that no run's file in use is taken away. The
// folder is read as it goes: memory does not grow with it.
void RemoveLeftNewFiles(const PathInFolder& target, std::string_view keep = {});

// Replaces target with bytes through a ReplacementFile.
ReplaceFailure ReplaceFileWith(const PathInFolder& target,
                               const struct stat* like, std::string_view bytes);

}  // namespace quevis

#endif  // QUEVIS_FILES_REPLACEMENT_FILE_H_
