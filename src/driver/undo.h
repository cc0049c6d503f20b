// The undo: sets back, from USERS.BAK, the levels the last run changed, and
// nothing else, then rewrites the bulletins to match.
//
// Each record present in both files is compared (adjust/level_undo.h): a
// level the watched levels could have made from the backup's is set back as
// its one byte, re-read just before the write; every other difference is
// left alone and listed. The backup is only read, so it stays the source
// until the next run. The output is plain lines, with or without a
// terminal: one for each record set back or left alone, and a summary.
#ifndef QUEVIS_DRIVER_UNDO_H_
#define QUEVIS_DRIVER_UNDO_H_

#include <functional>
#include <string>

#include "config/config_file.h"
#include "driver/command_line.h"
#include "driver/night.h"
#include "terminal/console.h"
#include "userfile/user_file.h"

namespace quevis {

// The exit status of an undo that could set back only part of the run: a
// backup that is not a whole number of records, or records of the backup
// that the user file no longer has. Without a usable backup nothing is set
// back, and the status is 1.
constexpr int kPartialUndoStatus = 9;

// Reads QUEVIS.CFG from configuration, opens and locks the user file, opens its
// backup, and sets back (for kPreview, only lists) what the run changed.
// Returns 0, kPartialUndoStatus, or 1 without a usable backup or for a dry
// run that found what the undo would fail on; failures throw BoxedError or
// RunTimeError as a run's do. stop_if_asked runs between records and may
// throw.
int UndoLastRun(Night& night, const CommandLine& command_line,
                const ConfigurationSource& configuration,
                const std::function<void()>& stop_if_asked);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_UNDO_H_
