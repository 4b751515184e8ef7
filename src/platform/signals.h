// The signals a run answers instead of dying of them halfway through a removal: SIGHUP
// says that the caller has gone, SIGTERM and SIGINT ask the run to finish at once. The
// handlers only note what came in; the run asks at its own steps and decides there.
#ifndef MORVELIX_PLATFORM_SIGNALS_H_
#define MORVELIX_PLATFORM_SIGNALS_H_

#include <memory>

namespace morvelix {

class SignalWatch {
 public:
  virtual ~SignalWatch() = default;
  // True once a SIGHUP has come in.
  virtual bool caller_hung_up() const = 0;
  // True once a SIGTERM or a SIGINT has come in.
  virtual bool stop_requested() const = 0;
};

// Catches SIGHUP, SIGTERM and SIGINT for the rest of the process's life (those the process
// was started ignoring stay ignored); the signals are noted, never acted on in the handler.
// A process watches them through one such object.
std::unique_ptr<SignalWatch> watch_process_signals();

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_SIGNALS_H_
