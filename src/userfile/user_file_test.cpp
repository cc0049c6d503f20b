#include "userfile/user_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/posix_io.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;

// The run's open and the preview's, each given only the path.
std::unique_ptr<UserFile> OpenForTheRun(const std::string& users_path) {
  return OpenUserFile(users_path);
}

// The shared mapping only where every writer shares one page cache; a
// network or FUSE client, an overlay, a type not known, or no answer at
// all writes with pwrite.
TEST(StoreRoadTest, OnlyFileSystemsOfOnePageCacheAreMapped) {
  const struct {
    const char* file_system;
    int64_t type;
    StoreRoad road;
  } cases[] = {
      {"ext2, ext3, ext4", EXT4_SUPER_MAGIC, StoreRoad::kSharedMapping},
      {"XFS", XFS_SUPER_MAGIC, StoreRoad::kSharedMapping},
      {"btrfs", BTRFS_SUPER_MAGIC, StoreRoad::kSharedMapping},
      {"tmpfs", TMPFS_MAGIC, StoreRoad::kSharedMapping},
      {"FUSE", FUSE_SUPER_MAGIC, StoreRoad::kWrite},
      {"NFS", NFS_SUPER_MAGIC, StoreRoad::kWrite},
      {"SMB", SMB_SUPER_MAGIC, StoreRoad::kWrite},
      {"CIFS", CIFS_SUPER_MAGIC, StoreRoad::kWrite},
      {"SMB2", SMB2_SUPER_MAGIC, StoreRoad::kWrite},
      {"9p", V9FS_MAGIC, StoreRoad::kWrite},
      {"overlay", OVERLAYFS_SUPER_MAGIC, StoreRoad::kWrite},
      {"fstatfs failed", -1, StoreRoad::kWrite},
      {"zero", 0, StoreRoad::kWrite},
      {"ext4's number above 32 bits",
       int64_t{EXT4_SUPER_MAGIC} | int64_t{1} << 32, StoreRoad::kWrite},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoreRoadFor(c.type), c.road) << c.file_system;
  }
}

// A fresh folder per test, removed afterwards.
class UserFileTest : public ::testing::Test {
 protected:
  std::set<std::string> FolderEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::vector<UserSpec> SomeUsers(size_t count) {
    std::vector<UserSpec> users;
    for (size_t i = 1; i <= count; ++i) {
      users.push_back({"User " + std::to_string(i), static_cast<uint8_t>(i),
                       static_cast<double>(i), 1});
    }
    return users;
  }

  test::TempFolder temporary_{"quevis-userfile"};
  const std::string folder_ = temporary_.path();
  const std::string users_path_ = folder_ + "/USERS";
};

void ExpectBox(const BoxedError& error, const ErrorBox& expected) {
  EXPECT_EQ(error.box().text, expected.text);
  EXPECT_EQ(error.box().x, expected.x);
  EXPECT_EQ(error.box().y, expected.y);
}

// The run's loop: read from record 1 until the end test says so.
std::vector<std::string> ReadAllNames(UserFile& file) {
  std::vector<std::string> names;
  int64_t n = 0;
  UserRecord record;
  do {
    file.ReadUserRecord(++n, record);
    const std::string_view name = UserName(record);
    names.emplace_back(name.substr(0, name.find_last_not_of(' ') + 1));
  } while (!file.UserFileAtEnd());
  return names;
}

TEST_F(UserFileTest, WholeRecordsAreReadFromOneToTheLast) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(2));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(1, record);
  EXPECT_EQ(record.bytes, BuildUserRecord(SomeUsers(2)[0], 1).bytes);
  EXPECT_FALSE(file->UserFileAtEnd());
  file->ReadUserRecord(2, record);
  EXPECT_EQ(record.bytes, BuildUserRecord(SomeUsers(2)[1], 2).bytes);
  EXPECT_TRUE(file->UserFileAtEnd());

  // A level write of record 2 touches its level byte and nothing else.
  const LevelWrite write = file->WriteSecurityLevel(2, record, 99);
  EXPECT_TRUE(write.written);
  EXPECT_EQ(write.found, SecurityLevel(record));
  EXPECT_TRUE(file->UserFileAtEnd());
  file->CloseUserFile();
  std::vector<uint8_t> expected = image;
  expected[2 * kRecordSize + kSecurityLevelOffset] = 99;
  EXPECT_EQ(ReadWholeFile(users_path_), expected);
}

TEST_F(UserFileTest, APartialRecordFailsItsReadAfterTheWholeOnes) {
  std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(2));
  image.insert(image.end(), 10, 0xEE);
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(1, record);
  EXPECT_FALSE(file->UserFileAtEnd());
  file->ReadUserRecord(2, record);
  EXPECT_FALSE(file->UserFileAtEnd());
  try {
    file->ReadUserRecord(3, record);
    FAIL() << "the partial record was read";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 100);
    EXPECT_EQ(error.location(), "ReadUserRecord 3");
  }
}

// A file without a whole user record would only replace a good backup with
// a useless one: it is refused first, and the old backup stays.
TEST_F(UserFileTest, FilesWithoutAUserAreRefusedBeforeTheBackup) {
  const std::vector<std::vector<uint8_t>> images = {
      BuildUserFileImage({}), {}, std::vector<uint8_t>(kRecordSize + 399, 7)};
  const std::vector<uint8_t> old_backup = BuildUserFileImage(SomeUsers(2));
  for (const auto& image : images) {
    SCOPED_TRACE(image.size());
    WriteWholeFile(users_path_, image);
    WriteWholeFile(users_path_ + ".BAK", old_backup);
    for (auto open : {&OpenForTheRun, &OpenUserFileForPreview}) {
      try {
        open(users_path_);
        ADD_FAILURE() << image.size() << " bytes were opened";
      } catch (const BoxedError& error) {
        ExpectBox(error, UsersFileTooShortBox());
        EXPECT_EQ(error.detail(),
                  users_path_ + ": " + std::to_string(image.size()) +
                      " bytes, less than record 0 and one user record (800); "
                      "the backup was left as it was");
      }
    }
    EXPECT_EQ(ReadWholeFile(users_path_ + ".BAK"), old_backup);
    EXPECT_EQ(ReadWholeFile(users_path_), image);
  }
  // 800 bytes are enough.
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(1)));
  EXPECT_NO_THROW(OpenUserFile(users_path_));
}

