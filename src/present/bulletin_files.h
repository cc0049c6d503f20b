// Where a bulletin's bytes go, and how they take the old bulletin's place:
// the file policy behind Bulletins (present/bulletins.h), apart from the
// layout.
//
// A bulletin is reached by a path whose symbolic links are followed only
// when they belong to the runner or root; the one there must be a regular
// file with a write permission bit set, writable by the runner, and one the
// rule of the run's files allows (files/run_files.h). Its new bytes go to a
// new file beside it, which takes the bulletin's owner, or the user file's
// when there is no bulletin yet, put in its place after the pass; where the
// runner may write the
// bulletin but not make files in its folder, they wait in an unnamed
// scratch file and the bulletin is rewritten in place (not when it has a
// second hard link). For standard output they wait in a scratch file too.
#ifndef QUEVIS_PRESENT_BULLETIN_FILES_H_
#define QUEVIS_PRESENT_BULLETIN_FILES_H_

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/posix_io.h"
#include "files/replacement_file.h"
#include "files/run_files.h"
#include "files/safe_path.h"
#include "present/bulletins.h"

namespace quevis {

// One bulletin from before the pass to after it: where it goes, its new
// bytes on their way, and the step that puts them in place. Failures throw
// RunTimeError at "WriteBulletins NAME".
class BulletinFile {
 public:
  // names.path(role), one of the two bulletins; an empty path is standard
  // output.
  BulletinFile(const RunFileNames& names, RunFile role);
  ~BulletinFile();

  bool is_standard_output() const { return path_.empty(); }

  // Looks the bulletin up, checks it as the run will write it and makes
  // the file its bytes go to; a refusal throws.
  void Open(const RunFileNames& names);
  // The same look without making anything: what would refuse it.
  PathRefusal Check(const RunFileNames& names);

  // Buffered; written out a block at a time.
  void Write(std::string_view bytes);
  // What a killed run left of this bulletin's new files, but for this
  // run's own; under the user file's lock.
  void RemoveLeftNewFiles();

  // After the pass, for standard output: the bytes in whole lines.
  void SendTo(const StandardOutputWriter& standard_output);

  // After the pass, for files: each new file put in its bulletin's place,
  // all together (CommitTogether), and each bulletin that cannot be
  // replaced rewritten in place. Files for standard output are left out.
  static void CommitAll(const std::vector<BulletinFile*>& files);

 private:
  PathRefusal Prepare(const RunFileNames& names, bool make);
  PathRefusal OpenExisting();
  bool MayRewriteInPlace(int errno_value) const;
  PathRefusal InPlaceRefusal() const;
  PathRefusal FolderRefusal(int errno_value) const;
  PathRefusal CheckFolder() const;
  PathRefusal MakeNewFile();
  PathRefusal MakeScratch();
  int OutputFd() const;
  std::string OutputName() const;
  void WriteOut();
  template <typename TakeLines>
  void ReadScratch(TakeLines take_lines);
  void RewriteInPlace();

  RunFile role_;
  std::string path_;
  std::string location_;
  PathInFolder target_;      // the folder opened once, and the name in it
  FileDescriptor existing_;  // the bulletin there now, open for writing
  struct stat existing_status_ = {};
  std::optional<struct stat> owner_;  // a new bulletin's owner and group
  std::unique_ptr<ReplacementFile> replacement_;  // refers to target_
  FileDescriptor scratch_;
  std::string buffer_;
  off_t written_ = 0;  // bytes written out to the new file
  off_t started_ = 0;  // of them, those whose write-back was started
};

}  // namespace quevis

#endif  // QUEVIS_PRESENT_BULLETIN_FILES_H_
