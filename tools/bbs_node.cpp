// One node of a multi-node BBS, sharing the user file as a node under
// dosemu2's drive emulation does, for the tests and for measuring: every
// read, write and record lock call is made under a blocking flock of the
// file (the emulator's guard), after an F_OFD_GETLK test of its bytes, as a
// DOS program's share rules ask.
//
//   bbs_node USERS_FILE MODE NODE NODES [SEED [PAUSE_MICROSECONDS]]
//
// The node works on the records n with n % NODES == NODE, so that nodes never
// update one another's records, and rewrites their names and totals:
//   lock   locks the record (an OFD write lock over its 400 bytes), reads
//          it, pauses, and writes it back whole, level byte as read, then
//          unlocks; a level byte that changed while it held the record is a
//          store that landed in a held record ("intrusions");
//   stale  reads the record without a lock, pauses, and writes it back whole
//          as a caller's logoff does; a level byte it puts back over a
//          changed one is logged as "reverted N FROM TO".
// After each update it reads back a record it wrote before, and once told
// to stop (SIGTERM or SIGINT) every one: a name or totals no longer the
// last it wrote there is an update someone else lost.
// Prints "ready" once running, and at the end
// "updates U lost L intrusions I reverted R longest_wait_us W".
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/posix_io.h"
#include "tools/user_file_builder.h"

namespace {

using quevis::kRecordSize;

volatile sig_atomic_t stop_asked = 0;

void AskToStop(int) { stop_asked = 1; }

int64_t NowMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The node's side of the emulator: the guard and the share tests.
class Drive {
 public:
  explicit Drive(int fd) : fd_(fd) {}

  // The guard around one call, and how long it was waited for.
  template <typename Call>
  auto Guarded(Call call) {
    const int64_t asked = NowMicroseconds();
    while (flock(fd_, LOCK_EX) != 0) {
    }
    longest_wait_ = std::max(longest_wait_, NowMicroseconds() - asked);
    auto result = call();
    flock(fd_, LOCK_UN);
    return result;
  }

  // Whether another holds a lock the access would break (a read meets only
  // write locks); the node tries again later when one does.
  bool Shared(short type, off_t at, off_t length) {
    return quevis::posix::OfdLockConflicts(fd_, type, at, length) == 0;
  }

  bool Read(uint8_t* bytes, off_t at) {
    return Guarded([&] {
      return Shared(F_RDLCK, at, kRecordSize) &&
             quevis::posix::PreadFully(fd_, bytes, kRecordSize, at) ==
                 static_cast<ssize_t>(kRecordSize);
    });
  }

  bool LockRecord(off_t at, short type) {
    return Guarded([&] {
      return quevis::posix::SetOfdLock(fd_, type, at, kRecordSize) == 0;
    });
  }

  int64_t longest_wait() const { return longest_wait_; }

 private:
  int fd_;
  int64_t longest_wait_ = 0;
};

// The bytes a node owns in a record: the name and the two totals.
struct Fields {
  uint8_t name[quevis::kUserNameSize];
  uint8_t totals[16];
  bool operator==(const Fields& other) const {
    return std::memcmp(this, &other, sizeof *this) == 0;
  }
};

Fields FieldsOf(const uint8_t* record) {
  Fields fields;
  std::memcpy(fields.name, record + quevis::kUserNameOffset,
              sizeof fields.name);
  std::memcpy(fields.totals, record + quevis::kDownloadTotalOffset,
              sizeof fields.totals);
  return fields;
}

void PutFields(uint8_t* record, const Fields& fields) {
  std::memcpy(record + quevis::kUserNameOffset, fields.name,
              sizeof fields.name);
  std::memcpy(record + quevis::kDownloadTotalOffset, fields.totals,
              sizeof fields.totals);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quevis;
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: bbs_node USERS_FILE lock|stale NODE NODES [SEED "
                 "[PAUSE_US]]\n");
    return 2;
  }
  const bool locks = std::strcmp(argv[2], "lock") == 0;
  const int64_t node = std::atol(argv[3]);
  const int64_t nodes = std::max(1L, std::atol(argv[4]));
  const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5]))
                                 : static_cast<unsigned>(node + 1);
  const long pause_us = argc > 6 ? std::atol(argv[6]) : 2000;
  struct sigaction action = {};
  action.sa_handler = AskToStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  FileDescriptor file(posix::Open(argv[1], O_RDWR));
  struct stat status;
  if (!file.valid() || posix::Fstat(file.get(), &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int64_t records = status.st_size / static_cast<off_t>(kRecordSize);
  const int64_t own = (records - 1 - node + nodes - 1) / nodes;
  if (records < 2 || own < 1) return 1;
  Drive drive(file.get());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> pick(0, own - 1);
  std::uniform_real_distribution<double> total(0, 5000);
  std::map<int64_t, Fields> last;
  std::vector<int64_t> written;
  long updates = 0, lost = 0, intrusions = 0, reverted = 0;
  std::string log;
  auto check = [&](int64_t n) {
    uint8_t now[kRecordSize];
    if (!drive.Read(now, static_cast<off_t>(n * kRecordSize))) return;
    if (!(FieldsOf(now) == last[n])) {
      ++lost;
      last[n] = FieldsOf(now);
    }
  };
  std::printf("ready\n");
  std::fflush(stdout);
  while (!stop_asked) {
    const int64_t n = 1 + node + pick(random) * nodes;
    if (n == 1 + node && nodes > 1 && n >= records) continue;
    const off_t at = static_cast<off_t>(n * kRecordSize);
    if (locks && !drive.LockRecord(at, F_WRLCK)) continue;
    uint8_t record[kRecordSize];
    if (!drive.Read(record, at)) {
      if (locks) drive.LockRecord(at, F_UNLCK);
      usleep(200);
      continue;
    }
    const uint8_t level_read = record[kSecurityLevelOffset];
    usleep(static_cast<useconds_t>(pause_us));
    const UserRecord built = BuildUserRecord(
        {"NODE " + std::to_string(node) + " " + std::to_string(updates), 0,
         total(random), total(random)},
        static_cast<uint32_t>(n));
    const Fields fields = FieldsOf(built.bytes.data());
    PutFields(record, fields);
    bool done = false;
    while (!done && !stop_asked) {
      done = drive.Guarded([&] {
        if (!drive.Shared(F_WRLCK, at, kRecordSize)) return false;
        uint8_t level_now = level_read;
        posix::PreadFully(file.get(), &level_now, 1,
                          at + static_cast<off_t>(kSecurityLevelOffset));
        if (level_now != level_read) {
          if (locks) {
            ++intrusions;
          } else {
            ++reverted;
            log += "reverted " + std::to_string(n) + " " +
                   std::to_string(level_now) + " " +
                   std::to_string(level_read) + "\n";
          }
        }
        return posix::PwriteFully(file.get(), record, kRecordSize, at);
      });
      if (!done) usleep(200);
    }
    if (locks) drive.LockRecord(at, F_UNLCK);
    if (!done) break;
    if (last.emplace(n, fields).second) written.push_back(n);
    last[n] = fields;
    ++updates;
    check(written[std::uniform_int_distribution<size_t>(
        0, written.size() - 1)(random)]);
  }
  for (const int64_t n : written) check(n);
  std::fputs(log.c_str(), stdout);
  std::printf(
      "updates %ld lost %ld intrusions %ld reverted %ld "
      "longest_wait_us %lld\n",
      updates, lost, intrusions, reverted,
      static_cast<long long>(drive.longest_wait()));
  return 0;
}
