// The level changes of a pass, held while the backup is on its way to the
// disk and written together once it is there: the pass reads, decides and
// lists while the backup's write-back runs, and no change can reach the
// disk before the backup has.
//
// Each change is the level byte alone (offset 107 of its record), written
// through a shared mapping of the user file: the byte is read again in the
// instant before it is replaced, and a byte another program changed since
// the pass read it is left alone.
#ifndef QUEVIS_USERFILE_LEVEL_WRITES_H_
#define QUEVIS_USERFILE_LEVEL_WRITES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quevis {

struct LevelWrite {
  int64_t record_number = 0;
  uint8_t old_level = 0;  // as the pass read it
  uint8_t new_level = 0;
};

// A change not made: another program had set the level to found.
struct LevelLeftAlone {
  LevelWrite write;
  uint8_t found = 0;
};

// Changes held in the order the pass made them, at most kMostHeld at once
// (8 bytes each, 4 MB at most), so that the memory held does not grow with
// the file.
class HeldLevelWrites {
 public:
  static constexpr size_t kMostHeld = 512 * 1024;

  bool empty() const { return held_.empty(); }
  bool full() const { return held_.size() >= kMostHeld; }
  size_t size() const { return held_.size(); }
  void Hold(const LevelWrite& write);
  // Writes every held change to the user file open as fd (read and write)
  // and lets them go. A record the file no longer holds (it was cut short)
  // ends the run as a run-time error naming the record and path; changes
  // before it stay written and nothing is written past the file's end.
  std::vector<LevelLeftAlone> WriteAll(int fd, const std::string& path);

 private:
  bool ManyStoresAhead(size_t first, off_t window_index) const;
  off_t FileSize(int fd, const std::string& path);
  // The first held change past the file's end (otherwise, when none is)
  // as a run-time error; the held changes are let go.
  [[noreturn]] void ThrowFirstPastTheEnd(int fd, const std::string& path,
                                         const LevelWrite& otherwise);
  // Record number and both levels in one word.
  std::vector<uint64_t> held_;
};

}  // namespace quevis

#endif  // QUEVIS_USERFILE_LEVEL_WRITES_H_
