#include "userfile/level_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/errors.h"
#include "console/posix_io.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

constexpr size_t kLevel = kRecordSize * 0 + kSecurityLevelOffset;

std::vector<UserSpec> Users(size_t count, uint8_t level) {
  std::vector<UserSpec> users;
  for (size_t i = 0; i < count; ++i) {
    users.push_back(UserSpec{"USER " + std::to_string(i), level, 1000, 10});
  }
  return users;
}

class HeldLevelWritesTest : public ::testing::Test {
 protected:
  FileDescriptor Open() {
    FileDescriptor file(posix::Open(path_, O_RDWR));
    EXPECT_TRUE(file.valid());
    return file;
  }
  test::TempFolder folder_{"quevis-levels"};
  std::string path_ = folder_ / "USERS";
};

// Over several mapping windows (6000 records are 2.4 MB): the level byte
// of each changed record and nothing else, and a level another program set
// after the pass read it stays.
TEST_F(HeldLevelWritesTest, WritesTheLevelBytesAndLeavesOthersChangesAlone) {
  std::vector<uint8_t> image = BuildUserFileImage(Users(6000, 20));
  image[2500 * kRecordSize + kLevel] = 55;  // set by another program
  WriteWholeFile(path_, image);
  const struct {
    int64_t record;
    uint8_t old_level, new_level;
    bool written;
  } cases[] = {
      {1, 20, 19, true},      {2, 20, 21, true},    {2621, 20, 19, true},
      {2500, 20, 19, false},  {5999, 20, 0, true},  {3, 21, 20, false},
      {6000, 20, 19, true},
  };
  HeldLevelWrites held;
  std::vector<uint8_t> expected = image;
  for (const auto& c : cases) {
    held.Hold(LevelWrite{c.record, c.old_level, c.new_level});
    if (c.written) expected[c.record * kRecordSize + kLevel] = c.new_level;
  }
  EXPECT_EQ(held.size(), std::size(cases));
  FileDescriptor file = Open();
  const std::vector<LevelLeftAlone> left_alone = held.WriteAll(file.get(), path_);
  EXPECT_TRUE(held.empty());
  ASSERT_EQ(left_alone.size(), 2u);
  EXPECT_EQ(left_alone[0].write.record_number, 2500);
  EXPECT_EQ(left_alone[0].found, 55);
  EXPECT_EQ(left_alone[1].write.record_number, 3);
  EXPECT_EQ(left_alone[1].found, 20);
  EXPECT_EQ(ReadWholeFile(path_), expected);
}

// A file cut short before its changes are written: those before the cut
// are made, the first past it ends the run, and the file keeps its new
// length, whether the cut leaves a whole page or part of one.
TEST_F(HeldLevelWritesTest, AFileCutShortEndsTheRunAndIsNotGrown) {
  for (size_t cut_records : {size_t{11}, size_t{12}, size_t{30}}) {
    SCOPED_TRACE(cut_records);
    const std::vector<uint8_t> image = BuildUserFileImage(Users(40, 20));
    WriteWholeFile(path_, image);
    HeldLevelWrites held;
    for (int64_t record : {1, 5, 10, 20, 39}) {
      held.Hold(LevelWrite{record, 20, 19});
    }
    ASSERT_EQ(truncate(path_.c_str(), cut_records * kRecordSize + 10), 0);
    FileDescriptor file = Open();
    try {
      held.WriteAll(file.get(), path_);
      ADD_FAILURE() << "no error for a file cut short";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 101);
      const int64_t first_lost = cut_records < 20 ? 20 : 39;
      EXPECT_EQ(error.location(),
                "WriteUserRecord " + std::to_string(first_lost));
      EXPECT_NE(error.detail().find(path_), std::string::npos);
    }
    std::vector<uint8_t> expected(image.begin(),
                                  image.begin() + cut_records * kRecordSize + 10);
    for (int64_t record : {1, 5, 10, 20}) {
      if (record < static_cast<int64_t>(cut_records)) {
        expected[record * kRecordSize + kLevel] = 19;
      }
    }
    EXPECT_EQ(ReadWholeFile(path_), expected);
  }
}

// Changes dense enough to have their windows made writable in one call:
// each level byte changes and nothing else, and a file cut short still
// ends the run at the first record it lost without being grown.
TEST_F(HeldLevelWritesTest, DenseChangesTouchOnlyTheirBytes) {
  constexpr size_t kUsers = 6000;  // 2.4 MB, three windows
  for (size_t cut_records : {size_t{0}, size_t{1000}, size_t{3000}}) {
    SCOPED_TRACE(cut_records);
    const std::vector<uint8_t> image = BuildUserFileImage(Users(kUsers, 20));
    WriteWholeFile(path_, image);
    HeldLevelWrites held;
    for (size_t record = 1; record <= kUsers; record += 2) {
      held.Hold(LevelWrite{static_cast<int64_t>(record), 20, 19});
    }
    const size_t kept =
        cut_records == 0 ? image.size() : cut_records * kRecordSize + 10;
    if (cut_records != 0) {
      ASSERT_EQ(truncate(path_.c_str(), kept), 0);
    }
    FileDescriptor file = Open();
    try {
      held.WriteAll(file.get(), path_);
      EXPECT_EQ(cut_records, 0u) << "no error for a file cut short";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.location(),
                "WriteUserRecord " + std::to_string(cut_records + 1));
    }
    std::vector<uint8_t> expected(image.begin(), image.begin() + kept);
    const size_t first_lost = cut_records == 0 ? kUsers + 1 : cut_records;
    for (size_t record = 1; record < first_lost; record += 2) {
      expected[record * kRecordSize + kLevel] = 19;
    }
    EXPECT_EQ(ReadWholeFile(path_), expected);
  }
}

TEST_F(HeldLevelWritesTest, HoldsABoundedNumber) {
  HeldLevelWrites held;
  for (size_t i = 0; i + 1 < HeldLevelWrites::kMostHeld; ++i) {
    held.Hold(LevelWrite{static_cast<int64_t>(i + 1), 20, 19});
  }
  EXPECT_FALSE(held.full());
  held.Hold(LevelWrite{1, 20, 19});
  EXPECT_TRUE(held.full());
}

}  // namespace
}  // namespace quevis
