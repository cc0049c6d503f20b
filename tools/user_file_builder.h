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

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {

struct UserSpec {
  std::string name;  // code-page-437 bytes; cut or space-padded to 25
  uint8_t level = 0;
  double download = 0;  // KB
  double upload = 0;    // KB
};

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

// A user file that reads nothing and keeps no write, for exercising the
// level rules on their own.
class DiscardingUserFile : public UserFile {
 public:
  void ReadUserRecord(int64_t, UserRecord&) override {}
  LevelWrite WriteSecurityLevel(int64_t, uint8_t level_read,
                                uint8_t) override {
    return LevelWrite{true, level_read};
  }
  bool UserFileAtEnd() override { return true; }
  void CloseUserFile() override {}
};

// Whole-file helpers for tests and tools; failures throw RunTimeError.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes,
                    mode_t mode = 0644);
std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace quevis

#endif  // QUEVIS_TOOLS_USER_FILE_BUILDER_H_
