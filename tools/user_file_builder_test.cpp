/*
 * Tests the builder by reading its records back through the accessors of userfile/user_record.h,
 * so encoder and decoder have to agree. Generated users are compared as whole file images, then
 * counted by level and by the thresholds of the demo configuration. The last test writes a folder
 * to disk and compares both files byte for byte.
 */
#include "tools/user_file_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "adjust/level_rules.h"
#include "tests/test_support.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

TEST(UserFileBuilderTest, BuildsRecordsFromTheRealLayout) {
  const UserRecord record = BuildUserRecord({"Static Sam", 29, 1234, 56}, 17);
  // The 10 characters of the name are followed by 15 spaces, because the field keeps its full 25
  // bytes.
  EXPECT_EQ(UserName(record), std::string_view("Static Sam               "));
  EXPECT_EQ(SecurityLevel(record), 29);
  EXPECT_EQ(DownloadTotal(record), 1234);
  EXPECT_EQ(UploadTotal(record), 56);
  // Unused bytes carry the filler, which depends on the record.
  EXPECT_EQ(record.bytes[300], FillerByte(300, 17));
  EXPECT_NE(FillerByte(300, 17), FillerByte(300, 18));
  EXPECT_NE(FillerByte(300, 17), FillerByte(301, 17));
  for (uint32_t salt = 0; salt < 1000; ++salt) {
    // Steps of 37 sample offsets across the whole record for each salt instead of testing every
    // byte.
    for (size_t offset = 0; offset < kRecordSize; offset += 37) {
      ASSERT_NE(FillerByte(offset, salt), 0);
    }
  }

  const std::vector<uint8_t> image =
      BuildUserFileImage({{"a", 1, 0, 0}, {"b", 2, 0, 0}});
  ASSERT_EQ(image.size(), 3 * kRecordSize);
  EXPECT_EQ(image[kSecurityLevelOffset], 255);  // record 0
  // Record 0 comes first, so the second user, "b", is record 2 and starts at 2 * kRecordSize.
  EXPECT_EQ(image[2 * kRecordSize + kSecurityLevelOffset], 2);
}

TEST(UserFileBuilderTest, DemoUsersAreRepeatableAndAroundTheWatchedLevels) {
  const std::vector<UserSpec> users = GenerateDemoUsers(3000, 7);
  ASSERT_EQ(users.size(), 3000u);
  EXPECT_EQ(BuildUserFileImage(users),
            BuildUserFileImage(GenerateDemoUsers(3000, 7)));
  EXPECT_NE(BuildUserFileImage(users),
            BuildUserFileImage(GenerateDemoUsers(3000, 8)));

  std::map<int, int> levels;
  int zero_downloads = 0;
  int demotable = 0;
  int returnable = 0;
  for (const UserSpec& user : users) {
    ++levels[user.level];
    EXPECT_LE(user.name.size(), kUserNameSize);
    const UserRecord record = BuildUserRecord(user, 1);
    // Exact equality on doubles works because whole numbers of this size fit in the 39 mantissa
    // bits that the encoding keeps.
    EXPECT_EQ(DownloadTotal(record), user.download);  // whole KB, exact
    EXPECT_EQ(UploadTotal(record), user.upload);
    if (user.download == 0) ++zero_downloads;
    const double ratio = ComputeUserRatio(record);
    // A download total of 0 counts as 1 KB, which is below 500, so such a user at level 19 counts
    // as returnable whatever the ratio.
    const double downloads = user.download == 0 ? 1 : user.download;
    if (user.level == 20 && downloads >= 500 && ratio >= 10) ++demotable;
    if (user.level == 19 && (downloads < 500 || ratio < 10)) ++returnable;
  }
  for (int level : {19, 20, 21, 29, 30, 31, 10, 50}) {
    // Indexing the map gives 0 for a level no user has, so a missing level fails here with its
    // number.
    EXPECT_GT(levels[level], 30) << "level " << level;
  }
  EXPECT_GT(zero_downloads, 50);
  EXPECT_GT(demotable, 30);
  EXPECT_GT(returnable, 30);
}

TEST(UserFileBuilderTest, WritesADemoFolder) {
  test::TempFolder temporary("quevis-demo");
  const std::string& folder = temporary.path();
  WriteDemoFolder(folder, 250, 3);
  EXPECT_EQ(ReadWholeFile(folder + "/USERS"),
            BuildUserFileImage(GenerateDemoUsers(250, 3)));
  const std::vector<uint8_t> config = ReadWholeFile(folder + "/QUEVIS.CFG");
  EXPECT_EQ(std::string(config.begin(), config.end()),
            "USERS\r\nBLT3\r\n500\r\n10\r\n20 30\r\n");
}

}  // namespace
}  // namespace quevis