TEST_F(UserFileTest, EveryRecordIsReadFromItsOwnPlacePastThe16BitRange) {
  // 40000 records cross the read-ahead blocks at every possible split.
  constexpr size_t kUsers = 40000;
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(kUsers)));
  auto file = OpenUserFile(users_path_);
  int64_t n = 0;
  UserRecord record;
  size_t wrong = 0;
  do {
    file->ReadUserRecord(++n, record);
    if (DownloadTotal(record) != static_cast<double>(n) ||
        record.bytes[399] != FillerByte(399, static_cast<uint32_t>(n))) {
      ++wrong;
    }
  } while (!file->UserFileAtEnd());
  EXPECT_EQ(n, static_cast<int64_t>(kUsers));
  EXPECT_EQ(wrong, 0u);
  file->CloseUserFile();
}

TEST_F(UserFileTest, AWriteReachesTheFileAtOnceAndLaterReadsSeeIt) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(5));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(3, record);
  EXPECT_TRUE(file->WriteSecurityLevel(3, record, 200).written);
  SetSecurityLevel(record, 200);
  std::vector<uint8_t> expected = image;
  expected[3 * kRecordSize + kSecurityLevelOffset] = 200;
  EXPECT_EQ(ReadWholeFile(users_path_), expected);

  UserRecord again;
  file->ReadUserRecord(3, again);
  EXPECT_EQ(again.bytes, record.bytes);
  file->ReadUserRecord(4, again);
  EXPECT_EQ(again.bytes, BuildUserRecord(SomeUsers(5)[3], 4).bytes);
  file->CloseUserFile();
}

// Only the changed records are written: a change made elsewhere to a
// record between two changed ones, after it was read, is not undone.
TEST_F(UserFileTest, ARecordBetweenTwoChangesIsNotWrittenBack) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(5));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(1, record);
  file->WriteSecurityLevel(1, record, 201);
  file->ReadUserRecord(2, record);
  {
    // Another program changes record 2 while the run holds its block.
    FileDescriptor other(posix::Open(users_path_, O_WRONLY));
    const uint8_t level = 77;
    ASSERT_TRUE(posix::PwriteFully(other.get(), &level, 1,
                                   2 * kRecordSize + kSecurityLevelOffset));
  }
  file->ReadUserRecord(3, record);
  file->WriteSecurityLevel(3, record, 203);
  file->CloseUserFile();
  const std::vector<uint8_t> after = ReadWholeFile(users_path_);
  EXPECT_EQ(after[1 * kRecordSize + kSecurityLevelOffset], 201);
  EXPECT_EQ(after[2 * kRecordSize + kSecurityLevelOffset], 77);
  EXPECT_EQ(after[3 * kRecordSize + kSecurityLevelOffset], 203);
}

// Changes to two records of three over many read blocks: each level byte

// Every level stored is read back after the sync, however many: more
// than the read-back keeps in memory, so most wait in its file. A level
// another program put back meanwhile, early, midway or last, is one that
// did not stick, with what it replaced and what was stored.
TEST_F(UserFileTest, EveryStoredLevelIsReadBackAfterTheSync) {
  constexpr int64_t kUsers = 12000;  // far past the stores a piece holds
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(kUsers));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  for (int64_t n = 1; n <= kUsers; ++n) {
    file->ReadUserRecord(n, record);
    ASSERT_TRUE(
        file->WriteSecurityLevel(
                n, record, static_cast<uint8_t>(SecurityLevel(record) + 1))
            .written)
        << n;
  }
  // Another program puts three levels back, through a descriptor of its own.
  const std::vector<int64_t> put_back = {2, kUsers / 2, kUsers};
  const int other = open(users_path_.c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  for (const int64_t n : put_back) {
    const off_t at = static_cast<off_t>(n * kRecordSize + kSecurityLevelOffset);
    ASSERT_EQ(pwrite(other, &image[static_cast<size_t>(at)], 1, at), 1);
  }
  close(other);
  const std::vector<RevertedLevel> reverted = file->CloseUserFile();
  ASSERT_EQ(reverted.size(), put_back.size());
  for (size_t i = 0; i < put_back.size(); ++i) {
    const uint8_t was = image[static_cast<size_t>(put_back[i] * kRecordSize) +
                              kSecurityLevelOffset];
    EXPECT_EQ(reverted[i].record_number, put_back[i]);
    EXPECT_EQ(reverted[i].before, was);
    EXPECT_EQ(reverted[i].stored, static_cast<uint8_t>(was + 1));
    EXPECT_EQ(SecurityLevel(reverted[i].record), was);
  }
}
// changes and not one other byte, and the backup is the file as it was.
TEST_F(UserFileTest, ManyChangesTouchOnlyTheirLevelBytes) {
  constexpr int64_t kUsers = 8000;  // 3.2 MB
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(kUsers));
  WriteWholeFile(users_path_, image);
  std::vector<uint8_t> expected = image;
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  for (int64_t n = 1; n <= kUsers; ++n) {
    file->ReadUserRecord(n, record);
    if (n % 3 == 0) continue;
    const uint8_t level = SecurityLevel(record);
    const LevelWrite write =
        file->WriteSecurityLevel(n, record, static_cast<uint8_t>(level + 1));
    ASSERT_TRUE(write.written) << n;
    EXPECT_EQ(write.found, level);
    expected[n * kRecordSize + kSecurityLevelOffset] = level + 1;
  }
  file->CloseUserFile();
  EXPECT_EQ(ReadWholeFile(users_path_), expected);
  EXPECT_EQ(ReadWholeFile(users_path_ + ".BAK"), image);
}

