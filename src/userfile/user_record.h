// One 400-byte record of the user file and the four fields quevis uses.
//
// The record is kept as its raw bytes, so every byte quevis does not use is
// written back exactly as read; the fields are decoded from and encoded into
// those bytes one at a time, never by casting the buffer to a struct.
#ifndef QUEVIS_USERFILE_USER_RECORD_H_
#define QUEVIS_USERFILE_USER_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "userfile/transfer_total.h"

namespace quevis {

constexpr size_t kRecordSize = 400;
constexpr size_t kUserNameOffset = 0;
constexpr size_t kUserNameSize = 25;
constexpr size_t kSecurityLevelOffset = 107;
constexpr size_t kDownloadTotalOffset = 208;
constexpr size_t kUploadTotalOffset = 216;

struct UserRecord {
  std::array<uint8_t, kRecordSize> bytes{};
};

// The 25 bytes of the name exactly as stored.
std::string_view UserName(const UserRecord& record);
// The name without its trailing blanks: the name as every line about the
// record, and the journal, give it.
std::string_view ShownName(const UserRecord& record);
uint8_t SecurityLevel(const UserRecord& record);
void SetSecurityLevel(UserRecord& record, uint8_t level);
TransferTotal DownloadTotal(const UserRecord& record);
TransferTotal UploadTotal(const UserRecord& record);

}  // namespace quevis

#endif  // QUEVIS_USERFILE_USER_RECORD_H_
