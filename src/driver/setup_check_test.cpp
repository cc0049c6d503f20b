/*
 * Tests the report text, the exit status and the level warnings on values built in memory, so no
 * configuration or user file is needed. GoodSetup gives a SetupCheck whose files are all usable
 * but whose configuration carries two warnings; the tests copy it, change one part and compare the
 * text. CheckSetup itself is not called here. CrowdedBelowWarnings is called directly with made-up
 * counts of users.
 */
#include "driver/setup_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quevis {
namespace {

Configuration DemoConfiguration() {
  Configuration read;
  read.path = "QUEVIS.CFG";
  read.settings.UsersPath = "USERS";
  read.settings.BulletinPath = "BLT3";
  read.settings.DownloadThreshold = 0;
  read.settings.MinimumRatio = 10;
  read.settings.LevelList = {20, 30};
  // One warning tied to a setting and one about the whole file, so both places where a warning can
  // be printed are covered. The whole-file one comes second here but is named first in the last
  // line.
  read.warnings = {{3, "\"500 \" is not a number; read as threshold 0"},
                   {0, "the file has 4 lines, not 5"}};
  return read;
}

// Each call builds a fresh value, so a test can change its copy freely. level_warnings stays 0,
// which makes the warnings count as ones --strict refuses. The text "fine" stands in the brackets
// after "usable".
SetupCheck GoodSetup() {
  SetupCheck check;
  check.current_folder = "/srv/bbs";
  check.configuration = DemoConfiguration();
  check.files = {{"user file", "USERS", {}, "fine"},
                 {"backup", "USERS.BAK", {}, "fine"},
                 {"plain bulletin", "BLT3", {}, "fine"},
                 {"colour bulletin", "BLT3G", {}, "fine"}};
  return check;
}

// Compares the full report as one string, so the order of its parts, the indents and the line ends
// are all fixed by it. A change to any wording in SetupCheckText has to be made here as well.
TEST(SetupCheckTextTest, NamesTheConfigurationEachSettingAndEachFile) {
  EXPECT_TRUE(RunCouldProceed(GoodSetup()));
  EXPECT_EQ(SetupCheckText(GoodSetup(), false),
            "quevis --check: nothing is written, locked or changed\n"
            "current folder: /srv/bbs (relative paths start here)\n"
            "configuration: QUEVIS.CFG\n"
            "  line 1, user file: USERS\n"
            "  line 2, bulletins: BLT3 and BLT3G\n"
            "  line 3, download threshold: 0\n"
            "    warning: \"500 \" is not a number; read as threshold 0\n"
            "  line 4, minimum ratio: 10\n"
            "  line 5, watched levels: 20 30\n"
            "  warning: the file has 4 lines, not 5\n"
            "files a run would use:\n"
            "  user file USERS: usable (fine)\n"
            "  backup USERS.BAK: usable (fine)\n"
            "  plain bulletin BLT3: usable (fine)\n"
            "  colour bulletin BLT3G: usable (fine)\n"
            "a run could proceed, but QUEVIS.CFG reads other than it looks as "
            "a whole and on line 3 (the warnings above); --strict would "
            "refuse the run\n");
  // A run could proceed, yet the status is 1 because of the warnings.
  EXPECT_EQ(SetupCheckStatus(GoodSetup()), 1);
}

// The status is 0 only for a run that could proceed with no setting
// warned about; the last line names where the warnings are.
TEST(SetupCheckTextTest, AWarnedSettingIsStatusOneAndTheLastLineSaysWhere) {
  const struct {
    std::vector<int> warned_lines;
    std::string last_line;
    int status;
  } cases[] = {
      {{}, "a run could proceed\n", 0},
      {{5},
       "a run could proceed, but QUEVIS.CFG reads other than it looks on line "
       "5 (the warnings above); --strict would refuse the run\n",
       1},
      {{3, 5, 3, 1},
       "a run could proceed, but QUEVIS.CFG reads other than it looks on "
       "lines 1, 3 and 5 (the warnings above); --strict would refuse the "
       "run\n",
       1},
  };
  for (const auto& c : cases) {
    SetupCheck check = GoodSetup();
    // Drops the two warnings GoodSetup brings, so that only the case's own lines are left and the
    // first case has none.
    check.configuration->warnings.clear();
    for (int line : c.warned_lines) {
      check.configuration->warnings.push_back({line, "text"});
    }
    const std::string text = SetupCheckText(check, true);
    // Only the end is compared, as the warnings printed above the verdict differ from case to
    // case.
    EXPECT_TRUE(text.ends_with(c.last_line)) << text;
    EXPECT_EQ(SetupCheckStatus(check), c.status) << text;
  }
  // The two warnings are still present here, but a file problem decides the verdict. One problem
  // also checks the singular form.
  SetupCheck check = GoodSetup();
  check.files[0].problems = {"USERS: No such file or directory"};
  EXPECT_TRUE(SetupCheckText(check, true)
                  .ends_with("a run could not proceed: 1 problem\n"));
  EXPECT_EQ(SetupCheckStatus(check), 1);
}

// Quiet keeps the warnings (with the line they belong to), the problems
// and the verdict; a warning alone does not stop a run.
TEST(SetupCheckTextTest, QuietKeepsWarningsProblemsAndTheVerdict) {
  // The first two files stay usable and must vanish from the quiet text, while the two bulletins
  // appear with their problems. The problems are counted over all files, giving 2.
  SetupCheck check = GoodSetup();
  check.files[2].problems = {"absent/BLT3: No such file or directory"};
  check.files[3].problems = {"absent/BLT3G: No such file or directory"};
  EXPECT_FALSE(RunCouldProceed(check));
  EXPECT_EQ(SetupCheckText(check, true),
            "  line 3, download threshold: 0\n"
            "    warning: \"500 \" is not a number; read as threshold 0\n"
            "  warning: the file has 4 lines, not 5\n"
            "  plain bulletin BLT3: not usable\n"
            "    absent/BLT3: No such file or directory\n"
            "  colour bulletin BLT3G: not usable\n"
            "    absent/BLT3G: No such file or directory\n"
            "a run could not proceed: 2 problems\n");
  // With no file problem, quiet leaves just the warned setting, the warnings and the verdict;
  // settings without a warning are gone.
  EXPECT_EQ(SetupCheckText(GoodSetup(), true),
            "  line 3, download threshold: 0\n"
            "    warning: \"500 \" is not a number; read as threshold 0\n"
            "  warning: the file has 4 lines, not 5\n"
            "a run could proceed, but QUEVIS.CFG reads other than it looks as "
            "a whole and on line 3 (the warnings above); --strict would "
            "refuse the run\n");
}

// Without a configuration the failure line is printed even under quiet, and no setting or file
// lines follow it.
TEST(SetupCheckTextTest, AConfigurationNotReadIsTheOneProblem) {
  SetupCheck check;
  check.current_folder = "/srv/bbs";
  check.configuration_failure =
      "QUEVIS.CFG file missing! (searched: the current folder /srv/bbs)";
  EXPECT_FALSE(RunCouldProceed(check));
  EXPECT_EQ(SetupCheckText(check, true),
            "configuration: QUEVIS.CFG file missing! (searched: the current "
            "folder /srv/bbs)\n"
            "a run could not proceed: 1 problem\n");
}

// How line 2 reads, and how the bulletin files are named for it.
TEST(SetupCheckTextTest, TheBulletinLineSaysWhereTheBulletinsGo) {
  const struct {
    std::string bulletin_path;
    std::string shown;
  } cases[] = {
      {"BLT3", "  line 2, bulletins: BLT3 and BLT3G\n"},
      {"none", "  line 2, bulletins: none (no bulletins)\n"},
      {"",
       "  line 2, bulletins: empty (the plain bulletin to standard output, "
       "the colour one to G)\n"},
      {" BLT3", "  line 2, bulletins: \" BLT3\" and \" BLT3G\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bulletin_path);
    SetupCheck check = GoodSetup();
    check.configuration->settings.BulletinPath = c.bulletin_path;
    EXPECT_NE(SetupCheckText(check, false).find(c.shown), std::string::npos)
        << SetupCheckText(check, false);
  }
}

// A watched level with more users one below it than at it: most likely a
// mistyped level list (20 31 for 20 30), or a night that moved most users
// down.
TEST(CrowdedBelowWarningsTest, WarnsWhereMoreStandBelowAWatchedLevel) {
  // Users not listed in a case count as 0. In the second case 709 at 30 against 0 at 31 draws a
  // warning, while 19 with 5 against 20 with 100 does not; the fourth shows that 0 against 0 is no
  // warning.
  const struct {
    LevelList levels;
    std::vector<std::pair<int, int64_t>> users;  // level, how many
    std::vector<std::string> warned;             // the levels warned of
  } cases[] = {
      {{20, 30}, {{19, 5}, {20, 100}, {29, 3}, {30, 50}}, {}},
      {{20, 31}, {{19, 5}, {20, 100}, {30, 709}, {31, 0}}, {"31"}},
      {{20, 31}, {{30, 384}, {31, 117}}, {"31"}},  // none at 20 or 19
      {{20, 31}, {{19, 0}, {20, 0}, {30, 0}, {31, 0}}, {}},
      {{20}, {{19, 300}, {20, 200}}, {"20"}},         // a night that moved most
      {{20, 19}, {{18, 1}, {19, 400}, {20, 1}}, {}},  // 19 is watched too
      {{0, 20, 20}, {{19, 9}, {20, 1}}, {"20"}},      // 0 has no level below;
                                                      // twice listed, once said
  };
  for (const auto& c : cases) {
    // The braces set all 256 counts to 0 before the case fills in its own.
    UsersAtLevel users_at{};
    for (const auto& [level, count] : c.users) users_at[level] = count;
    std::vector<std::string> warned;
    for (const ConfigurationWarning& warning :
         CrowdedBelowWarnings(c.levels, users_at)) {
      EXPECT_EQ(warning.line, 5);
      // Takes the level out of the text: "level " is 6 characters, so for "level 31 is watched"
      // the next space is at 8 and the 2 characters from 6 give "31". A new opening for the
      // warning would break this.
      warned.push_back(warning.text.substr(6, warning.text.find(' ', 6) - 6));
    }
    EXPECT_EQ(warned, c.warned) << c.levels.size();
  }
  UsersAtLevel typo{};
  typo[30] = 709;
  typo[31] = 3;
  // The whole wording is compared once, with both counts in it. at(0) throws if no warning came
  // back, so the test fails instead of reading past the end.
  EXPECT_EQ(CrowdedBelowWarnings({31}, typo).at(0).text,
            "level 31 is watched, and more users stand at 30 (709) than at 31 "
            "(3): a run raises each one at 30 to 31 unless they reach both "
            "limits; check that 31 is the level meant");
}

}  // namespace
}  // namespace quevis
