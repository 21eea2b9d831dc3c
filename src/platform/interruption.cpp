#include "platform/interruption.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/temporary_files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace {

// The first interruption (a signal number on POSIX), 0 before any.
std::atomic<int> first_interruption{0};
// The user has interrupted once: the next time ends the process.
std::atomic<bool> interrupted_by_user{false};
// The program has nothing to finish: the first interruption ends it.
std::atomic<bool> ends_at_once{false};

void flush_standard_streams() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

#ifdef _WIN32

// The status Windows gives a console program ended by Ctrl-C.
constexpr UINT STATUS_CONTROL_C_EXIT_CODE = 0xC000013AU;

BOOL WINAPI record_interruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (interrupted_by_user.exchange(true) || ends_at_once) {
    remove_temporaries_for_good();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT_CODE);
  }
  int none = 0;
  (void)first_interruption.compare_exchange_strong(none, static_cast<int>(event) + 1);
  // Windows ends the process as soon as the handler of a closed window returns: it waits here for
  // the run to end it (Windows gives it a few seconds).
  if (event == CTRL_CLOSE_EVENT) {
    Sleep(INFINITE);
  }
  return TRUE;
}

// The handler records an event as it comes.
bool interruption_pending() {
  return false;
}

#else

// Whether a closed pipe on standard output ends the run as SIGPIPE would: not where the process was
// started to ignore SIGPIPE, where the lost lines are found at the end instead.
std::atomic<bool> pipe_signal_caught{false};
// A thread watches the signals.
std::atomic<bool> watching{false};

// The process is ending by a signal: should the watching thread take it (qemu's user mode raises
// it for the whole process, not the thread), it raises it once more.
std::atomic<bool> ending{false};

// The files written beside their names go first: nothing else of the run is waited for. Only the
// first thread to end the process removes them, keeping their lock until the process is gone; a
// second one (the watching thread taking the signal raised here, under qemu) would wait for that
// lock for ever, and the process with it.
[[noreturn]] void end_by(int signal_number) {
  if (!ending.exchange(true)) {
    remove_temporaries_for_good();
  }
  (void)signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  (void)sigemptyset(&unblocked);
  (void)sigaddset(&unblocked, signal_number);
  (void)pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  (void)raise(signal_number);
  _exit(128 + signal_number);
}

void record_interruption(int signal_number) {
  int none = 0;
  (void)first_interruption.compare_exchange_strong(none, signal_number);
}

// The signals are taken here, by a thread of their own, and never by a handler: a handler would
// interrupt the other threads' waits, which some emulators (qemu's user mode for i386) then fail.
[[noreturn]] void watch_interruptions(sigset_t signals) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) {
      continue;
    }
    if (ending || ends_at_once ||
        (signal_number != SIGPIPE && interrupted_by_user.exchange(true))) {
      end_by(signal_number);
    }
    record_interruption(signal_number);
  }
}

// The signals that interrupt a run, less those the process was started to ignore.
sigset_t interruption_signals() {
  sigset_t signals;
  (void)sigemptyset(&signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      (void)sigaddset(&signals, signal_number);
    }
  }
  return signals;
}

// The signals watched, as they were when the run began.
sigset_t watched_signals() {
  static const sigset_t signals = interruption_signals();
  return signals;
}

// A signal sent but not yet taken by the watching thread counts already: the run may otherwise
// end before that thread runs.
bool interruption_pending() {
  if (!watching) {
    return false;
  }
  const sigset_t signals = watched_signals();
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return false;
  }
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (sigismember(&signals, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
      record_interruption(signal_number);
      return true;
    }
  }
  return false;
}

#endif

}  // namespace

#ifdef _WIN32

void catch_interruptions() {
  (void)SetConsoleCtrlHandler(record_interruption, TRUE);
}

void end_at_first_interruption() {
  ends_at_once = true;
  (void)SetConsoleCtrlHandler(record_interruption, TRUE);
}

// A closed pipe is a failed write like any other there: the lost lines are found at the end.
void note_closed_pipe() {}

void end_as_interrupted() {
  flush_standard_streams();
  ExitProcess(STATUS_CONTROL_C_EXIT_CODE);
}

#else

namespace {

// Blocked in the calling thread before any other starts, so that every thread of the run inherits
// the mask and only the watching thread takes the signals. A SIGPIPE is sent to the thread whose
// write failed, where it stays blocked: the run learns of it from the write (note_closed_pipe).
void watch_from_here_on(const sigset_t& signals) {
  pipe_signal_caught = sigismember(&signals, SIGPIPE) == 1;
  (void)pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    std::thread(watch_interruptions, signals).detach();
    watching = true;
  } catch (const std::system_error&) {
    // Without a thread to take them, the signals keep their default actions.
    pipe_signal_caught = false;
    (void)pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

std::once_flag watch_once;

}  // namespace

void catch_interruptions() {
  std::call_once(watch_once, [] { watch_from_here_on(watched_signals()); });
}

// A closed pipe keeps its default action: the writes to standard output, where it shows, and those
// of the files written beside their names do not overlap.
void end_at_first_interruption() {
  std::call_once(watch_once, [] {
    ends_at_once = true;
    sigset_t signals = watched_signals();
    (void)sigdelset(&signals, SIGPIPE);
    watch_from_here_on(signals);
  });
}

void note_closed_pipe() {
  if (pipe_signal_caught) {
    record_interruption(SIGPIPE);
  }
}

void end_as_interrupted() {
  flush_standard_streams();
  end_by(first_interruption.load());
}

#endif

bool interrupted() {
  return first_interruption.load() != 0;
}

bool interruption_arrived() {
  return interrupted() || interruption_pending();
}
