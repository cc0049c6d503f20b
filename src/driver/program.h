// The program's entry: the command line read, then one night (a run of the
// adjustment pass, a preview, or an undo), --check, --history, --help or
// --version.
#ifndef QUEVIS_DRIVER_PROGRAM_H_
#define QUEVIS_DRIVER_PROGRAM_H_

namespace quevis {

// Exit status: 0 after a complete run, 1 after an error box, a refused run
// (--strict, --max-moves) or an undo with no usable backup, N after
// run-time error N, 8 when the user file was replaced during the run, 9
// after a partial undo, 64 after a usage error, 70 after an internal error,
// 75 when a node held every record due to move, 255 after SIGINT; SIGTERM
// and SIGHUP end the process as that signal would, after the terminal is
// restored (exit_status.h).
int RealMain(int argc, char** argv);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_PROGRAM_H_
