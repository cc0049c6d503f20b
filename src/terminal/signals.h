// The signal handlers and what they leave for the run. SIGINT, SIGTERM and
// SIGHUP only ask the run to stop (between records, or while QUEVIS.CFG is
// read); SIGWINCH only notes a resize; SIGQUIT gives the terminal back and
// ends the process at once; SIGTSTP gives it back before stopping and
// SIGCONT takes it again.
#ifndef QUEVIS_TERMINAL_SIGNALS_H_
#define QUEVIS_TERMINAL_SIGNALS_H_

namespace quevis {

// Installs the handlers; a signal the caller ignores stays ignored (but for
// SIGCONT and SIGWINCH), and SIGPIPE is ignored so that a reader that goes
// away never ends the run half way.
void InstallSignalHandlers();

// The stop signal asked for so far, or 0.
int PendingStopSignal();

// A stop signal, acted on where the run may stop: between records (every
// change already in the file) and between reads of QUEVIS.CFG.
struct StopRequest {
  int signal_number;
};
// Throws StopRequest when a stop signal is pending.
void StopIfAsked();

// True once after each resize (SIGWINCH).
bool TakeResizeRequest();

// After Restore: ends the process as the signal would (default action).
[[noreturn]] void ExitBySignal(int signal_number);

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_SIGNALS_H_
