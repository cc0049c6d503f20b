#include "driver/pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adjust/level_undo.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

using test::TempFolder;

// A user file in memory that holds record 1 after record 0.
MemoryUserFile FileHolding(const UserRecord& record) {
  MemoryUserFile file(std::vector<uint8_t>(2 * kRecordSize, 0));
  std::copy(record.bytes.begin(), record.bytes.end(),
            file.image.begin() + kRecordSize);
  return file;
}

// The pass over file, from the record after the last pass handled to the
// end; each record as it was reported.
std::vector<PassRecord> PassOver(UserFile& file, Pass& pass) {
  std::vector<PassRecord> reported;
  RunThePass(
      file, pass,
      [&reported](const PassRecord& record) { reported.push_back(record); },
      [] {});
  return reported;
}

// The pass over a file holding record alone: what it reported of it, the
// record taking the level the file then holds.
Adjustment Adjusted(const Settings& settings, UserRecord& record,
                    UserFile& file, RunTallies& tallies) {
  Pass pass(settings);
  const std::vector<PassRecord> reported = PassOver(file, pass);
  tallies = pass.tallies;
  EXPECT_EQ(reported.size(), 1u);
  record = reported.at(0).record;
  return reported.at(0).adjustment;
}

Settings MakeSettings(LevelList levels, int32_t threshold, uint8_t ratio) {
  return Settings{"USERS", "NONE", threshold, ratio, std::move(levels)};
}

