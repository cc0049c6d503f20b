#include "driver/program.h"

#include <cstdio>
#include <string>
#include <utility>

#include "config/config_file.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/history.h"
#include "driver/run.h"
#include "driver/run_as.h"
#include "driver/setup_check.h"
#include "driver/undo.h"
#include "files/posix_io.h"
#include "terminal/signals.h"

namespace quevis {
namespace {

// --help and --version: a text that did not reach standard output is a
// failure.
int PrintText(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("quevis: cannot write to standard output\n", stderr);
    return kExitRefused;
  }
  return kExitDone;
}

// --check: plain text on standard output, never the screen, and nothing
// written; kExitDone when a run could proceed and no setting is warned
// about, kExitRefused otherwise.
int Check(const CommandLine& command_line,
          const ConfigurationSource& configuration) {
  const SetupCheck check = CheckSetup(configuration);
  const int printed = PrintText(SetupCheckText(check, command_line.quiet));
  return SetupCheckStatus(check) == kExitDone ? printed : kExitRefused;
}

}  // namespace

int RealMain(int argc, char** argv) {
  // Nothing can be said when even /dev/null is missing, only the status.
  if (!posix::OpenClosedStandardDescriptors()) return kExitRefused;
  CommandLine command_line = ParseCommandLine(argc, argv);
  switch (command_line.action) {
    case CommandAction::kRun:
    case CommandAction::kPreview: {
      // A stop asked for while root reads the configuration is acted on.
      InstallSignalHandlers();
      ConfigurationSource configuration = TakeRunAccount(command_line);
      if (command_line.undo) {
        return UndoTheNight(command_line, std::move(configuration));
      }
      return RunTheNight(command_line, std::move(configuration));
    }
    case CommandAction::kCheck:
      return Check(command_line, TakeRunAccount(command_line));
    case CommandAction::kHistory:
      return ShowHistory(command_line, TakeRunAccount(command_line));
    case CommandAction::kHelp:
      return PrintText(HelpText());
    case CommandAction::kVersion:
      return PrintText(VersionText());
    case CommandAction::kUsageError:
      std::fputs(UsageErrorText(command_line).c_str(), stderr);
      return kExitUsage;
  }
  return kExitUsage;
}

}  // namespace quevis
