#include "files/shared_mapping.h"

#include <errno.h>
#include <setjmp.h>
#include <sys/mman.h>

namespace quevis {
namespace {

// Where SIGBUS goes back to while a store is under way; null otherwise, and
// then the signal is the kernel's to deliver as it would have. Volatile, so
// that setting it before the store and clearing it after are both kept.
sigjmp_buf* volatile store_under_way = nullptr;

void OnBusError(int signal_number) {
  if (store_under_way != nullptr) siglongjmp(*store_under_way, 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The compare and store alone, so that the jump out of the signal handler
// crosses no frame that owns anything. Returns the byte found, or -1 when
// the page is gone.
int GuardedCompareAndStore(volatile uint8_t* at, uint8_t expected,
                           uint8_t value) {
  sigjmp_buf jump;
  // The signal mask is not saved: SA_NODEFER leaves SIGBUS unblocked on
  // the way out of the handler.
  if (sigsetjmp(jump, 0) != 0) {
    store_under_way = nullptr;
    return -1;
  }
  store_under_way = &jump;
  // One locked instruction: a program writing the byte at the same instant
  // either comes first (and its byte is found) or after (and replaces
  // ours), never between the compare and the store.
  uint8_t found = expected;
  __atomic_compare_exchange_n(at, &found, value, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  store_under_way = nullptr;
  return found;
}

}  // namespace

SharedFileWindow::SharedFileWindow(int fd) : fd_(fd) {
  struct sigaction on_bus_error {};
  on_bus_error.sa_handler = OnBusError;
  sigemptyset(&on_bus_error.sa_mask);
  on_bus_error.sa_flags = SA_NODEFER;
  sigaction(SIGBUS, &on_bus_error, &previous_bus_action_);
}

SharedFileWindow::~SharedFileWindow() {
  Unmap();
  sigaction(SIGBUS, &previous_bus_action_, nullptr);
}

void SharedFileWindow::Unmap() {
  if (window_ != nullptr) munmap(window_, kWindowBytes);
  window_ = nullptr;
}

bool SharedFileWindow::MapWindowFor(off_t offset) {
  if (window_ != nullptr && offset >= window_start_ &&
      offset < window_start_ + kWindowBytes) {
    return true;
  }
  Unmap();
  // A window may reach past the end of the file; only its pages past the
  // end are out of bounds, and those raise SIGBUS when touched.
  const off_t start = offset - offset % kWindowBytes;
  void* window = mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                      fd_, start);
  if (window == MAP_FAILED) return false;
  window_ = static_cast<uint8_t*>(window);
  window_start_ = start;
  return true;
}

void SharedFileWindow::PrepareForManyStores(off_t offset) {
#ifdef MADV_POPULATE_WRITE
  if (offset >= 0 && MapWindowFor(offset)) {
    (void)madvise(window_, kWindowBytes, MADV_POPULATE_WRITE);
  }
#else
  (void)offset;
#endif
}

StoreOutcome SharedFileWindow::CompareAndStore(off_t offset, uint8_t expected,
                                               uint8_t value, uint8_t* found) {
  if (offset < 0) {
    errno = EINVAL;
    return StoreOutcome::kMappingFailed;
  }
  if (!MapWindowFor(offset)) return StoreOutcome::kMappingFailed;
  const int byte = GuardedCompareAndStore(window_ + (offset - window_start_),
                                          expected, value);
  if (byte < 0) return StoreOutcome::kPastTheEnd;
  *found = static_cast<uint8_t>(byte);
  return byte == expected ? StoreOutcome::kStored : StoreOutcome::kLeftAlone;
}

}  // namespace quevis
