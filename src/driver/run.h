// The run: one complete adjustment pass over the user file in the fixed
// run order (the settings read, the status screen, the user file locked,
// checked and backed up, the journal's entry begun, each block decided and
// stored, the user file closed, the bulletins put in place), or a preview
// of it that writes nothing. Its lifecycle is the night's (night.h); what
// is its own is the pass, what it says and what refuses it.
#ifndef QUEVIS_DRIVER_RUN_H_
#define QUEVIS_DRIVER_RUN_H_

#include "config/config_file.h"
#include "driver/command_line.h"

namespace quevis {

// The run or the preview the command line asks for, on the QUEVIS.CFG of
// configuration; returns its exit status (program.h).
int RunTheNight(const CommandLine& command_line,
                ConfigurationSource configuration);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_RUN_H_