TEST(PassTest, MovesUsersBetweenWatchedLevelsAndTheOnesBelow) {
  const struct {
    const char* what;
    LevelList levels;
    int32_t threshold;
    uint8_t ratio;
    uint8_t level;
    double download, upload;
    uint8_t final_level;
    int64_t stable, unstable;
  } cases[] = {
      // clang-format off
      // what, levels, T, R, level, D, U -> final level, Stable, Unstable
      {"ratio exactly at the minimum demotes", {20}, 100, 10, 20, 1000, 100, 19, 0, 1},
      {"threshold exactly reached demotes", {20}, 100, 10, 20, 100, 10, 19, 0, 1},
      {"below the threshold stays", {20}, 100, 10, 20, 99, 1, 20, 0, 0},
      {"ratio below the minimum stays", {20}, 100, 10, 20, 1000, 101, 20, 0, 0},
      {"zero totals read as 1 reach threshold 1", {20}, 1, 1, 20, 0, 0, 19, 0, 1},
      {"zero totals miss threshold 2 and return", {20}, 2, 1, 19, 0, 0, 20, 1, 0},
      {"below the threshold returns whatever the ratio", {20}, 100, 10, 19, 50, 1, 20, 1, 0},
      {"ratio below the minimum returns", {20}, 100, 10, 19, 1000, 200, 20, 1, 0},
      {"ratio at the minimum stays below", {20}, 100, 10, 19, 1000, 100, 19, 0, 0},
      {"negative threshold is met by zero totals", {20}, -5, 1, 20, 0, 0, 19, 0, 1},
      {"negative threshold keeps a good ratio below", {20}, -5, 1, 19, 10, 5, 19, 0, 0},
      {"a negative total misses a negative threshold", {20}, -5, 1, 19, -10, 1, 20, 1, 0},
      {"21 20 demotes twice", {21, 20}, 100, 10, 21, 1000, 10, 19, 0, 2},
      {"20 21 demotes once", {20, 21}, 100, 10, 21, 1000, 10, 20, 0, 1},
      {"adjacent: below threshold rises to L + 1", {20, 21}, 100, 10, 20, 50, 1, 21, 1, 0},
      {"adjacent reversed: below threshold rises", {21, 20}, 100, 10, 20, 50, 1, 21, 1, 0},
      {"adjacent: low ratio rises to L + 1", {21, 20}, 100, 10, 20, 1000, 500, 21, 1, 0},
      {"adjacent: a demotable user ends below", {20, 21}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"adjacent reversed: demotable ends below", {21, 20}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"a duplicate level demotes once", {20, 20}, 100, 10, 20, 1000, 10, 19, 0, 1},
      {"a duplicate level returns once", {20, 20}, 100, 10, 19, 50, 1, 20, 1, 0},
      {"watched 0 is never demoted", {0}, 100, 10, 0, 1000, 10, 0, 0, 0},
      {"watched 0 has no level below it", {0}, 100, 10, 255, 50, 1, 255, 0, 0},
      {"watched 1 returns a user at 0", {1}, 100, 10, 0, 50, 1, 1, 1, 0},
      {"watched 255 demotes to 254", {255}, 100, 10, 255, 1000, 10, 254, 0, 1},
      {"a level neither watched nor below one", {20, 30}, 100, 10, 25, 1000, 1, 25, 0, 0},
      {"no watched levels", {}, 100, 10, 20, 1000, 1, 20, 0, 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UserRecord original =
        BuildUserRecord({"Night Owl", c.level, c.download, c.upload}, 42);
    UserRecord record = original;
    MemoryUserFile file = FileHolding(original);
    RunTallies tallies;
    const Adjustment adjustment = Adjusted(
        MakeSettings(c.levels, c.threshold, c.ratio), record, file, tallies);

    EXPECT_EQ(SecurityLevel(record), c.final_level);
    EXPECT_EQ(tallies.Stable, c.stable);
    EXPECT_EQ(tallies.Unstable, c.unstable);
    const size_t changes = static_cast<size_t>(c.stable + c.unstable);
    EXPECT_EQ(adjustment.changes.size(), changes);
    EXPECT_FALSE(adjustment.left_alone);
    EXPECT_EQ(adjustment.UserRatio, ComputeUserRatio(original));
    // One write of the level decided across all watched levels, or none.
    if (c.final_level != c.level) {
      EXPECT_EQ(file.numbers, std::vector<int64_t>{1});
      ASSERT_EQ(file.written.size(), 1u);
      EXPECT_EQ(file.written[0].bytes, record.bytes);
    } else {
      EXPECT_TRUE(file.numbers.empty());
    }
    UserRecord expected = original;
    SetSecurityLevel(expected, c.final_level);
    EXPECT_EQ(record.bytes, expected.bytes);
  }
}

// A record that changes twice in one pass is written once, from the level
// it was read with to the last one, never to the one in between.
TEST(PassTest, ATwiceChangedRecordIsWrittenOnceWithTheLastLevel) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 21, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(record);
  RunTallies tallies;
  const Adjustment adjustment =
      Adjusted(MakeSettings({21, 20}, 100, 10), record, file, tallies);
  ASSERT_EQ(file.written.size(), 1u);
  EXPECT_EQ(SecurityLevel(file.written[0]), 19);
  EXPECT_EQ(tallies.Unstable, 2);
  ASSERT_EQ(adjustment.changes.size(), 2u);
  EXPECT_EQ(adjustment.changes[0].old_level, 21);
  EXPECT_EQ(adjustment.changes[0].new_level, 20);
  EXPECT_EQ(adjustment.changes[1].old_level, 20);
  EXPECT_EQ(adjustment.changes[1].new_level, 19);
}

TEST(PassTest, AFailedWriteIsNotCounted) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 20, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(record);
  file.fail_writes = true;
  const Settings settings = MakeSettings({20}, 100, 10);
  Pass pass(settings);
  EXPECT_THROW(PassOver(file, pass), RunTimeError);
  EXPECT_EQ(pass.tallies.Unstable, 0);
}

