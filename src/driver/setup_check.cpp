/*
 * Looks a setup over without running it, and gives a real run its refusals. CheckSetup reads the
 * configuration, counts the users at each level for extra warnings and gathers one FileCheck per
 * file. Its SetupCheck is then only read: RunCouldProceed and SettingsWarned judge it, and both
 * the exit status and the last line of the report rest on those two answers. RunFileChecks
 * collects problems file by file, while RefuseRunFiles throws on the first refusal; both start
 * from RunFileRefusals over the same names.
 */
#include "driver/setup_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "driver/exit_status.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "present/bulletins.h"
#include "present/error_box.h"
#include "text/errors.h"
#include "text/number_text.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

std::string CurrentFolder() {
  // getcwd fails when the path and its terminator do not fit in these 4096 bytes, and the report
  // then says (unknown) instead of the check stopping.
  std::string folder(4096, '\0');
  if (getcwd(folder.data(), folder.size()) == nullptr) return "(unknown)";
  folder.resize(folder.find('\0'));
  return ShownPath(folder);
}

// The text of each of the five lines as read, after its label.
std::vector<std::string> SettingTexts(const Settings& settings) {
  std::string bulletins;
  if (BulletinsSuppressed(settings.BulletinPath)) {
    bulletins = ShownPath(settings.BulletinPath) + " (no bulletins)";
  } else if (settings.BulletinPath.empty()) {
    bulletins =
        "empty (the plain bulletin to standard output, the colour "
        "one to G)";
  } else {
    bulletins = ShownPath(settings.BulletinPath) + " and " +
                ShownPath(ColourBulletinPath(settings.BulletinPath));
  }
  // The order is relied on: AddConfigurationLines takes element line - 1 as the text of that
  // settings line.
  return {
      "line 1, user file: " + ShownPath(settings.UsersPath),
      "line 2, bulletins: " + bulletins,
      "line 3, download threshold: " + DecimalText(settings.DownloadThreshold),
      "line 4, minimum ratio: " + DecimalText(settings.MinimumRatio),
      "line 5, watched levels: " + (settings.LevelList.empty()
                                        ? std::string("none")
                                        : DecimalListText(settings.LevelList)),
  };
}

void AddConfigurationLines(std::string& text, const Configuration& read,
                           bool quiet) {
  if (!quiet) text += "configuration: " + ShownPath(read.path) + "\n";
  const std::vector<std::string> settings = SettingTexts(read.settings);
  for (int line = 1; line <= 5; ++line) {
    bool shown = !quiet;
    if (shown) text += "  " + settings[line - 1] + "\n";
    for (const ConfigurationWarning& warning : read.warnings) {
      if (warning.line != line) continue;
      if (!shown) text += "  " + settings[line - 1] + "\n";
      shown = true;
      text += "    warning: " + warning.text + "\n";
    }
  }
  for (const ConfigurationWarning& warning : read.warnings) {
    if (warning.line == 0) text += "  warning: " + warning.text + "\n";
  }
}

void AddFileLines(std::string& text, const std::vector<FileCheck>& files,
                  bool quiet) {
  if (!quiet) text += "files a run would use:\n";
  for (const FileCheck& file : files) {
    const std::string name =
        "  " + file.role + " " +
        (file.path.empty() ? "(standard output)" : ShownPath(file.path));
    if (file.problems.empty()) {
      if (!quiet) text += name + ": usable (" + file.usable_means + ")\n";
      continue;
    }
    text += name + ": not usable\n";
    for (const std::string& problem : file.problems) {
      text += "    " + problem + "\n";
    }
  }
}

// How many users stand at each level, over the whole user file; nothing
// when it cannot be read (its own problems say why).
std::optional<UsersAtLevel> CountUsersAtLevels(const std::string& users_path) {
  try {
    std::unique_ptr<UserFile> file = OpenUserFileForPreview(users_path);
    UsersAtLevel counts{};
    UserRecord record;
    int64_t n = 0;
    // Counting starts at record 1, since record 0 is not a user record, and the first read comes
    // before any test for the end.
    do {
      file->ReadUserRecord(++n, record);
      ++counts[SecurityLevel(record)];
    } while (!file->UserFileAtEnd());
    return counts;
  } catch (const std::exception&) {
    // Counts gathered before a failed read are dropped, so no warning is drawn from part of a
    // file.
    return std::nullopt;
  }
}

}  // namespace

