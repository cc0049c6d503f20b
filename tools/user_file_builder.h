// Building user files for the demo, the tests and the benchmarks.
//
// Records are built from the real layout (the field offsets of
// userfile/user_record.h and the transfer-total encoding), and every byte
// quevis does not use is filled with a pattern that differs from record to
// record, so a test can prove those bytes are carried through and that each
// record was read from its own place. The demo generator makes a
// deterministic, made-up user base around the watched levels 20 and 30.
#ifndef QUEVIS_TOOLS_USER_FILE_BUILDER_H_
#define QUEVIS_TOOLS_USER_FILE_BUILDER_H_

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "terminal/line_sink.h"
#include "text/errors.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {

struct UserSpec {
  std::string name;  // code-page-437 bytes; cut or space-padded to 25
  uint8_t level = 0;
  double download = 0;  // KB
  double upload = 0;    // KB
};

// The MBF bytes of value (its upper 39 mantissa bits, b0 and b1 zero); a
// value of 0, or one too small or large for the format, gives the nearest
// that fits (0, or the largest magnitude). DecodeTransferTotal reads them.
std::array<uint8_t, 8> EncodeTransferTotal(double value);

// The byte at offset of a built record's unused fields: never 0, and it
// changes with both the offset and the record's salt.
uint8_t FillerByte(size_t offset, uint32_t salt);

// A record with the user's four fields and filler everywhere else.
UserRecord BuildUserRecord(const UserSpec& user, uint32_t salt);

// Record 0: the system operator's record, which quevis never touches.
UserRecord BuildHeaderRecord();

// Record 0 followed by the users, record n built with salt n.
std::vector<uint8_t> BuildUserFileImage(const std::vector<UserSpec>& users);

// count made-up users, the same for the same seed.
std::vector<UserSpec> GenerateDemoUsers(size_t count, uint64_t seed);

// The QUEVIS.CFG that goes with a demo user file named USERS in the same
// folder: bulletin BLT3, threshold 500, ratio 10, levels 20 and 30.
std::string DemoConfigurationText();

// Writes folder/USERS (count generated users after record 0) and
// folder/QUEVIS.CFG. Failures throw RunTimeError.
void WriteDemoFolder(const std::string& folder, size_t count, uint64_t seed);

// The one user file in memory, for the tests, the benchmarks and the fuzz
// targets. Reads come from image (I/O error 100 where fewer than 400 bytes
// are left, as in the real file); a level write changes the level byte of
// a record that is there and is logged in order; with fail_writes every
// write fails with I/O error 101. With level_set_by_another set, another
// program is taken to have set every record's level byte to that value
// just before the write, which then leaves the record alone; with
// held_by_node every record is held locked by a node. A record whose bytes
// in image are no longer those the level was decided on is handed back.
class MemoryUserFile : public UserFile {
 public:
  MemoryUserFile() = default;
  explicit MemoryUserFile(std::vector<uint8_t> bytes)
      : image(std::move(bytes)) {}

  void ReadUserRecord(int64_t n, UserRecord& record) override {
    const size_t offset = static_cast<size_t>(n) * kRecordSize;
    position_ = offset + kRecordSize;
    if (n < 0 || offset + kRecordSize > image.size()) {
      throw RunTimeError(100, "ReadUserRecord " + std::to_string(n));
    }
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset),
                kRecordSize, record.bytes.begin());
  }
  void WriteSecurityLevels(std::span<LevelStore> stores) override {
    for (LevelStore& store : stores) {
      store.outcome =
          WriteOne(store.record_number, *store.record, store.new_level);
    }
  }
  LevelWrite WriteOne(int64_t n, UserRecord& decided_on, uint8_t new_level) {
    const size_t offset = static_cast<size_t>(n) * kRecordSize;
    if (fail_writes || n < 0 || offset + kRecordSize > image.size()) {
      throw RunTimeError(101, "WriteUserRecord " + std::to_string(n));
    }
    uint8_t& level = image[offset + kSecurityLevelOffset];
    if (level_set_by_another >= 0) {
      level = static_cast<uint8_t>(level_set_by_another);
    }
    position_ = std::max(position_, offset + kRecordSize);
    if (held_by_node) return LevelWrite{false, level, false, true};
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(offset);
    if (!std::equal(at, at + kRecordSize, decided_on.bytes.begin())) {
      const bool same_level = level == SecurityLevel(decided_on);
      std::copy_n(at, kRecordSize, decided_on.bytes.begin());
      return LevelWrite{false, level, same_level, false};
    }
    const uint8_t level_read = level;
    level = new_level;
    numbers.push_back(n);
    UserRecord record;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset),
                kRecordSize, record.bytes.begin());
    written.push_back(record);
    return LevelWrite{true, level_read};
  }
  bool UserFileAtEnd() override { return position_ >= image.size(); }
  int64_t SizeAtOpen() const override {
    return static_cast<int64_t>(image.size());
  }
  std::vector<RevertedLevel> CloseUserFile() override {
    closed = true;
    return {};
  }

  std::vector<uint8_t> image;
  bool fail_writes = false;
  int level_set_by_another = -1;
  bool held_by_node = false;
  bool closed = false;
  std::vector<int64_t> numbers;     // the records written, in order
  std::vector<UserRecord> written;  // each record as its write left it

 private:
  size_t position_ = 0;
};

// Whole-file helpers for tests and tools; failures throw RunTimeError.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes,
                    mode_t mode = 0644);
std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace quevis

#endif  // QUEVIS_TOOLS_USER_FILE_BUILDER_H_