// The level byte changed under the run (the BBS moved the user): the
// record keeps what the other program wrote, and nothing is counted.
TEST(PassTest, ALevelChangedByAnotherProgramIsLeftAlone) {
  UserRecord record = BuildUserRecord({"Byte Bandit", 21, 1000, 10}, 9);
  MemoryUserFile file = FileHolding(record);
  file.level_set_by_another = 25;
  RunTallies tallies;
  const Adjustment adjustment =
      Adjusted(MakeSettings({21, 20}, 100, 10), record, file, tallies);
  EXPECT_TRUE(file.numbers.empty());
  EXPECT_TRUE(adjustment.left_alone);
  EXPECT_EQ(adjustment.level_found, 25);
  EXPECT_TRUE(adjustment.changes.empty());
  EXPECT_EQ(SecurityLevel(record), 25);
  EXPECT_EQ(tallies.Unstable, 0);
  EXPECT_EQ(tallies.Stable, 0);
}

// The pass keeps its block from one block to the next: what it says about
// a record is what a fresh pass says, whatever the record before left in
// the same place of the block.
TEST(PassTest, AKeptBlockHoldsOnlyTheRecordInHand) {
  const Settings settings = MakeSettings({21, 20}, 100, 10);
  const struct {
    uint8_t level;
    double download, upload;
    int level_set_by_another;  // -1: none
  } records[] = {
      {21, 1000, 10, 25},  // left alone
      {21, 1000, 10, -1},  // two demotions
      {20, 50, 1, -1},     // one return
      {25, 1000, 1, -1},   // nothing
      {19, 50, 0, 30},     // left alone again
      {19, 0, 7, -1},      // a return after it
  };
  Pass kept(settings);
  for (const auto& r : records) {
    SCOPED_TRACE(int{r.level});
    const UserRecord original =
        BuildUserRecord({"Byte Bandit", r.level, r.download, r.upload}, 9);
    UserRecord fresh_record = original;
    MemoryUserFile fresh_file = FileHolding(original);
    MemoryUserFile kept_file = FileHolding(original);
    fresh_file.level_set_by_another = r.level_set_by_another;
    kept_file.level_set_by_another = r.level_set_by_another;
    RunTallies fresh_tallies;
    const Adjustment fresh =
        Adjusted(settings, fresh_record, fresh_file, fresh_tallies);
    kept.tallies = RunTallies{};  // the kept block, from record 1 again
    const std::vector<PassRecord> reported = PassOver(kept_file, kept);
    ASSERT_EQ(reported.size(), 1u);
    const Adjustment& adjustment = reported[0].adjustment;
    EXPECT_EQ(adjustment.UserRatio, fresh.UserRatio);
    EXPECT_EQ(adjustment.left_alone, fresh.left_alone);
    EXPECT_EQ(adjustment.level_found, fresh.level_found);
    ASSERT_EQ(adjustment.changes.size(), fresh.changes.size());
    for (size_t i = 0; i < fresh.changes.size(); ++i) {
      EXPECT_EQ(adjustment.changes[i].old_level, fresh.changes[i].old_level);
      EXPECT_EQ(adjustment.changes[i].new_level, fresh.changes[i].new_level);
    }
    EXPECT_EQ(reported[0].record.bytes, fresh_record.bytes);
    EXPECT_EQ(kept.tallies.Stable, fresh_tallies.Stable);
    EXPECT_EQ(kept.tallies.Unstable, fresh_tallies.Unstable);
  }
}

