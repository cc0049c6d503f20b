// The undo: sets back the levels a run changed, and nothing else, then
// rewrites the bulletins to match. It is a night like a run (night.h): the
// same settings, lock, journal entry, bulletins, close and end; what is its
// own is which levels it sets back.
//
// With runs in the journal, it sets back the last run no undo has set back
// (or the one --undo RUN names) from that run's own lines: a level is set
// back when the run can have made it, the record still holds it for the
// same user and no later entry changed it again. A run cut short (its
// entry has no end line) may have stored levels whose lines never reached
// the journal, so while USERS.BAK is still that night's copy it is undone
// from the backup, by the night's own watched levels. With no run in the
// journal, each record present in both USERS and USERS.BAK is compared
// (adjust/level_undo.h): a level the watched levels could have made from
// the backup's is set back; every other difference is left alone and
// listed. Each level is set back as its one byte, re-read just before the
// write, and only once the undo's entry has begun on disk; a record a node
// holds, or whose level another program changed meanwhile, is left alone,
// said and kept in the entry as a run says and keeps it. The entry is
// written even when nothing was set back; an undo whose entry has no end
// line has not undone its run, and the next undo finishes it. The output is
// plain lines, with or without a terminal: one for each record set back, the
// records left alone counted by reason (one line each with --moves or on a
// terminal), a summary, and what the next night does with QUEVIS.CFG as it
// is. An undo of a run already undone, with nothing left to set back, is
// one line naming that undo.
#ifndef QUEVIS_DRIVER_UNDO_H_
#define QUEVIS_DRIVER_UNDO_H_

#include "config/config_file.h"
#include "driver/command_line.h"

namespace quevis {

// The undo or the dry undo the command line asks for (--undo [RUN], with
// -n), on the QUEVIS.CFG of configuration. Returns kExitDone; kExitPartialUndo
// when it could set back only part of the run (a backup that is not a whole
// number of records, or records of the backup that the user file no longer
// has); kExitRefused without a usable backup (nothing set back), for a run
// --undo RUN does not name, or for a dry undo that found what the undo
// would fail on; otherwise the status of the night's end (night.h).
int UndoTheNight(const CommandLine& command_line,
                 ConfigurationSource configuration);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_UNDO_H_
