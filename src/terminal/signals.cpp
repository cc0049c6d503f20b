// The signal handlers. The stop signals and SIGWINCH only set a flag that
// the run acts on; SIGQUIT, SIGTSTP and SIGCONT hand the terminal back and
// forth with async-signal-safe calls only. None uses SA_RESTART, so a wait
// for a key returns when a signal arrives.
#include "terminal/signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "terminal/terminal_posix.h"

namespace quevis {
namespace {

volatile sig_atomic_t pending_stop_signal = 0;
volatile sig_atomic_t resized = 0;

void Unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The default action, unblocked, then the signal again.
void RaiseWithDefaultAction(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  Unblock(signal_number);
  raise(signal_number);
}

void OnStopSignal(int signal_number) {
  if (pending_stop_signal == 0) pending_stop_signal = signal_number;
}

void OnResize(int) { resized = 1; }

void OnQuit(int signal_number) {
  LendTerminal();
  RaiseWithDefaultAction(signal_number);
}

// SIGSTOP rather than the default SIGTSTP: a process group with no parent
// in its session (as under a fresh pseudo-terminal) ignores a default
// SIGTSTP, but stops for SIGSTOP.
void OnTerminalStop(int) {
  int saved_errno = errno;
  LendTerminal();
  raise(SIGSTOP);
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  ReclaimTerminal();
  errno = saved_errno;
}

// Signals that the caller of quevis chose to ignore stay ignored.
void Handle(int signal_number, void (*handler)(int), bool keep_ignored) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  sigaction(signal_number, nullptr, &previous);
  if (keep_ignored && previous.sa_handler == SIG_IGN) return;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // A reader of the output that goes away (a pager quit early, "| head")
  // must not end the run half way through the user file: writes to it then
  // fail and are dropped.
  signal(SIGPIPE, SIG_IGN);
  Handle(SIGINT, OnStopSignal, true);
  Handle(SIGTERM, OnStopSignal, true);
  Handle(SIGHUP, OnStopSignal, true);
  Handle(SIGQUIT, OnQuit, true);
  Handle(SIGTSTP, OnTerminalStop, true);
  Handle(SIGCONT, OnContinue, false);
  Handle(SIGWINCH, OnResize, false);
}

int PendingStopSignal() { return pending_stop_signal; }

void StopIfAsked() {
  if (int signal_number = PendingStopSignal()) throw StopRequest{signal_number};
}

bool TakeResizeRequest() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void ExitBySignal(int signal_number) {
  ReleaseTerminal();
  RaiseWithDefaultAction(signal_number);
  _exit(128 + signal_number);
}

}  // namespace quevis
