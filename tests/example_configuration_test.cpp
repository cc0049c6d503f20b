// The example configuration that is installed, and the manual page's
// example, are real: they read as the settings they describe, and the level
// changes the manual page walks through are the ones the rules make.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "driver/pass.h"
#include "tests/test_support.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

std::string SourceFile(const std::string& relative_path) {
  return test::ReadFileBytes(std::string(QUEVIS_SOURCE_DIR) + "/" +
                             relative_path);
}

// The lines of the manual page's first example block (.EX to .EE).
std::vector<std::string> FirstManualExample() {
  std::istringstream page(SourceFile("doc/quevis.1"));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    if (line == ".EX") {
      inside = true;
    } else if (line == ".EE") {
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(ExampleConfigurationTest, ReadsAsTheSettingsItDescribes) {
  const Settings settings =
      ParseConfiguration(SourceFile("doc/QUEVIS.CFG.example"));
  EXPECT_EQ(settings.UsersPath, "/srv/bbs/data/USERS");
  EXPECT_EQ(settings.BulletinPath, "/srv/bbs/gen/RATIO");
  EXPECT_EQ(settings.DownloadThreshold, 100);
  EXPECT_EQ(settings.MinimumRatio, 10);
  EXPECT_EQ(settings.LevelList, (LevelList{20, 30}));
}

TEST(ExampleConfigurationTest, IsTheManualPageExample) {
  const std::vector<std::string> lines =
      ConfigurationLines(SourceFile("doc/QUEVIS.CFG.example"));
  EXPECT_EQ(FirstManualExample(),
            std::vector<std::string>(lines.begin(), lines.end()));
}

// The README shows the example file whole, byte for byte, in the fenced
// block after its "Example (`doc/QUEVIS.CFG.example`" line.
TEST(ExampleConfigurationTest, IsTheReadmeExample) {
  const std::string readme = SourceFile("README.md");
  const size_t named = readme.find("Example (`doc/QUEVIS.CFG.example`");
  ASSERT_NE(named, std::string::npos);
  const size_t open = readme.find("```\n", named);
  ASSERT_NE(open, std::string::npos);
  const size_t start = open + 4;
  const size_t close = readme.find("\n```\n", start);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(readme.substr(start, close + 1 - start),
            SourceFile("doc/QUEVIS.CFG.example"));
}

// "A user at level 20 with a download total of 250 and an upload total of
// 20 drops to 19; once the uploads reach 26 the user returns to 20."
TEST(ExampleConfigurationTest, MovesUsersAsTheManualPageSays) {
  const Settings settings =
      ParseConfiguration(SourceFile("doc/QUEVIS.CFG.example"));
  const struct {
    UserSpec user;
    uint8_t level_after;
  } cases[] = {
      {{"DEMOTED", 20, 250, 20}, 19},  {{"STILL BELOW", 19, 250, 25}, 19},
      {{"RETURNED", 19, 250, 26}, 20}, {{"UNDER THRESHOLD", 30, 99, 1}, 30},
      {{"UNWATCHED", 25, 250, 1}, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.name);
    MemoryUserFile user_file(BuildUserFileImage({c.user}));
    Pass pass(settings);
    UserRecord record;
    RunThePass(
        user_file, pass,
        [&record](const PassRecord& passed) { record = passed.record; }, [] {});
    EXPECT_EQ(SecurityLevel(record), c.level_after);
    EXPECT_EQ(user_file.numbers.size(),
              c.level_after == c.user.level ? 0u : 1u);
  }
}

}  // namespace
}  // namespace quevis
