// Another node of a live BBS, for the tests and the soak: rewrites the
// names and transfer totals of random user records while quevis runs, and
// never the level byte. After each update it reads back one record it wrote
// before, at random, and once told to stop (SIGTERM or SIGINT) every one:
// a record whose name or totals are no longer the last it wrote there is an
// update someone else lost (counted once, then taken as the record's
// state).
//
//   concurrent_writer USERS_FILE [SEED [PAUSE_MICROSECONDS]]
//
// A pause between updates, as a real node's pace, keeps most records from
// being written again after a run, so that an update a run undid stays
// undone and is counted.
// Prints "ready" once running, and at the end "updates U records R lost L".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

volatile sig_atomic_t stop_asked = 0;

void AskToStop(int) { stop_asked = 1; }

// The bytes this program owns in a record: the name and the two totals.
struct Fields {
  uint8_t name[quevis::kUserNameSize];
  uint8_t totals[16];
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quevis;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: concurrent_writer USERS_FILE [SEED [PAUSE_US]]\n");
    return 2;
  }
  const unsigned seed =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const long pause_us = argc > 3 ? std::atol(argv[3]) : 0;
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
  if (records < 2) return 1;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> pick(1, records - 1);
  std::uniform_real_distribution<double> total(0, 5000);
  std::map<int64_t, Fields> last;
  std::vector<int64_t> written;  // the keys of last, for a random pick
  long updates = 0;
  long lost = 0;
  // Whether record n still holds what was last written there; a record
  // that does not is counted and taken as it is now.
  auto check = [&](int64_t n) {
    const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kRecordSize);
    Fields now;
    if (posix::PreadFully(file.get(), now.name, sizeof now.name,
                          at + static_cast<off_t>(kUserNameOffset)) !=
            static_cast<ssize_t>(sizeof now.name) ||
        posix::PreadFully(file.get(), now.totals, sizeof now.totals,
                          at + static_cast<off_t>(kDownloadTotalOffset)) !=
            static_cast<ssize_t>(sizeof now.totals)) {
      ++lost;
      return;
    }
    if (std::memcmp(&now, &last[n], sizeof now) != 0) {
      ++lost;
      last[n] = now;
    }
  };
  std::printf("ready\n");
  std::fflush(stdout);
  while (!stop_asked) {
    const int64_t n = pick(random);
    const UserRecord built = BuildUserRecord(
        {"WRITER " + std::to_string(updates), 0, total(random), total(random)},
        static_cast<uint32_t>(n));
    Fields fields;
    std::memcpy(fields.name, built.bytes.data() + kUserNameOffset,
                sizeof fields.name);
    std::memcpy(fields.totals, built.bytes.data() + kDownloadTotalOffset,
                sizeof fields.totals);
    const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kRecordSize);
    if (!posix::PwriteFully(file.get(), fields.name, sizeof fields.name,
                            at + static_cast<off_t>(kUserNameOffset)) ||
        !posix::PwriteFully(file.get(), fields.totals, sizeof fields.totals,
                            at + static_cast<off_t>(kDownloadTotalOffset))) {
      std::perror("pwrite");
      return 1;
    }
    if (last.emplace(n, fields).second) written.push_back(n);
    last[n] = fields;
    ++updates;
    check(written[std::uniform_int_distribution<size_t>(
        0, written.size() - 1)(random)]);
    if (pause_us > 0) usleep(static_cast<useconds_t>(pause_us));
  }
  for (const int64_t n : written) check(n);
  std::printf("updates %ld records %zu lost %ld\n", updates, last.size(), lost);
  return 0;
}
