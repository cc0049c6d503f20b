#include "userfile/user_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "tests/literal_user_file.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

TEST(UserRecordTest, ReadsTheFourFieldsAtTheirOffsets) {
  UserRecord record = BuildUserRecord({"J\x81rgen Falk", 20, 250, 20}, 7);
  EXPECT_EQ(UserName(record), std::string_view("J\x81rgen Falk              "));
  EXPECT_EQ(UserName(record).size(), kUserNameSize);
  EXPECT_EQ(SecurityLevel(record), 20);
  EXPECT_EQ(DownloadTotal(record), 250);
  EXPECT_EQ(UploadTotal(record), 20);

  // The same fields found by their offsets in raw bytes.
  record.bytes[kSecurityLevelOffset] = 31;
  record.bytes[kDownloadTotalOffset + 7] = 0x81;  // 1 x 2^0 ...
  record.bytes[kDownloadTotalOffset + 6] = 0x00;  // ... with no fraction
  for (size_t i = 2; i < 6; ++i) record.bytes[kDownloadTotalOffset + i] = 0;
  record.bytes[kUploadTotalOffset + 7] = 0;
  record.bytes[kUserNameOffset + 24] = 0xDB;
  EXPECT_EQ(SecurityLevel(record), 31);
  EXPECT_EQ(DownloadTotal(record), 1);
  EXPECT_EQ(UploadTotal(record), 0);
  EXPECT_EQ(UserName(record).back(), '\xDB');
}

// Only the blanks that pad the stored name go; blanks inside it, and
// other bytes at its end, stay.
TEST(UserRecordTest, ShownNameDropsOnlyTheTrailingBlanks) {
  const struct {
    std::string_view stored;
    std::string_view shown;
  } cases[] = {
      {"JOHN DOE", "JOHN DOE"},
      {" JOHN  DOE ", " JOHN  DOE"},
      {"                         ", ""},
      {"J\x81RGEN\xFF", "J\x81RGEN\xFF"},
      {"TAB\t", "TAB\t"},
  };
  for (const auto& c : cases) {
    UserRecord record;
    std::fill_n(record.bytes.begin() + kUserNameOffset, kUserNameSize, ' ');
    std::copy(c.stored.begin(), c.stored.end(),
              record.bytes.begin() + kUserNameOffset);
    EXPECT_EQ(ShownName(record), c.shown) << c.stored;
  }
}

// Records written out byte by byte: the layout is fixed by the bytes, not by
// the offset constants the code and the record builder share.
TEST(UserRecordTest, DecodesLiteralRecords) {
  const struct {
    std::string_view hex;
    std::string_view name;
    uint8_t level;
    double download, upload;
  } cases[] = {
      // Bytes 0 and 1 of both totals are 0xAA there: they are not used.
      {test::kSystemOperator, "SYSTEM OPERATOR          ", 255, 123456.75, 0.5},
      {test::kAlice, "ALICE                    ", 20, 250, 20},
      {test::kBob, "BOB                      ", 19, 1000, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::BytesFromHex(c.hex);
    ASSERT_EQ(bytes.size(), 400u);
    UserRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    EXPECT_EQ(UserName(record), c.name);
    EXPECT_EQ(SecurityLevel(record), c.level);
    EXPECT_EQ(DownloadTotal(record), c.download);
    EXPECT_EQ(UploadTotal(record), c.upload);

    SetSecurityLevel(record, 7);
    std::string expected = bytes;
    expected[107] = 7;
    EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), expected)
        << "only byte 107 holds the level";
  }
}

TEST(UserRecordTest, SettingTheLevelChangesOnlyItsByte) {
  const UserRecord before = BuildUserRecord({"Night Owl", 20, 900, 30}, 3);
  UserRecord after = before;
  SetSecurityLevel(after, 19);
  for (size_t i = 0; i < kRecordSize; ++i) {
    if (i == kSecurityLevelOffset) {
      EXPECT_EQ(after.bytes[i], 19);
    } else {
      EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace quevis
