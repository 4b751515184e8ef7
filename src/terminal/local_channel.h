// The local channel: the process's standard output. Unbuffered when it is a terminal,
// block-buffered (512 bytes) when redirected. On a terminal whose locale uses UTF-8 the
// CP437 characters 80h to FFh are shown as their Unicode equivalents; redirected output
// gets the CP437 bytes unchanged.
#ifndef MORVELIX_TERMINAL_LOCAL_CHANNEL_H_
#define MORVELIX_TERMINAL_LOCAL_CHANNEL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morvelix {

class LocalChannel {
 public:
  virtual ~LocalChannel() = default;
  // Writes `bytes` (CP437); errors are not detected.
  virtual void write(std::string_view bytes) = 0;
  // Hands whatever is buffered to the system.
  virtual void flush() = 0;
};

// The UTF-8 form of one CP437 byte (80h to FFh; bytes below 80h stand for themselves).
std::string_view cp437_to_utf8(unsigned char byte);

// `text` (CP437) with each byte 80h to FFh in its UTF-8 form.
std::string cp437_text_to_utf8(std::string_view text);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8; the process's own
// locale is neither read nor changed.
bool locale_uses_utf8();

// True when the locale name `name` (language_territory.codeset@modifier) names UTF-8.
bool locale_name_uses_utf8(std::string_view name);

inline constexpr std::size_t kChannelBlockSize = 512;  // bytes held when block-buffered

// How a channel writes.
struct ChannelForm {
  bool buffered = false;  // held in kChannelBlockSize blocks, else each write goes out at once
  bool utf8 = false;      // CP437 bytes 80h to FFh shown as UTF-8, else passed unchanged
};

// A channel over `fd` in `form`; `fd` stays open when the channel is let go, which hands
// out what is buffered.
std::unique_ptr<LocalChannel> make_descriptor_channel(int fd, ChannelForm form);

// Standard output, buffered and translated as above.
std::unique_ptr<LocalChannel> make_stdout_channel();

}  // namespace morvelix

#endif  // MORVELIX_TERMINAL_LOCAL_CHANNEL_H_
