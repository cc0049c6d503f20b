/*
 * Applies a batch of one-byte level changes to the user file through a mapped window. Hold packs
 * each change into a word; WriteAll unpacks them in the order held, turns record numbers into byte
 * offsets and stores each level only where the old one is still found. Mismatches are collected
 * and returned, while a shortened file ends in a run-time error. The held list is emptied on
 * success and before the errors thrown here.
 */
#include "userfile/level_writes.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "console/errors.h"
#include "console/posix_io.h"
#include "console/shared_mapping.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

constexpr int kWriteError = 101;

// The levels take the low 16 bits and the record number the rest, so it must be non-negative and
// below 2^48 to come back unchanged. Record 3 going from 20 to 19 packs as 3 * 65536 + 20 * 256 +
// 19 = 201747.
uint64_t Pack(const LevelWrite& write) {
  return (static_cast<uint64_t>(write.record_number) << 16) |
         (uint64_t{write.old_level} << 8) | write.new_level;
}

LevelWrite Unpack(uint64_t word) {
  return LevelWrite{static_cast<int64_t>(word >> 16),
                    static_cast<uint8_t>(word >> 8),
                    static_cast<uint8_t>(word)};
}

std::string Location(const LevelWrite& write) {
  return "WriteUserRecord " + std::to_string(write.record_number);
}

[[noreturn]] void ThrowCutShort(const LevelWrite& write,
                                const std::string& path) {
  throw RunTimeError(kWriteError, Location(write),
                     ShownPath(path) +
                         ": the file was cut short during the run; record " +
                         std::to_string(write.record_number) +
                         " is no longer in it");
}

off_t LevelOffset(const LevelWrite& write) {
  return static_cast<off_t>(write.record_number) *
             static_cast<off_t>(kRecordSize) +
         static_cast<off_t>(kSecurityLevelOffset);
}

}  // namespace

void HeldLevelWrites::Hold(const LevelWrite& write) {
  // The full capacity is reserved once, and clear() keeps it for later batches. Nothing here
  // enforces kMostHeld, so callers must test full() before holding more.
  if (held_.capacity() == 0) held_.reserve(kMostHeld);
  held_.push_back(Pack(write));
}

std::vector<LevelLeftAlone> HeldLevelWrites::WriteAll(
    int fd, const std::string& path) {
  std::vector<LevelLeftAlone> left_alone;
  if (held_.empty()) return left_alone;
  off_t furthest = 0;
  {
    SharedFileWindow window(fd);
    // No offset gives window -1, so the first change also gets the density test.
    off_t window_index = -1;
    for (size_t i = 0; i < held_.size(); ++i) {
      const LevelWrite write = Unpack(held_[i]);
      const off_t offset = LevelOffset(write);
      furthest = std::max(furthest, offset);
      if (offset / SharedFileWindow::kWindowBytes != window_index) {
        window_index = offset / SharedFileWindow::kWindowBytes;
        if (ManyStoresAhead(i, window_index)) {
          window.PrepareForManyStores(offset);
        }
      }
      uint8_t found = 0;
      switch (window.CompareAndStore(offset, write.old_level, write.new_level,
                                     &found)) {
        case StoreOutcome::kStored:
          break;
        case StoreOutcome::kLeftAlone:
          // A mismatch does not stop the batch: a change from 20 to 19 that meets 55 is reported
          // with found 55.
          left_alone.push_back(LevelLeftAlone{write, found});
          break;
        case StoreOutcome::kPastTheEnd:
          ThrowFirstPastTheEnd(fd, path, write);
        case StoreOutcome::kMappingFailed:
          held_.clear();
          ThrowIoError(errno, IoDirection::kWrite, Location(write), path);
      }
    }
  }
  // The last page of a file cut short keeps no byte past the new end: a
  // store there reached no file, and a byte read there was not the file's.
  if (FileSize(fd, path) <= furthest) {
    // The size is read again inside the call; if the file has grown back by then, the last held
    // change is the one named.
    ThrowFirstPastTheEnd(fd, path, Unpack(held_.back()));
  }
  held_.clear();
  return left_alone;
}

// Whether the changes from held_[first] on that fall in the window touch
// about half its pages or more.
bool HeldLevelWrites::ManyStoresAhead(size_t first, off_t window_index) const {
  constexpr size_t kMany = SharedFileWindow::kWindowBytes /
                           SharedFileWindow::kPageBytes / 2;
  size_t count = 0;
  // Only the consecutive run of changes in this window counts, and the scan stops once the
  // threshold is reached.
  for (size_t i = first; i < held_.size() && count < kMany; ++i) {
    if (LevelOffset(Unpack(held_[i])) / SharedFileWindow::kWindowBytes !=
        window_index) {
      break;
    }
    ++count;
  }
  return count >= kMany;
}

off_t HeldLevelWrites::FileSize(int fd, const std::string& path) {
  struct stat status;
  if (posix::Fstat(fd, &status) != 0) {
    held_.clear();
    ThrowIoError(errno, IoDirection::kWrite, "WriteUserRecord", path);
  }
  return status.st_size;
}

void HeldLevelWrites::ThrowFirstPastTheEnd(int fd, const std::string& path,
                                           const LevelWrite& otherwise) {
  const off_t size = FileSize(fd, path);
  LevelWrite first = otherwise;
  // First means first held, not lowest numbered: if 39 was held before 20 and both are lost, 39 is
  // named.
  for (uint64_t word : held_) {
    if (LevelOffset(Unpack(word)) >= size) {
      first = Unpack(word);
      break;
    }
  }
  held_.clear();
  ThrowCutShort(first, path);
}

}  // namespace quevis
