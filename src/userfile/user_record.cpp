#include "userfile/user_record.h"

namespace quevis {
namespace {

TransferTotal TotalAt(const UserRecord& record, size_t offset) {
  // The span needs 8 bytes from offset on; the higher one ends at 216 + 8 = 224, within 400.
  return DecodeTransferTotal(
      std::span<const uint8_t, 8>(record.bytes.data() + offset, 8));
}

}  // namespace

std::string_view UserName(const UserRecord& record) {
  // The view borrows the record's bytes, so it must not outlive the record.
  return std::string_view(
      reinterpret_cast<const char*>(record.bytes.data() + kUserNameOffset),
      kUserNameSize);
}

std::string_view ShownName(const UserRecord& record) {
  std::string_view name = UserName(record);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

uint8_t SecurityLevel(const UserRecord& record) {
  return record.bytes[kSecurityLevelOffset];
}

void SetSecurityLevel(UserRecord& record, uint8_t level) {
  record.bytes[kSecurityLevelOffset] = level;
}

TransferTotal DownloadTotal(const UserRecord& record) {
  return TotalAt(record, kDownloadTotalOffset);
}

TransferTotal UploadTotal(const UserRecord& record) {
  return TotalAt(record, kUploadTotalOffset);
}

}  // namespace quevis
