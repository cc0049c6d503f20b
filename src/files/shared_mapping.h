// One-byte changes to a file through a shared mapping of it, a window at a
// time: a pass that changes thousands of records then makes a system call
// for each window rather than two for each change, and the byte compared
// is read from the file's own page in the instant before it is replaced.
//
// A file cut short under the mapping raises SIGBUS on a page it no longer
// has; the store catches that and reports it instead of dying, and a store
// never makes the file longer. A store into the last page of a file cut
// short, past its new end, reaches no file at all: the caller compares the
// file's size with the offsets it stored at once it is done.
#ifndef QUEVIS_FILES_SHARED_MAPPING_H_
#define QUEVIS_FILES_SHARED_MAPPING_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quevis {

enum class StoreOutcome {
  kStored,         // the byte was `expected` and is now `value`
  kLeftAlone,      // the byte was something else; nothing was stored
  kPastTheEnd,     // the file has no page there any longer
  kMappingFailed,  // errno says why
};

class SharedFileWindow {
 public:
  // fd must be open for reading and writing; it stays the caller's.
  explicit SharedFileWindow(int fd);
  ~SharedFileWindow();
  SharedFileWindow(const SharedFileWindow&) = delete;
  SharedFileWindow& operator=(const SharedFileWindow&) = delete;

  // Compares the byte at offset with expected and, when equal, stores
  // value there; *found is the byte that was there (for kStored and
  // kLeftAlone). Windows move forward and back as offsets ask.
  StoreOutcome CompareAndStore(off_t offset, uint8_t expected, uint8_t value,
                               uint8_t* found);

  // The window that holds offset, mapped and made writable page by page in
  // one call, for a run of stores that touch most of its pages: one fault
  // for each page costs more than the call. It makes every page of the
  // window dirty, so the kernel writes them all back; their bytes are
  // unchanged. Best effort: the stores that follow work either way.
  void PrepareForManyStores(off_t offset);

  static constexpr off_t kWindowBytes = 1 << 20;
  static constexpr off_t kPageBytes = 4096;

 private:
  bool MapWindowFor(off_t offset);
  void Unmap();

  int fd_;
  uint8_t* window_ = nullptr;
  off_t window_start_ = 0;
  struct sigaction previous_bus_action_ {};
};

}  // namespace quevis

#endif  // QUEVIS_FILES_SHARED_MAPPING_H_