TEST_F(UserFileTest, APreviewWritesNothingAndMakesNoBackup) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFileForPreview(users_path_);
  UserRecord record;
  file->ReadUserRecord(2, record);
  EXPECT_TRUE(file->WriteSecurityLevel(2, record, 1).written);
  EXPECT_FALSE(file->UserFileAtEnd());
  EXPECT_EQ(ReadAllNames(*file),
            (std::vector<std::string>{"User 1", "User 2", "User 3"}));
  file->CloseUserFile();
  EXPECT_EQ(ReadWholeFile(users_path_), image);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"USERS"});
}

TEST_F(UserFileTest, AMissingUserFileEndsInItsBoxWithoutABackup) {
  try {
    OpenUserFile(users_path_);
    FAIL() << "opened a missing file";
  } catch (const BoxedError& error) {
    ExpectBox(error, UsersFileMissingBox());
  }
  try {
    OpenUserFileForPreview(users_path_);
    FAIL() << "previewed a missing file";
  } catch (const BoxedError& error) {
    ExpectBox(error, UsersFileMissingBox());
  }
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(UserFileTest, AFolderNamedAsTheUserFileFailsItsOpenWithCode5) {
  // It exists, so the existence test passes; its open is refused before
  // any backup is made.
  ASSERT_EQ(mkdir(users_path_.c_str(), 0755), 0);
  for (auto open : {&OpenForTheRun, &OpenUserFileForPreview}) {
    try {
      open(users_path_);
      ADD_FAILURE() << "opened a folder";
    } catch (const BoxedError& error) {
      ExpectBox(error, IoErrorBox(5));
      EXPECT_NE(error.detail().find("Is a directory"), std::string::npos)
          << error.detail();
    }
  }
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"USERS"});
}

// A FIFO or a device named as the user file would block the open or never
// end the backup's copy: it is refused at the open, before any backup. The
// opens run in a child with a guard, so a regression fails here instead of
// hanging the suite.
TEST_F(UserFileTest, AnythingButAPlainFileIsRefusedBeforeTheBackup) {
  ASSERT_EQ(mkfifo(users_path_.c_str(), 0644), 0);
  test::RunInChildProcess(
      [&] {
        for (auto open : {&OpenForTheRun, &OpenUserFileForPreview}) {
          try {
            open(users_path_);
            ADD_FAILURE() << "opened a FIFO";
          } catch (const BoxedError& error) {
            ExpectBox(error, IoErrorBox(5));
          }
        }
        EXPECT_EQ(FolderEntries(), std::set<std::string>{"USERS"});
        const std::string device = folder_ + "/ZERO";
        ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
        EXPECT_THROW(OpenUserFile(device), BoxedError);
        EXPECT_FALSE(std::filesystem::exists(device + ".BAK"));
      },
      test::Privileges::kKeep, std::chrono::seconds(10));
}

// Another program writes record 2's level between the run's read and its
// write: the run's change is not made, and the byte found is reported.
TEST_F(UserFileTest, ALevelChangedSinceTheReadIsLeftAsTheOtherProgramWroteIt) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(2, record);
  {
    FileDescriptor other(posix::Open(users_path_, O_WRONLY));
    const uint8_t level = 77;
    ASSERT_TRUE(posix::PwriteFully(other.get(), &level, 1,
                                   2 * kRecordSize + kSecurityLevelOffset));
  }
  const LevelWrite write = file->WriteSecurityLevel(2, record, 1);
  EXPECT_FALSE(write.written);
  EXPECT_EQ(write.found, 77);
  // The next read of the record sees what the other program wrote.
  file->ReadUserRecord(2, record);
  EXPECT_EQ(SecurityLevel(record), 77);
  file->CloseUserFile();
  std::vector<uint8_t> expected = image;
  expected[2 * kRecordSize + kSecurityLevelOffset] = 77;
  EXPECT_EQ(ReadWholeFile(users_path_), expected);
}

