// The console service as ANSI text on a terminal of its own (the controlling terminal),
// apart from standard output: each clear and write selects the rendition of the console
// attribute and resets it afterwards, so it never leaks into standard output's colours.
#include "terminal/console_service.h"

#include <fcntl.h>

#include <array>
#include <optional>

#include "platform/descriptor.h"
#include "terminal/local_channel.h"

namespace morvelix {

namespace {

constexpr char kControllingTerminal[] = "/dev/tty";
constexpr char kEraseAndHome[] = "\x1b[2J\x1b[H";
constexpr char kResetRendition[] = "\x1b[0m";

constexpr std::uint8_t kForegroundBits = 0x07;
constexpr std::uint8_t kBrightBit = 0x08;
constexpr std::uint8_t kBackgroundShift = 4;
constexpr std::uint8_t kBackgroundBits = 0x07;
constexpr std::uint8_t kBlinkBit = 0x80;

// Text-screen colour numbers (black, blue, green, cyan, red, magenta, brown, grey) to ANSI's.
constexpr std::array<char, 8> kAnsiColour = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Writes console text to a descriptor it is given once, when first needed.
class TerminalConsole : public ConsoleService {
 public:
  struct Target {
    int fd;
    bool utf8;
  };
  using Opener = std::optional<Target> (*)(UniqueFd& owner);

  explicit TerminalConsole(Opener opener) : opener_(opener) {}
  TerminalConsole(int fd, bool utf8) : target_(Target{fd, utf8}), tried_(true) {}

  // The erase sequence is plain ASCII, so it passes the CP437 translation unchanged.
  void clear_console() override { show(kEraseAndHome); }

  void set_console_attribute(std::uint8_t attribute) override { attribute_ = attribute; }

  void write_console(std::string_view text) override { show(text); }

 private:
  // `text` (CP437) in the console attribute, the rendition reset after it.
  void show(std::string_view text) {
    if (!tried_) {
      tried_ = true;
      target_ = opener_(owned_);
    }
    if (!target_) return;
    const std::string shown = target_->utf8 ? cp437_text_to_utf8(text) : std::string(text);
    write_all(target_->fd, ansi_rendition(attribute_) + shown + kResetRendition);
  }

  Opener opener_ = nullptr;
  UniqueFd owned_;
  std::optional<Target> target_;
  bool tried_ = false;
  std::uint8_t attribute_ = kInitialConsoleAttribute;
};

std::optional<TerminalConsole::Target> open_controlling_terminal(UniqueFd& owner) {
  owner = open_descriptor(kControllingTerminal, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (!owner.valid()) return std::nullopt;
  return TerminalConsole::Target{owner.get(), locale_uses_utf8()};
}

}  // namespace

std::string ansi_rendition(std::uint8_t attribute) {
  std::string rendition = "\x1b[0;";
  if ((attribute & kBrightBit) != 0) rendition += "1;";
  if ((attribute & kBlinkBit) != 0) rendition += "5;";
  rendition += '3';
  rendition += kAnsiColour[attribute & kForegroundBits];
  rendition += ";4";
  rendition += kAnsiColour[(attribute >> kBackgroundShift) & kBackgroundBits];
  rendition += 'm';
  return rendition;
}

std::unique_ptr<ConsoleService> make_descriptor_console(int fd, bool utf8) {
  return std::make_unique<TerminalConsole>(fd, utf8);
}

std::unique_ptr<ConsoleService> make_tty_console() {
  return std::make_unique<TerminalConsole>(&open_controlling_terminal);
}

}  // namespace morvelix