// The last entry's levels each compared with its record: a level the file
// no longer holds for the same name is found and said, with its numbers;
// one it holds, one of another name, or one the entry said did not stick
// is not, even in a slot of the block where the record before was found.
TEST(PassTest, ALevelTheLastEntryStoredIsFoundWhereNoLongerHeld) {
  const int64_t kSecondBlock = kRecordsPerBlock + 1;  // its first record
  const struct {
    int64_t record;
    const char* stored_name;  // in the last entry
    uint8_t before, after;    // the entry's level change
    const char* file_name;
    uint8_t file_level;
    bool not_stuck;
    std::string line;  // said for the record; empty: none
  } cases[] = {
      {2, "Ann Lee", 20, 19, "Ann Lee", 20, false,
       "record 2 Ann Lee: last run's 20 -> 19 no longer holds (the file has "
       "20)"},
      {4, "Robert Raymond Longfellow", 25, 24, "Robert Raymond Longfellow", 7,
       false,
       "record 4 Robert Raymond Longfellow: last run's 25 -> 24 no longer "
       "holds (the file has 7)"},
      {3, "Ann Lee", 20, 19, "Ann Lee", 19, false, ""},
      {5, "Someone Else", 20, 19, "Ann Lee", 20, false, ""},
      {kSecondBlock + 1, "Al", 30, 29, "Al", 31, false,
       "record " + std::to_string(kSecondBlock + 1) +
           " Al: last run's 30 -> 29 no longer holds (the file has 31)"},
      {kSecondBlock + 3, "Ann Lee", 20, 19, "Ann Lee", 20, true, ""},
  };
  std::vector<UserSpec> users(kRecordsPerBlock + 10,
                              UserSpec{"Ann Lee", 50, 10, 10});
  HeldLevels held;
  for (const auto& c : cases) {
    users[c.record - 1] = UserSpec{c.file_name, c.file_level, 10, 10};
    held.levels.push_back(HeldLevels::Level{
        c.record, static_cast<uint32_t>(held.names.size()),
        static_cast<uint16_t>(std::string_view(c.stored_name).size()), c.before,
        c.after});
    held.names += c.stored_name;
    if (c.not_stuck) held.not_stuck.push_back(c.record);
  }
  MemoryUserFile file(BuildUserFileImage(users));
  const Settings settings = MakeSettings({30}, 100, 10);
  Pass pass(settings);
  pass.last_entry_levels.emplace(LastEntryReader(&held));
  const std::vector<PassRecord> reported = PassOver(file, pass);
  ASSERT_EQ(reported.size(), users.size());
  for (size_t i = 0; i < reported.size(); ++i) {
    const int64_t record = static_cast<int64_t>(i) + 1;
    const auto c =
        std::find_if(std::begin(cases), std::end(cases),
                     [&](const auto& c) { return c.record == record; });
    const std::string expected = c == std::end(cases) ? "" : c->line;
    const NoLongerHeld& found = reported[i].no_longer_held;
    ASSERT_EQ(bool(found), !expected.empty()) << "record " << record;
    if (!found) continue;
    EXPECT_EQ(found->line, expected);
    EXPECT_EQ(found->lost, (JournalLost{record, c->stored_name, c->before,
                                        c->after, c->file_level}));
  }
}

