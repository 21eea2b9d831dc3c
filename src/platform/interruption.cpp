#include "platform/interruption.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#endif

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "set from a signal handler");

// The first interruption (a signal number on POSIX), 0 before any.
std::atomic<int> first_interruption{0};
// The user has interrupted once: the next time ends the process.
std::atomic<bool> interrupted_by_user{false};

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
  if (interrupted_by_user.exchange(true)) {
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

#else

// Only async-signal-safe calls: signal, raise and lock-free atomics.
extern "C" void record_interruption(int signal_number) {
  if (signal_number != SIGPIPE && interrupted_by_user.exchange(true)) {
    // Delivered with its default action as soon as this handler returns.
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
    return;
  }
  int none = 0;
  (void)first_interruption.compare_exchange_strong(none, signal_number);
}

#endif

}  // namespace

#ifdef _WIN32

void catch_interruptions() {
  (void)SetConsoleCtrlHandler(record_interruption, TRUE);
}

void end_as_interrupted() {
  flush_standard_streams();
  ExitProcess(STATUS_CONTROL_C_EXIT_CODE);
}

#else

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = record_interruption;
  // Reads and writes go on after the handler: the run stops between images, not inside one.
  action.sa_flags = SA_RESTART;
  (void)sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      (void)sigaction(signal_number, &action, nullptr);
    }
  }
}

void end_as_interrupted() {
  flush_standard_streams();
  const int signal_number = first_interruption.load();
  (void)signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  (void)sigemptyset(&unblocked);
  (void)sigaddset(&unblocked, signal_number);
  (void)pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  (void)raise(signal_number);
  _exit(128 + signal_number);
}

#endif

bool interrupted() {
  return first_interruption.load() != 0;
}
