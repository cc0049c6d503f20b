// --check: the configuration read as a run would read it, and each file a
// run would read or write looked at without changing anything, so a sysop
// can try a new setup before the first night.
//
// CheckSetup does the looking (it reads QUEVIS.CFG and opens files, but
// writes, locks and keeps nothing); SetupCheckText turns what it found into
// the plain text --check prints, and RunCouldProceed gives its exit status.
//
// The files a run writes are looked at through one list with two modes:
// RunFileChecks, the check mode, which --check and the dry runs use, and
// RefuseRunFiles, the take mode a run and an undo use under the lock before
// anything is written. Each asks the same step of each file (the rule of
// the run's files in files/run_files.h, then the file's own), so what a
// check says and what a run refuses are one decision.
#ifndef QUEVIS_DRIVER_SETUP_CHECK_H_
#define QUEVIS_DRIVER_SETUP_CHECK_H_

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/settings.h"
#include "files/run_files.h"

namespace quevis {

// One file a run would use.
struct FileCheck {
  std::string role;  // "user file", "backup", "plain bulletin", ...
  std::string path;  // as the run names it; empty for standard output
  // What would stop a run, one line each naming the file; empty: usable.
  std::vector<std::string> problems;
  std::string usable_means;  // what was found true of a usable file
};

struct SetupCheck {
  std::string current_folder;  // where relative paths lead
  // The account the run works as, when started as root (see
  // ConfigurationSource::account_line); empty otherwise.
  std::string account_line;
  // The configuration a run would use; none when it could not be read.
  std::optional<Configuration> configuration;
  // Why there is no configuration: the line a run would end with.
  std::string configuration_failure;
  std::vector<FileCheck> files;  // in the order a run meets them
  // How many of the configuration's warnings, the last ones, come from the
  // user file's levels rather than from reading it (--strict refuses a run
  // only on the latter).
  size_t level_warnings = 0;
};

// How many users stand at each security level.
using UsersAtLevel = std::array<int64_t, 256>;

// A warning (line 5) for each watched level L with more users at L - 1
// than at L, L - 1 not watched itself: a run would raise them all, as a
// level list mistyped (20 31 for 20 30) does, or a bad night left most
// of them below L.
std::vector<ConfigurationWarning> CrowdedBelowWarnings(
    const LevelList& levels, const UsersAtLevel& users_at);

// The files a run for settings writes, beside the QUEVIS.CFG it read.
RunFileNames RunFileNamesOf(const Settings& settings,
                            const std::string& configuration_path);

// The check mode: each file of names a run would write, in the order a run
// meets them, with what would stop a run at it (the rule of the run's files
// first, and when that passes, the file's own needs).
std::vector<FileCheck> RunFileChecks(const RunFileNames& names);

// The take mode, under the user file's lock: the first refusal RunFileChecks
// would list for the user file, its backup, its journal and the bulletins
// by the rule of the run's files, and the journal's own, ends the run as a
// BoxedError before anything is written; users_opened, when given, is the
// user file as opened, which must be what its name holds and none of the
// others.
void RefuseRunFiles(const RunFileNames& names, const struct stat* users_opened);

// Reads the configuration as a run does and looks at the user file, its
// backup and both bulletins with the checks the dry run makes; the user
// file's levels add CrowdedBelowWarnings to the configuration's.
SetupCheck CheckSetup(const ConfigurationSource& source);

// True when the configuration was read and no file has a problem.
// Warnings do not stop a run (without --strict).
bool RunCouldProceed(const SetupCheck& check);

// True when the configuration was read with a warning: a line reads as
// something other than it most likely means.
bool SettingsWarned(const SetupCheck& check);

// --check's exit status: kExitDone when a run could proceed and no
// setting is warned about, kExitRefused otherwise (exit_status.h).
int SetupCheckStatus(const SetupCheck& check);

// The report, lines ending in "\n": the configuration used, each setting
// as read followed by its warnings, each file and whether it is usable, and
// last whether a run could proceed (and if so, where the configuration
// draws warnings). quiet keeps only the warnings, the
// problems and that last line.
std::string SetupCheckText(const SetupCheck& check, bool quiet);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_SETUP_CHECK_H_