// A block's stores are judged together under one guard, each on its whole
// record as the file holds it then: a record another program changed
// anywhere is handed back as found, one whose level it changed is left with
// that level, and only the level bytes of the others are written.
TEST_F(UserFileTest, EachOfABlocksStoresIsJudgedOnItsWholeRecordAsFound) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(6));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFile(users_path_);
  std::vector<UserRecord> records(7);
  for (int64_t n = 1; n <= 6; ++n) file->ReadUserRecord(n, records[n]);
  {
    FileDescriptor other(posix::Open(users_path_, O_WRONLY));
    const uint8_t renamed = 'Z';
    const uint8_t level = 77;
    ASSERT_TRUE(
        posix::PwriteFully(other.get(), &renamed, 1, 2 * kRecordSize + 1));
    ASSERT_TRUE(posix::PwriteFully(other.get(), &level, 1,
                                   3 * kRecordSize + kSecurityLevelOffset));
  }
  std::vector<uint8_t> expected = ReadWholeFile(users_path_);
  const struct {
    int64_t n;
    LevelWrite outcome;
  } cases[] = {
      {1, {true, 1}},
      {2, {false, 2, true, false}},
      {3, {false, 77, false, false}},
      {5, {true, 5}},
      {6, {true, 6}},
  };
  std::vector<LevelStore> stores;
  for (const auto& c : cases) {
    stores.push_back({c.n, &records[c.n], static_cast<uint8_t>(100 + c.n), {}});
  }
  file->WriteSecurityLevels(stores);
  for (size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(cases[i].n);
    const LevelWrite& got = stores[i].outcome;
    EXPECT_EQ(got.written, cases[i].outcome.written);
    EXPECT_EQ(got.found, cases[i].outcome.found);
    EXPECT_EQ(got.record_changed, cases[i].outcome.record_changed);
    EXPECT_FALSE(got.held_by_node);
    const size_t at = static_cast<size_t>(cases[i].n) * kRecordSize;
    if (got.written) {
      expected[at + kSecurityLevelOffset] = stores[i].new_level;
    } else {
      EXPECT_TRUE(std::equal(records[cases[i].n].bytes.begin(),
                             records[cases[i].n].bytes.end(),
                             expected.begin() + static_cast<ptrdiff_t>(at)))
          << "handed back as the file holds it";
    }
  }
  file->CloseUserFile();
  EXPECT_EQ(ReadWholeFile(users_path_), expected);
}

// Cut to before record 3, or into it: the write is refused with the reason,
// and the file is not grown back.
TEST_F(UserFileTest, AFileThatShrankIsNeverWrittenPastItsEnd) {
  // The record is read again whole before its level is written, so any
  // cut into it or before it refuses the change at once, and the file is
  // not grown back; a level 0 is no different.
  const struct {
    size_t cut;
    uint8_t level;  // record 3's, before the cut
    const char* location;
  } cuts[] = {{3 * kRecordSize, 20, "WriteUserRecord 3"},
              {3 * kRecordSize + 107, 20, "WriteUserRecord 3"},
              {3 * kRecordSize + 108, 20, "WriteUserRecord 3"},
              {2 * kRecordSize, 20, "WriteUserRecord 3"},
              {3 * kRecordSize, 0, "WriteUserRecord 3"},
              {3 * kRecordSize + 107, 0, "WriteUserRecord 3"}};
  for (const auto& [cut, level, location] : cuts) {
    SCOPED_TRACE(std::to_string(cut) + " level " + std::to_string(level));
    std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(4));
    image[3 * kRecordSize + kSecurityLevelOffset] = level;
    WriteWholeFile(users_path_, image);
    auto file = OpenUserFile(users_path_);
    UserRecord record;
    file->ReadUserRecord(3, record);
    ASSERT_EQ(truncate(users_path_.c_str(), static_cast<off_t>(cut)), 0);
    try {
      file->WriteSecurityLevel(3, record, 1);
      file->CloseUserFile();
      ADD_FAILURE() << "a change to a record cut short passed for done";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 100);
      EXPECT_EQ(error.location(), location);
      EXPECT_EQ(error.detail(),
                users_path_ + ": the file shrank to " + std::to_string(cut) +
                    " bytes during the run, so record 3 is no longer whole; "
                    "nothing was written past its end");
    }
    EXPECT_EQ(ReadWholeFile(users_path_).size(), cut);
  }
}

// Cut short before the pass reaches its end: the end test says the file
// shrank rather than pass the cut for the file's end.
TEST_F(UserFileTest, AFileCutShortUnderThePassIsNotTakenForItsEnd) {
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(4)));
  auto file = OpenUserFile(users_path_);
  UserRecord record;
  file->ReadUserRecord(1, record);
  ASSERT_EQ(truncate(users_path_.c_str(), 2 * kRecordSize), 0);
  try {
    // The records already read in a block come from it; the end test at
    // the size the file had is where the cut shows.
    for (int64_t n = 2; !file->UserFileAtEnd(); ++n) {
      file->ReadUserRecord(n, record);
    }
    ADD_FAILURE() << "a file cut short read as at its end";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 100);
    EXPECT_EQ(error.location(), "UserFileAtEnd");
    EXPECT_NE(error.detail().find("the file shrank to 800 bytes"),
              std::string::npos)
        << error.detail();
  }
}

// The changes went to a file the path no longer names: the close says so.
TEST_F(UserFileTest, AUserFileRenamedOverOrRemovedDuringTheRunFailsItsClose) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const struct {
    const char* what;
    bool replace;  // renamed over by a new file, else only removed
  } cases[] = {{"renamed over", true}, {"removed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(users_path_, image);
    auto file = OpenUserFile(users_path_);
    UserRecord record;
    file->ReadUserRecord(1, record);
    file->WriteSecurityLevel(1, record, 9);
    if (c.replace) {
      WriteWholeFile(folder_ + "/USERS.NEW", image);
      ASSERT_EQ(rename((folder_ + "/USERS.NEW").c_str(), users_path_.c_str()),
                0);
    } else {
      ASSERT_EQ(unlink(users_path_.c_str()), 0);
    }
    try {
      file->CloseUserFile();
      ADD_FAILURE() << "the close did not notice";
    } catch (const UserFileReplacedError& error) {
      EXPECT_EQ(std::string(error.what())
                    .rfind(users_path_ + " no longer names the file "
                                         "this run changed",
                           0),
                0u)
          << error.what();
    }
  }
}