std::vector<ConfigurationWarning> CrowdedBelowWarnings(
    const LevelList& levels, const UsersAtLevel& users_at) {
  std::vector<ConfigurationWarning> warnings;
  std::array<bool, 256> warned{};
  for (const uint8_t level : levels) {
    // Level 0 has none below it, and level - 1 would index outside users_at; warned makes a level
    // listed twice warn once.
    if (level == 0 || warned[level]) continue;
    const int64_t at = users_at[level];
    const int64_t below = users_at[level - 1];
    // The count below must be strictly larger. With 20 31 watched, 40 users at 30 and none at 31,
    // 40 > 0 passes, 30 is not in the list, and level 31 is warned about.
    if (below <= at) continue;
    if (std::find(levels.begin(), levels.end(), level - 1) != levels.end()) {
      continue;
    }
    warned[level] = true;
    const std::string level_text = DecimalText(int{level});
    const std::string under = DecimalText(level - 1);
    // 5 is the settings line of the watched levels, so AddConfigurationLines prints this under
    // that setting.
    warnings.push_back(
        {5, "level " + level_text + " is watched, and more users stand at " +
                under + " (" + DecimalText(below) + ") than at " + level_text +
                " (" + DecimalText(at) + "): a run raises each one at " +
                under + " to " + level_text +
                " unless they reach both limits; check that " + level_text +
                " is the level meant"});
  }
  return warnings;
}

RunFileNames RunFileNamesOf(const Settings& settings,
                            const std::string& configuration_path) {
  RunFileNames names;
  const std::string& users = settings.UsersPath;
  names.path(RunFile::kUserFile) = users;
  names.path(RunFile::kBackup) = BackupPath(users);
  names.path(RunFile::kJournal) = JournalPath(users);
  AddBulletinNames(settings.BulletinPath, names);
  names.configuration = configuration_path;
  return names;
}

namespace {

// A file's check: the rule of the run's files (refusals, by RunFile), and
// only when it passes, the file's own needs (which would mostly say the
// same again).
FileCheck CheckOf(const RunFileNames& names,
                  const std::array<PathRefusal, kRunFileCount>& refusals,
                  RunFile file, std::string role,
                  std::vector<std::string> (*own)(const RunFileNames&),
                  std::string usable_means) {
  FileCheck check{
      std::move(role), names.path(file), {}, std::move(usable_means)};
  // refusals is indexed by RunFile's numeric value, so the array from RunFileRefusals must follow
  // the enumerators' order.
  if (const PathRefusal& refusal = refusals[static_cast<size_t>(file)]) {
    check.problems.push_back(refusal.reason);
  } else {
    // own is a plain function pointer, so the lambdas passed for it cannot capture and reach the
    // names only through their argument.
    check.problems = own(names);
  }
  return check;
}

std::vector<std::string> Lines(const PathRefusal& refusal) {
  if (!refusal) return {};
  return {refusal.reason};
}

}  // namespace

std::vector<FileCheck> RunFileChecks(const RunFileNames& names) {
  const std::array<PathRefusal, kRunFileCount> refusals =
      RunFileRefusals(names);
  std::vector<FileCheck> checks;
  checks.push_back(CheckOf(
      names, refusals, RunFile::kUserFile, "user file",
      [](const RunFileNames& n) {
        return UserFileOwnProblems(n.path(RunFile::kUserFile));
      },
      "a regular file, writable, not locked by a run"));
  checks.push_back(CheckOf(
      names, refusals, RunFile::kBackup, "backup",
      [](const RunFileNames& n) {
        return BackupProblems(n.path(RunFile::kUserFile));
      },
      "replaceable, its folder writable"));
  checks.push_back(CheckOf(
      names, refusals, RunFile::kJournal, "journal",
      [](const RunFileNames& n) { return Lines(JournalOwnRefusal(n)); },
      "a journal, readable and writable, or none yet"));
  const std::string& plain = names.path(RunFile::kPlainBulletin);
  // The colour bulletin's name decides for both: when it is empty neither bulletin is checked,
  // while an empty plain name beside it means standard output.
  if (!names.path(RunFile::kColourBulletin).empty()) {
    checks.push_back(CheckOf(
        names, refusals, RunFile::kPlainBulletin, "plain bulletin",
        [](const RunFileNames& n) {
          return Lines(BulletinRefusal(n, RunFile::kPlainBulletin));
        },
        plain.empty() ? "written after the run's lines"
                      : "a regular file or none yet, its folder writable"));
    checks.push_back(CheckOf(
        names, refusals, RunFile::kColourBulletin, "colour bulletin",
        [](const RunFileNames& n) {
          return Lines(BulletinRefusal(n, RunFile::kColourBulletin));
        },
        "a regular file or none yet, its folder writable"));
  }
  return checks;
}

void RefuseRunFiles(const RunFileNames& names,
                    const struct stat* users_opened) {
  // Order settles which refusal is reported: the opened user file first, then the shared rule in
  // the array's order, then the journal's own needs. Each step counts only while refusal is still
  // unset, so an earlier one is not overwritten.
  PathRefusal refusal;
  if (users_opened != nullptr) {
    refusal = OpenedRunFileRefusal(names, RunFile::kUserFile, *users_opened);
  }
  for (const PathRefusal& found : RunFileRefusals(names)) {
    if (!refusal) refusal = found;
  }
  if (!refusal) refusal = JournalOwnRefusal(names);
  if (refusal) ThrowRefusalBox(refusal, IoDirection::kWrite);
}