TEST(PassTest, CountsWhereEachUserStandsAfterThePass) {
  const struct {
    const char* what;
    LevelList levels;
    UserSpec user;
    int64_t stable, unstable, at, below, total_stable, total_unstable;
  } cases[] = {
      // clang-format off
      // what, levels, user -> Stable, Unstable, AtLevel, BelowLevel,
      // TotalStable, TotalUnstable
      {"unchanged at a watched level", {20, 30}, {"a", 20, 50, 1}, 0, 0, 1, 0, 1, 0},
      {"demoted in this run", {20, 30}, {"b", 20, 250, 20}, 0, 1, 0, 1, 0, 2},
      {"returned in this run", {20, 30}, {"c", 29, 50, 1}, 1, 0, 1, 0, 2, 0},
      {"unchanged below a watched level", {20, 30}, {"d", 19, 1000, 10}, 0, 0, 0, 1, 0, 1},
      {"a level listed twice counts twice", {20, 20}, {"e", 20, 50, 1}, 0, 0, 2, 0, 2, 0},
      {"demoted with an adjacent level watched", {20, 21}, {"f", 20, 1000, 10}, 0, 1, 0, 1, 0, 2},
      {"a user at 0 with 0 watched", {0}, {"g", 0, 1000, 10}, 0, 0, 1, 0, 1, 0},
      {"nobody is below a watched 0", {0}, {"h", 255, 1000, 10}, 0, 0, 0, 0, 0, 0},
      {"no watched levels", {}, {"i", 20, 1000, 10}, 0, 0, 0, 0, 0, 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryUserFile file(BuildUserFileImage({c.user}));
    const Settings settings = MakeSettings(c.levels, 100, 10);
    Pass pass(settings);
    PassOver(file, pass);
    const RunTallies& tallies = pass.tallies;
    EXPECT_EQ(tallies.RecordNumber, 1);
    EXPECT_EQ(tallies.Stable, c.stable);
    EXPECT_EQ(tallies.Unstable, c.unstable);
    EXPECT_EQ(tallies.AtLevel, c.at);
    EXPECT_EQ(tallies.BelowLevel, c.below);
    EXPECT_EQ(tallies.TotalStable, c.total_stable);
    EXPECT_EQ(tallies.TotalUnstable, c.total_unstable);
  }
}

// Every level the pass can make from a record's, the undo sets back from
// the backup; a record the pass leaves is one the undo leaves.
TEST(PassTest, EveryChangeThePassMakesTheUndoSetsBack) {
  const LevelList level_lists[] = {{20},     {20, 30}, {21, 20},
                                   {20, 21}, {1, 0},   {255, 254}};
  const double totals[][2] = {{0, 0},      {50, 1},  {100, 10},
                              {1000, 500}, {1e6, 1}, {99, 0}};
  int set_back = 0;
  for (const LevelList& levels : level_lists) {
    for (const int32_t threshold : {-5, 1, 100}) {
      const Settings settings{"USERS", "NONE", threshold, 10, levels};
      for (int level = 0; level < 256; ++level) {
        for (const auto& total : totals) {
          const UserRecord backup = BuildUserRecord(
              {"CAROL", static_cast<uint8_t>(level), total[0], total[1]}, 7);
          UserRecord now = backup;
          MemoryUserFile file = FileHolding(backup);
          RunTallies tallies;
          Adjusted(settings, now, file, tallies);
          const UndoVerdict verdict = JudgeRecord(levels, now, backup);
          if (SecurityLevel(now) == level) {
            ASSERT_EQ(verdict, UndoVerdict::kUnchanged) << level;
          } else {
            ASSERT_EQ(verdict, UndoVerdict::kSetBack)
                << "level " << level << " made " << int{SecurityLevel(now)};
            ++set_back;
          }
        }
      }
    }
  }
  EXPECT_GT(set_back, 100);  // the grid does reach the rules
}

// Through the real user file: a pass that changes nothing leaves the file
// untouched, its time too, and one that changes a level writes that byte.
TEST(PassTest, APassOnlyWritesTheRecordsWhoseLevelChanged) {
  const TempFolder folder{"quevis-pass"};
  const std::string users_path = folder / "USERS";
  const Settings settings{"USERS", "NONE", 100, 10, {20, 30}};
  const std::vector<UserSpec> unchanged = {{"Below Threshold", 20, 50, 1},
                                           {"Low Ratio", 30, 500, 100},
                                           {"Unwatched", 50, 900, 1}};
  std::vector<UserSpec> one_change = unchanged;
  one_change.insert(one_change.begin() + 1, {"Demoted", 20, 250, 20});

  for (const auto& users : {unchanged, one_change}) {
    const std::vector<uint8_t> image = BuildUserFileImage(users);
    WriteWholeFile(users_path, image);
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, users_path.c_str(), old_times, 0), 0);

    auto file = OpenUserFile(users_path);
    Pass pass(settings);
    PassOver(*file, pass);
    file->CloseUserFile();

    std::vector<uint8_t> expected = image;
    if (users.size() == one_change.size()) {
      expected[2 * kRecordSize + kSecurityLevelOffset] = 19;
    }
    EXPECT_EQ(ReadWholeFile(users_path), expected);
    struct stat status;
    ASSERT_EQ(stat(users_path.c_str(), &status), 0);
    if (users.size() == unchanged.size()) {
      EXPECT_EQ(status.st_mtim.tv_sec, old_times[1].tv_sec);
    }
  }
}

}  // namespace
}  // namespace quevis