// A lock over the whole user file that another program holds (a file
// server, a door program) is named as that program's, with its process,
// by the run and by what --check looks at; only quevis's own lock is
// another run's.
TEST_F(UserFileTest, AnotherProgramsLockIsNamedAsItsHolders) {
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(3)));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    const int fd = open(users_path_.c_str(), O_RDWR);
    if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) _exit(1);
    char done = 'x';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    pause();  // until the test ends it
    _exit(0);
  }
  close(ready[1]);
  char done;
  ASSERT_EQ(read(ready[0], &done, 1), 1) << "the holder did not lock";
  close(ready[0]);
  const std::string by_holder =
      "another program, process " + std::to_string(holder);
  try {
    OpenUserFile(users_path_);
    ADD_FAILURE() << "a run went on under another program's lock";
  } catch (const BoxedError& error) {
    ExpectBox(error, UsersFileLockedBox());
    EXPECT_NE(error.detail().find(by_holder), std::string::npos)
        << error.detail();
    EXPECT_EQ(error.detail().find("quevis run"), std::string::npos)
        << error.detail();
  }
  const std::vector<std::string> problems = UserFileOwnProblems(users_path_);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(by_holder), std::string::npos) << problems[0];
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Once it has let go, the run goes on.
  EXPECT_NO_THROW(OpenUserFile(users_path_));
}

// A second run at the same time stops before its backup and changes nothing.
TEST_F(UserFileTest, ASecondOpenWhileARunHoldsTheFileIsRefused) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  WriteWholeFile(users_path_, image);
  auto first = OpenUserFile(users_path_);
  UserRecord record;
  first->ReadUserRecord(1, record);
  first->WriteSecurityLevel(1, record, 9);
  const std::vector<uint8_t> backup = ReadWholeFile(users_path_ + ".BAK");
  try {
    OpenUserFile(users_path_);
    FAIL() << "two runs held the file";
  } catch (const BoxedError& error) {
    ExpectBox(error, UsersFileHeldBox());
    EXPECT_EQ(error.detail(),
              users_path_ + ": another quevis run holds the user file");
  }
  // The backup is still the file as it was before the first run changed it.
  EXPECT_EQ(ReadWholeFile(users_path_ + ".BAK"), backup);
  EXPECT_EQ(backup, image);
  // Closed, the file is still held until the run is done with it (its
  // bulletins in place), then free.
  first->CloseUserFile();
  EXPECT_THROW(OpenUserFile(users_path_), BoxedError);
  first.reset();
  EXPECT_NO_THROW(OpenUserFile(users_path_));
}

// Run as root in a folder another user owns: links that user planted at the
// user file or the backup are refused before anything is written.
TEST_F(UserFileTest, LinksPlantedByAnotherUserAreRefusedBeforeAnyChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  const std::string secret = folder_ + "/secret";
  const std::vector<uint8_t> secret_bytes = BuildUserFileImage(SomeUsers(2));
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const struct {
    const char* link;   // planted, owned by user 65534
    const char* other;  // written as a plain user file, or null
  } cases[] = {{"USERS", nullptr}, {"USERS.BAK", "USERS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(folder_);
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    WriteWholeFile(secret, secret_bytes, 0600);
    if (c.other != nullptr) WriteWholeFile(folder_ + "/" + c.other, image);
    const std::string link = folder_ + "/" + c.link;
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    try {
      OpenUserFile(users_path_);
      ADD_FAILURE() << "a planted link was followed";
    } catch (const BoxedError& error) {
      ExpectBox(error, IoErrorBox(5));
      EXPECT_NE(error.detail().find(link + ": a symbolic link owned by nobody "
                                           "(uid 65534)"),
                std::string::npos)
          << error.detail();
    }
    EXPECT_EQ(ReadWholeFile(secret), secret_bytes);
    std::set<std::string> expected = {"secret", c.link};
    if (c.other != nullptr) expected.insert(c.other);
    EXPECT_EQ(FolderEntries(), expected);
    if (c.other != nullptr) {
      EXPECT_EQ(ReadWholeFile(users_path_), image);
    }
  }
}

// The backup takes the user file's bits, never an old backup's looser ones.
TEST_F(UserFileTest, TheBackupIsNeverMoreOpenThanTheUserFile) {
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(3)));
  ASSERT_EQ(chmod(users_path_.c_str(), 0600), 0);
  WriteWholeFile(users_path_ + ".BAK", std::vector<uint8_t>(10, 1));
  ASSERT_EQ(chmod((users_path_ + ".BAK").c_str(), 0644), 0);
  OpenUserFile(users_path_)->CloseUserFile();
  struct stat status;
  ASSERT_EQ(stat((users_path_ + ".BAK").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Where fd holds data, as [start, end) pieces (SEEK_DATA and SEEK_HOLE).
std::vector<std::pair<off_t, off_t>> DataPieces(int fd) {
  std::vector<std::pair<off_t, off_t>> pieces;
  for (off_t at = 0;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    at = lseek(fd, data, SEEK_HOLE);
    pieces.emplace_back(data, at);
  }
  return pieces;
}

// A user file of 2 GiB that holds a few records at its start and one near
// its end, the rest a hole: its backup takes about its blocks, not 2 GiB,
// and reads as it does. The reading is checked without reading 2 GiB:
// every piece of the backup's data lies where the user file has data, so
// both read zeros everywhere else, and those pieces hold the same bytes.
TEST_F(UserFileTest, ASparseUserFileHasASparseBackupThatReadsTheSame) {
  constexpr off_t kRecords = (off_t{2} << 30) / kRecordSize;
  const std::vector<uint8_t> start = BuildUserFileImage(SomeUsers(20));
  WriteWholeFile(users_path_, start);
  {
    FileDescriptor users(posix::Open(users_path_, O_RDWR));
    ASSERT_TRUE(users.valid());
    const std::vector<uint8_t> last = BuildUserFileImage(SomeUsers(1));
    ASSERT_TRUE(posix::PwriteFully(users.get(), last.data() + kRecordSize,
                                   kRecordSize,
                                   (kRecords - 3) * off_t{kRecordSize}));
    ASSERT_EQ(ftruncate(users.get(), kRecords * off_t{kRecordSize}), 0);
  }
  struct stat users_status;
  ASSERT_EQ(stat(users_path_.c_str(), &users_status), 0);
  if (users_status.st_blocks * 512 > 1024 * 1024) {
    GTEST_SKIP() << "this file system makes no holes";
  }

  OpenUserFile(users_path_)->CloseUserFile();

  const std::string backup_path = users_path_ + ".BAK";
  struct stat backup_status;
  ASSERT_EQ(stat(backup_path.c_str(), &backup_status), 0);
  EXPECT_EQ(backup_status.st_size, users_status.st_size);
  EXPECT_LE(backup_status.st_blocks, users_status.st_blocks + 16);
  FileDescriptor users(posix::Open(users_path_, O_RDONLY));
  FileDescriptor backup(posix::Open(backup_path, O_RDONLY));
  ASSERT_TRUE(users.valid() && backup.valid());
  const auto users_pieces = DataPieces(users.get());
  ASSERT_FALSE(users_pieces.empty());
  for (const auto& [from, to] : DataPieces(backup.get())) {
    EXPECT_TRUE(std::any_of(users_pieces.begin(), users_pieces.end(),
                            [&](const auto& piece) {
                              return piece.first <= from && to <= piece.second;
                            }))
        << "backup data at " << from << " to " << to;
  }
  for (const auto& [from, to] : users_pieces) {
    std::vector<char> in(static_cast<size_t>(to - from));
    std::vector<char> copy(in.size());
    ASSERT_EQ(posix::PreadFully(users.get(), in.data(), in.size(), from),
              to - from);
    ASSERT_EQ(posix::PreadFully(backup.get(), copy.data(), copy.size(), from),
              to - from);
    EXPECT_TRUE(in == copy) << "at " << from;
  }
}

// A run killed between naming its new backup and renaming it over the old
// one leaves USERS.BAK.tmp-XXXXXX; the next run, holding the lock, takes
// such files away, and nothing else.
TEST_F(UserFileTest, NewFilesLeftByAKilledRunAreRemovedByTheNext) {
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(3)));
  const std::vector<uint8_t> left = {'l', 'e', 'f', 't'};
  WriteWholeFile(users_path_ + ".BAK.tmp-a1B2c3", left);
  WriteWholeFile(users_path_ + ".BAK.tmp-sysop1x", left);  // seven letters
  WriteWholeFile(users_path_ + ".tmp-a1B2c3", left);       // not the backup's
  ASSERT_EQ(mkdir((users_path_ + ".BAK.tmp-folder").c_str(), 0755), 0);
  OpenUserFile(users_path_)->CloseUserFile();
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{
                                 "USERS", "USERS.BAK", "USERS.BAK.tmp-sysop1x",
                                 "USERS.tmp-a1B2c3", "USERS.BAK.tmp-folder"}));
}

