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
  explicit StderrMessages(std::string_view program) : prefix_(std::string(program) + ": ") {}

  void say(std::string_view text) override {
    std::string line = prefix_;
    line += text;
    line += '\n';
    write_all(STDERR_FILENO, line);
  }

 private:
  std::string prefix_;
};

}  // namespace

std::unique_ptr<SysopMessages> make_stderr_messages(std::string_view program) {
  return std::make_unique<StderrMessages>(program);
}

std::string error_text(int error) {
  char buffer[256];
  // The GNU strerror_r, which may give a text of its own instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace morvelix
