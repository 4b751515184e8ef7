// The run sequence: one pass in a fixed order, from the command line to the closing texts.
// Every way out, the normal end and each error exit, gives exit status 0.
#ifndef MORVELIX_RUN_RUN_H_
#define MORVELIX_RUN_RUN_H_

#include <string>
#include <vector>

#include "data/file_services.h"
#include "dupes/journal.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "platform/sysop_messages.h"
#include "terminal/console_service.h"
#include "terminal/fossil_driver.h"
#include "terminal/local_channel.h"

namespace morvelix {

// What a run reaches the outside world through.
struct Platform {
  FileServices& files;
  FossilDriver& driver;
  LocalChannel& local;
  ConsoleService& console;
  Clock& clock;
  const Environment& environment;        // the sysop's MORVELIX_* settings
  SysopMessages& messages;               // lines for the sysop: standard error
  const SignalWatch* signals = nullptr;  // none: no signal comes in
  Journal* journal = nullptr;            // none: the run keeps no journal
  std::string host_directory;            // the current directory's Linux path ("": the process's)
};

// Runs the program on `args` (element 0 the program's path): the exit status, always 0.
int run(const std::vector<std::string>& args, Platform& platform);

}  // namespace morvelix

#endif  // MORVELIX_RUN_RUN_H_