// What a dry run lists, one line each for the user file and for its
// backup, with nothing changed.
TEST_F(UserFileTest, ProblemsAreListedWithoutChangingAnything) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const std::string backup = users_path_ + ".BAK";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> own;
    std::vector<std::string> backup;
  } cases[] = {
      {"nothing wrong", [&] { WriteWholeFile(users_path_, image); }, {}, {}},
      {"missing",
       [] {},
       {users_path_ + ": No such file or directory; line 1 of the "
                      "configuration names the user file"},
       {}},
      {"too short",
       [&] { WriteWholeFile(users_path_, std::vector<uint8_t>(799, 0)); },
       {users_path_ + ": 799 bytes, less than record 0 and one user record "
                      "(800); the backup was left as it was"},
       {}},
      {"a folder as the backup",
       [&] {
         WriteWholeFile(users_path_, image);
         ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
       },
       {},
       {backup + ": Is a directory"}},
      {"a FIFO as the user file",
       [&] { ASSERT_EQ(mkfifo(users_path_.c_str(), 0644), 0); },
       {users_path_ + ": a FIFO, not a regular file; name the user file "
                      "itself"},
       {}},
      {"a partial record after the last whole one",
       [&] {
         std::vector<uint8_t> partial = image;
         partial.resize(image.size() + 100, 0);
         WriteWholeFile(users_path_, partial);
       },
       {users_path_ + ": " + std::to_string(image.size() + 100) +
        " bytes, not a whole number of 400-byte records; a run would end "
        "with I/O error 100 at the partial record"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    c.arrange();
    const std::set<std::string> before = FolderEntries();
    EXPECT_EQ(UserFileOwnProblems(users_path_), c.own);
    EXPECT_EQ(BackupProblems(users_path_), c.backup);
    EXPECT_EQ(FolderEntries(), before);
  }
  // Held by a run.
  fs::remove_all(folder_);
  ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  WriteWholeFile(users_path_, image);
  auto run = OpenUserFile(users_path_);
  EXPECT_EQ(UserFileOwnProblems(users_path_),
            std::vector<std::string>{users_path_ +
                                     ": another quevis run holds the user "
                                     "file"});
  EXPECT_EQ(BackupProblems(users_path_), std::vector<std::string>{});
}

// While a run holds the user file, a second run and the checks both say
// so: also once the file has been saved by a rename under the run, which
// gives the path a new file whose own lock is free and leaves the run's
// lock on the folder's bytes for the name as the one that keeps runs apart.
TEST_F(UserFileTest, ARunsLockIsSeenByTheChecksAsByASecondRun) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const std::string held =
      users_path_ + ": another quevis run holds the user file";
  for (const bool saved_by_rename : {false, true}) {
    SCOPED_TRACE(saved_by_rename ? "saved by a rename" : "as opened");
    fs::remove_all(folder_);
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    WriteWholeFile(users_path_, image);
    auto run = OpenUserFile(users_path_);
    if (saved_by_rename) {
      const std::string saved = folder_ + "/USERS.NEW";
      WriteWholeFile(saved, image);
      ASSERT_EQ(rename(saved.c_str(), users_path_.c_str()), 0);
    }
    const std::set<std::string> before = FolderEntries();
    EXPECT_EQ(UserFileOwnProblems(users_path_), std::vector<std::string>{held});
    EXPECT_EQ(FolderEntries(), before);
    try {
      OpenUserFile(users_path_);
      ADD_FAILURE() << "two runs held the file";
    } catch (const BoxedError& error) {
      ExpectBox(error, UsersFileHeldBox());
      EXPECT_EQ(error.detail(), held);
    }
  }
}

