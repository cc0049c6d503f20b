// The program's entry: one complete adjustment pass over the user file, in
// the fixed run order, or the undo of the last one, and the one place where
// errors become a message and an exit status.
#ifndef QUEVIS_DRIVER_RUN_H_
#define QUEVIS_DRIVER_RUN_H_

namespace quevis {

// Exit status: 0 after a complete run, 1 after an error box, a refused run
// (--strict, --max-moves) or an undo with no usable backup, N after
// run-time error N, 8 when the user file was replaced during the run, 9
// after a partial undo, 64 after a usage error, 70 after an internal error,
// 255 after SIGINT; SIGTERM and SIGHUP end the process as that signal would,
// after the terminal is restored.
int RealMain(int argc, char** argv);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_RUN_H_
