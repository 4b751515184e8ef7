// The process's signal watch. A signal handler can only reach state of the process's own,
// so the two notes are the file's own flags, written by the handler and read by the watch.
// Handlers are installed with SA_RESTART: only the calls that the system never restarts
// (the pause's sleep among them) see EINTR, and each of those is retried or ended by its
// owner.
#include "platform/signals.h"

#include <signal.h>

namespace morvelix {

namespace {

volatile sig_atomic_t hang_up_seen = 0;
volatile sig_atomic_t stop_seen = 0;

extern "C" void note_signal(int signal_number) {
  if (signal_number == SIGHUP) {
    hang_up_seen = 1;
  } else {
    stop_seen = 1;
  }
}

class ProcessSignalWatch final : public SignalWatch {
 public:
  ProcessSignalWatch() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
      sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
      // A signal the host has the program ignore (nohup, a background job) stays ignored.
      struct sigaction before {};
      if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        continue;
      }
      ::sigaction(signal_number, &action, nullptr);
    }
  }

  bool caller_hung_up() const override { return hang_up_seen != 0; }
  bool stop_requested() const override { return stop_seen != 0; }
};

}  // namespace

std::unique_ptr<SignalWatch> watch_process_signals() {
  return std::make_unique<ProcessSignalWatch>();
}

}  // namespace morvelix