class MakeBackupTest : public UserFileTest {};

TEST_F(MakeBackupTest, ReplacesTheBackupWithAnIdenticalCopyAndItsPermissions) {
  // USERS.DAT gives USERS.DAT.BAK; 2.5 MB needs several copy blocks.
  const std::string users_path = folder_ + "/USERS.DAT";
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(6500));
  WriteWholeFile(users_path, image, 0664);
  ASSERT_EQ(chmod(users_path.c_str(), 0664), 0);
  WriteWholeFile(users_path + ".BAK", std::vector<uint8_t>(100, 1), 0600);

  // The user file's bits exactly, whatever the umask would take away.
  const mode_t old_mask = umask(077);
  OpenUserFile(users_path)->CloseUserFile();
  umask(old_mask);

  EXPECT_EQ(ReadWholeFile(users_path + ".BAK"), image);
  struct stat status;
  ASSERT_EQ(stat((users_path + ".BAK").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  EXPECT_EQ(FolderEntries(),
            (std::set<std::string>{"USERS.DAT", "USERS.DAT.BAK"}));
  if (geteuid() == 0) {
    // Run as root, the backup still belongs to the user file's owner.
    ASSERT_EQ(chown(users_path.c_str(), 65534, 65534), 0);
    OpenUserFile(users_path)->CloseUserFile();
    ASSERT_EQ(stat((users_path + ".BAK").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
}

TEST_F(MakeBackupTest, AFailedRenameLeavesThePreviousBackupAndNoCopy) {
  // A folder in the backup's place refuses the rename (EISDIR).
  WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(3)));
  const std::string backup = users_path_ + ".BAK";
  ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
  const std::vector<uint8_t> kept = {'o', 'l', 'd'};
  WriteWholeFile(backup + "/KEEP", kept);
  try {
    OpenUserFile(users_path_);
    FAIL() << "the run went on without a backup";
  } catch (const BoxedError& error) {
    ExpectBox(error, IoErrorBox(5));
  }
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"USERS", "USERS.BAK"}));
  EXPECT_EQ(ReadWholeFile(backup + "/KEEP"), kept);
}

// The copy is made at the open and put in place only when the run first
// stores a level, or at its close when it stores none: a run that ends
// before either (an error, a stop) leaves the previous backup and no copy.
TEST_F(MakeBackupTest, TheCopyIsPutInPlaceBeforeTheFirstStoreOrAtTheClose) {
  enum class Ending { kNeither, kStore, kClose };
  const struct {
    const char* what;
    Ending ending;
    bool new_backup;
  } cases[] = {
      {"ended before a store or the close", Ending::kNeither, false},
      {"a store made", Ending::kStore, true},
      {"closed with nothing stored", Ending::kClose, true},
  };
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  const std::string backup = users_path_ + ".BAK";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(users_path_, image);
    WriteWholeFile(backup, previous);
    {
      auto file = OpenUserFile(users_path_);
      EXPECT_EQ(ReadWholeFile(backup), previous) << "not in place at the open";
      UserRecord record;
      file->ReadUserRecord(2, record);
      if (c.ending == Ending::kStore) {
        ASSERT_TRUE(file->WriteSecurityLevel(2, record, 99).written);
        EXPECT_EQ(ReadWholeFile(backup), image) << "as before the store";
        EXPECT_EQ(
            ReadWholeFile(users_path_)[2 * kRecordSize + kSecurityLevelOffset],
            99);
      }
      if (c.ending == Ending::kClose) file->CloseUserFile();
    }
    EXPECT_EQ(ReadWholeFile(backup), c.new_backup ? image : previous);
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"USERS", "USERS.BAK"}));
  }
}

// A backup that cannot be put in place (a folder took its name after the
// open: the rename fails) ends the run in its box, the previous backup as
// it was, before the first store or at the close with nothing stored.
TEST_F(MakeBackupTest, AFailedCommitStoresNothingAndKeepsThePreviousBackup) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  const std::string backup = users_path_ + ".BAK";
  const std::vector<uint8_t> kept = {'o', 'l', 'd'};
  for (const bool at_the_close : {false, true}) {
    SCOPED_TRACE(at_the_close ? "at the close" : "at the first store");
    WriteWholeFile(users_path_, image);
    std::filesystem::remove_all(backup);
    auto file = OpenUserFile(users_path_);
    ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
    WriteWholeFile(backup + "/KEEP", kept);
    UserRecord record;
    file->ReadUserRecord(2, record);
    try {
      if (at_the_close) {
        file->CloseUserFile();
      } else {
        file->WriteSecurityLevel(2, record, 99);
      }
      FAIL() << "the run went on without a backup";
    } catch (const BoxedError& error) {
      ExpectBox(error, IoErrorBox(5));
      EXPECT_NE(error.detail().find("USERS.BAK"), std::string::npos)
          << error.detail();
    }
    file.reset();
    EXPECT_EQ(ReadWholeFile(users_path_), image) << "nothing stored";
    EXPECT_EQ(ReadWholeFile(backup + "/KEEP"), kept);
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"USERS", "USERS.BAK"}));
  }
}

