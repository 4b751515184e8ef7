// Standard error, written line by line: several nodes sharing one error log keep whole
// lines.
#include "platform/sysop_messages.h"

#include <unistd.h>

#include <cstring>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

class StderrMessages : public SysopMessages {
 public:
  void say(std::string_view text) override {
    std::string line = "morvelix: ";
    line += text;
    line += '\n';
    write_all(STDERR_FILENO, line);
  }
};

}  // namespace

std::unique_ptr<SysopMessages> make_stderr_messages() { return std::make_unique<StderrMessages>(); }

std::string error_text(int error) {
  char buffer[256];
  // The GNU strerror_r, which may give a text of its own instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace morvelix