SetupCheck CheckSetup(const ConfigurationSource& source) {
  SetupCheck check;
  check.current_folder = CurrentFolder();
  check.account_line = source.account_line;
  try {
    check.configuration = ReadConfiguration(source);
  } catch (const BoxedError& error) {
    // The check returns here with no configuration and no files, so the functions below test
    // configuration before they look at files.
    check.configuration_failure = ErrorBoxLine(error.box(), error.detail());
    return check;
  } catch (const RunTimeError& error) {
    check.configuration_failure = RunTimeErrorCause(error);
    return check;
  }
  const Settings& settings = check.configuration->settings;
  const std::string& users = settings.UsersPath;
  // A watched level with more users one below it than at it is most
  // likely a typo (20 31 for 20 30), or a night that moved most of them
  // down: the file tells it apart.
  if (const std::optional<UsersAtLevel> counts = CountUsersAtLevels(users)) {
    for (ConfigurationWarning& warning :
         CrowdedBelowWarnings(settings.LevelList, *counts)) {
      check.configuration->warnings.push_back(std::move(warning));
      // The size of warnings less this count is how many came from reading the configuration: 3
      // warnings with level_warnings at 1 leave 2, and the report then mentions --strict.
      ++check.level_warnings;
    }
  }
  check.files =
      RunFileChecks(RunFileNamesOf(settings, check.configuration->path));
  return check;
}

namespace {

// "on lines 3 and 5", "as a whole", "as a whole and on line 3": where the
// warnings are.
std::string WhereWarned(const std::vector<ConfigurationWarning>& warnings) {
  bool whole = false;
  std::vector<int> lines;
  for (const ConfigurationWarning& warning : warnings) {
    if (warning.line == 0) {
      whole = true;
    } else if (std::find(lines.begin(), lines.end(), warning.line) ==
               lines.end()) {
      lines.push_back(warning.line);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string where = whole ? "as a whole" : "";
  if (lines.empty()) return where;
  if (whole) where += " and ";
  where += lines.size() == 1 ? "on line " : "on lines ";
  for (size_t index = 0; index < lines.size(); ++index) {
    // The last separator is " and ", the others are commas: 1, 3 and 5 in lines give "1, 3 and 5".
    if (index > 0) where += index + 1 == lines.size() ? " and " : ", ";
    where += DecimalText(lines[index]);
  }
  return where;
}

}  // namespace

bool SettingsWarned(const SetupCheck& check) {
  return check.configuration && !check.configuration->warnings.empty();
}

// A warning alone gives kExitRefused, even where the report says a run could proceed.
int SetupCheckStatus(const SetupCheck& check) {
  return RunCouldProceed(check) && !SettingsWarned(check) ? kExitDone
                                                          : kExitRefused;
}

bool RunCouldProceed(const SetupCheck& check) {
  // This test must come first: without a configuration files is empty, and the loop alone would
  // answer that a run could proceed.
  if (!check.configuration) return false;
  for (const FileCheck& file : check.files) {
    if (!file.problems.empty()) return false;
  }
  return true;
}

std::string SetupCheckText(const SetupCheck& check, bool quiet) {
  std::string text;
  if (!quiet) {
    text += "quevis --check: nothing is written, locked or changed\n";
    text += "current folder: " + check.current_folder +
            " (relative paths start here)\n";
    if (!check.account_line.empty()) text += check.account_line + "\n";
  }
  if (!check.configuration) {
    text += "configuration: " + check.configuration_failure + "\n";
  } else {
    AddConfigurationLines(text, *check.configuration, quiet);
    AddFileLines(text, check.files, quiet);
  }
  if (RunCouldProceed(check) && SettingsWarned(check)) {
    text += "a run could proceed, but " + ShownPath(check.configuration->path) +
            " reads other than it looks " +
            WhereWarned(check.configuration->warnings) +
            " (the warnings above)" +
            (check.configuration->warnings.size() > check.level_warnings
                 ? "; --strict would refuse the run"
                 : "") +
            "\n";
  } else if (RunCouldProceed(check)) {
    text += "a run could proceed\n";
  } else {
    // A missing configuration counts as one problem, and files is empty then. Otherwise each
    // problem line counts, so one for the backup and two for the journal give 3 problems.
    size_t problems = check.configuration ? 0 : 1;
    for (const FileCheck& file : check.files) problems += file.problems.size();
    text += "a run could not proceed: " +
            Plural(static_cast<int64_t>(problems), "problem", "problems") +
            "\n";
  }
  return text;
}

}  // namespace quevis