// Permission bits stop only an unprivileged user, so these run as one.
TEST_F(MakeBackupTest, AFailedCopyLeavesThePreviousBackup) {
  test::GiveToUnprivilegedUser(folder_);
  test::RunAsUnprivilegedUser([&] {
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    const std::string backup = users_path_ + ".BAK";
    WriteWholeFile(users_path_, BuildUserFileImage(SomeUsers(3)));
    WriteWholeFile(backup, previous);

    // An unreadable user file, then a folder where no copy can be created.
    ASSERT_EQ(chmod(users_path_.c_str(), 0), 0);
    EXPECT_THROW(OpenUserFile(users_path_), BoxedError);
    ASSERT_EQ(chmod(users_path_.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
    try {
      OpenUserFile(users_path_);
      FAIL() << "the run went on without a backup";
    } catch (const BoxedError& error) {
      ExpectBox(error, IoErrorBox(5));
    }
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(ReadWholeFile(backup), previous);
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"USERS", "USERS.BAK"}));
  });
}

TEST_F(MakeBackupTest, AReadOnlyUserFileFailsItsOpenAndKeepsTheOldBackup) {
  test::GiveToUnprivilegedUser(folder_);
  test::RunAsUnprivilegedUser([&] {
    const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
    WriteWholeFile(users_path_, image, 0444);
    const std::vector<uint8_t> old_backup(100, 7);
    WriteWholeFile(users_path_ + ".BAK", old_backup);
    try {
      OpenUserFile(users_path_);
      FAIL() << "a read-only file was opened for writing";
    } catch (const BoxedError& error) {
      ExpectBox(error, IoErrorBox(5));
    }
    EXPECT_EQ(ReadWholeFile(users_path_ + ".BAK"), old_backup);
  });
}

// The undo's write: the level byte alone, and only while it still holds
// the level the undo read.
TEST_F(UserFileTest, AnUndoWritesTheLevelByteOnlyWhileItIsAsRead) {
  const struct {
    const char* what;
    bool dry_run;
    uint8_t changed_meanwhile;  // 0: no other program touched the byte
    bool written;               // what WriteSecurityLevel says
    uint8_t level_after;
  } cases[] = {
      {"as read: written", false, 0, true, 19},
      {"changed by another program: left alone", false, 33, false, 33},
      {"a dry run: nothing written", true, 0, true, 2},
      {"a dry run writes nothing after a change either", true, 33, true, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
    WriteWholeFile(users_path_, image);
    auto file = OpenUserFileForUndo(users_path_, c.dry_run);
    EXPECT_EQ(file->SizeAtOpen(), static_cast<int64_t>(image.size()));
    UserRecord record;
    file->ReadUserRecord(2, record);
    std::vector<uint8_t> expected = image;
    if (c.changed_meanwhile != 0) {
      expected[2 * kRecordSize + kSecurityLevelOffset] = c.changed_meanwhile;
      const int other = open(users_path_.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(other, &c.changed_meanwhile, 1,
                       2 * kRecordSize + kSecurityLevelOffset),
                1);
      close(other);
    }
    EXPECT_EQ(file->WriteSecurityLevel(2, record, 19).written, c.written);
    file->CloseUserFile();
    expected[2 * kRecordSize + kSecurityLevelOffset] = c.level_after;
    EXPECT_EQ(ReadWholeFile(users_path_), expected);
  }
}

TEST_F(UserFileTest, AnUndoNeverWritesPastTheEndOfAFileThatShrank) {
  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(3));
  WriteWholeFile(users_path_, image);
  auto file = OpenUserFileForUndo(users_path_, false);
  ASSERT_EQ(truncate(users_path_.c_str(), 2 * kRecordSize), 0);
  UserRecord record = BuildUserRecord(SomeUsers(3)[2], 3);
  EXPECT_THROW(file->WriteSecurityLevel(3, record, 2), RunTimeError);
  EXPECT_EQ(ReadWholeFile(users_path_).size(), 2 * kRecordSize);
}

TEST_F(UserFileTest, AnUndoOpensTheFileAndItsBackupOrSaysWhyNot) {
  try {
    OpenUserFileForUndo(users_path_, false);
    FAIL() << "a missing user file was opened";
  } catch (const BoxedError& error) {
    ExpectBox(error, UsersFileMissingBox());
  }
  std::string problem;
  EXPECT_EQ(OpenBackupForUndo(users_path_, &problem), nullptr);
  EXPECT_EQ(problem, users_path_ + ".BAK: No such file or directory");

  const std::vector<uint8_t> image = BuildUserFileImage(SomeUsers(2));
  WriteWholeFile(users_path_ + ".BAK", image);
  auto backup = OpenBackupForUndo(users_path_, &problem);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->SizeAtOpen(), static_cast<int64_t>(image.size()));
  UserRecord record;
  backup->ReadUserRecord(2, record);
  EXPECT_EQ(record.bytes, BuildUserRecord(SomeUsers(2)[1], 2).bytes);

  // A folder in the backup's place is no backup.
  ASSERT_EQ(unlink((users_path_ + ".BAK").c_str()), 0);
  ASSERT_EQ(mkdir((users_path_ + ".BAK").c_str(), 0755), 0);
  EXPECT_EQ(OpenBackupForUndo(users_path_, &problem), nullptr);
  EXPECT_NE(problem.find("USERS.BAK"), std::string::npos) << problem;
}

}  // namespace
}  // namespace quevis
