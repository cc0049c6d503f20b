// Text a run says only at its end, kept out of memory until then: a dry
// run's listed users, said after all its moves, go to an unnamed temporary
// file a piece at a time, so what they take in memory is a piece whatever
// their number. The file has no name ($TMPDIR, or /tmp, opened with
// O_TMPFILE and mode 0600), so nothing else can open it and it goes when
// the run does. Where none can be had (no such folder, a file system
// without unnamed files, a full disk) the rest of the text stays in
// memory, as it would without this.
#ifndef QUEVIS_FILES_SPILL_FILE_H_
#define QUEVIS_FILES_SPILL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/posix_io.h"

namespace quevis {

class SpillFile {
 public:
  // How much is held in memory before it goes to the file.
  static constexpr size_t kPiece = 64 * 1024;

  // One record, read back whole and in the order appended.
  void Append(std::string_view record);
  // Every record appended, in order, handed to each; then none is kept. A
  // failed read of the file is a RunTimeError.
  void ReadBack(const std::function<void(std::string_view)>& each);
  bool empty() const { return records_ == 0; }
  // The bytes held in memory now.
  size_t held_bytes() const { return pending_.size(); }

 private:
  // pending_ to the file; false, with nothing lost, when it cannot go.
  bool WritePending();
  FileDescriptor file_;
  bool in_memory_ = false;  // no file could be had, or written
  std::string pending_;     // records not yet in the file, framed
  size_t written_ = 0;      // bytes in the file
  int64_t records_ = 0;
};

}  // namespace quevis

#endif  // QUEVIS_FILES_SPILL_FILE_H_
