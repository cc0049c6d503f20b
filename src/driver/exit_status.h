// Every status the program returns, each with one meaning, so a wrapper
// (cron, a BBS event) can tell them apart. A run-time error returns its own
// number instead (2 a file not found, 101 disk full, ...: RunTimeError), so
// none of these is a number a run-time error takes; a run stopped by
// SIGTERM or SIGHUP ends by that signal and returns no status.
#ifndef QUEVIS_DRIVER_EXIT_STATUS_H_
#define QUEVIS_DRIVER_EXIT_STATUS_H_

namespace quevis {

enum ExitStatus : int {
  // The run or the undo completed; --check found a run could proceed.
  kExitDone = 0,
  // Refused or failed before anything changed: an error box, --strict or
  // --max-moves, a dry run or --check that found what would fail, an undo
  // without a usable backup, text that did not reach standard output.
  kExitRefused = 1,
  // The user file's path no longer names the file the run changed.
  kExitUserFileReplaced = 8,
  // An undo that could set back only part of the run.
  kExitPartialUndo = 9,
  // A usage error, as sysexits.h names it (EX_USAGE).
  kExitUsage = 64,
  // An internal error (EX_SOFTWARE).
  kExitInternalError = 70,
  // A run that made no move because a node held every record due to move
  // (EX_TEMPFAIL): the next run tries them again.
  kExitNodesHeld = 75,
  // Stopped by Ctrl-C (SIGINT) between records.
  kExitStopped = 255,
};

}  // namespace quevis

#endif  // QUEVIS_DRIVER_EXIT_STATUS_H_
