#include "files/spill_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace quevis {
namespace {

// TMPDIR set for one test and put back after it.
class TemporaryFolderIs {
 public:
  explicit TemporaryFolderIs(const char* folder) {
    if (const char* was = getenv("TMPDIR")) was_ = was;
    setenv("TMPDIR", folder, 1);
  }
  ~TemporaryFolderIs() {
    if (was_) {
      setenv("TMPDIR", was_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> was_;
};

// Records of every shape, many pieces' worth, come back whole and in
// order, while no more than about a piece is ever held in memory; where no
// unnamed file can be had they are held instead, and come back the same.
TEST(SpillFileTest, RecordsComeBackInOrderWithAPieceHeld) {
  std::vector<std::string> records = {"", std::string(1, '\0'), "a\nb\r\n",
                                      std::string(SpillFile::kPiece * 2, 'L')};
  for (int n = 0; records.size() < 20000; ++n) {
    records.push_back("row " + std::to_string(n) + std::string(n % 50, 'x'));
  }
  const struct {
    const char* what;
    const char* folder;
    bool held_small;
  } cases[] = {
      {"an unnamed file", "/tmp", true},
      {"no temporary folder", "/nowhere/at/all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolderIs folder(c.folder);
    SpillFile spill;
    EXPECT_TRUE(spill.empty());
    size_t most_held = 0;
    for (const std::string& record : records) {
      spill.Append(record);
      if (record.size() < SpillFile::kPiece) {
        most_held = std::max(most_held, spill.held_bytes());
      }
    }
    EXPECT_FALSE(spill.empty());
    if (c.held_small) {
      EXPECT_LT(most_held, 2 * SpillFile::kPiece);
    } else {
      EXPECT_GT(most_held, 10 * SpillFile::kPiece);
    }
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> back;
      spill.ReadBack(
          [&back](std::string_view record) { back.emplace_back(record); });
      // Read once: a second read finds nothing, and the spill is reusable.
      EXPECT_EQ(back, round == 0 ? records : std::vector<std::string>{"again"});
      EXPECT_TRUE(spill.empty());
      spill.Append("again");
    }
  }
}

}  // namespace
}  // namespace quevis
