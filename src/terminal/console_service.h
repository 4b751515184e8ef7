// The console service: writes straight to the local screen, never through standard output,
// so redirecting standard output does not redirect it. It keeps its own text-screen
// attribute byte (bits 0-3 foreground, bit 3 bright; bits 4-6 background; bit 7 blink),
// 07h at the start. The real service writes to the controlling terminal (/dev/tty), the
// attribute mapped to ANSI renditions; without a controlling terminal it does nothing.
#ifndef MORVELIX_TERMINAL_CONSOLE_SERVICE_H_
#define MORVELIX_TERMINAL_CONSOLE_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvelix {

inline constexpr std::uint8_t kInitialConsoleAttribute = 0x07;

class ConsoleService {
 public:
  virtual ~ConsoleService() = default;
  // Every cell becomes a blank in the console attribute; the cursor goes to row 1, column 1.
  virtual void clear_console() = 0;
  // Later clears and writes use `attribute`.
  virtual void set_console_attribute(std::uint8_t attribute) = 0;
  // `text` (CP437) at the cursor in the console attribute; the cursor is left after it.
  virtual void write_console(std::string_view text) = 0;
};

// The ANSI rendition of a text-screen attribute byte, e.g. 1Fh gives "\x1b[0;1;37;44m".
std::string ansi_rendition(std::uint8_t attribute);

// The console service over `fd`, which stays open when the service is let go; `utf8`
// shows CP437 bytes 80h to FFh as UTF-8.
std::unique_ptr<ConsoleService> make_descriptor_console(int fd, bool utf8);

// The console service over /dev/tty, opened at its first use.
std::unique_ptr<ConsoleService> make_tty_console();

}  // namespace morvelix

#endif  // MORVELIX_TERMINAL_CONSOLE_SERVICE_H_
