// Messages for the sysop, on standard error: one line each, "morvelix: " and the text. The
// screen texts never go here, and these never go to the screen.
#ifndef MORVELIX_PLATFORM_SYSOP_MESSAGES_H_
#define MORVELIX_PLATFORM_SYSOP_MESSAGES_H_

#include <memory>
#include <string>
#include <string_view>

namespace morvelix {

class SysopMessages {
 public:
  virtual ~SysopMessages() = default;
  // Writes the line for `text` (no line end in it); a failed write is not reported.
  virtual void say(std::string_view text) = 0;
};

// The messages on the process's standard error, each line in one write, after
// "`program`: ".
std::unique_ptr<SysopMessages> make_stderr_messages(std::string_view program = "morvelix");

// The system's text for `error` (an errno value), as strerror gives it.
std::string error_text(int error);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_SYSOP_MESSAGES_H_
