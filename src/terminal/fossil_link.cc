// The caller link over the FOSSIL requests, and the output of texts to both channels: each
// character goes to the local channel first and then, while the link is active, to the
// caller, offered again after a fresh status request until the driver takes it.
#include "terminal/fossil_link.h"

#include <cstdarg>
#include <cstdio>

namespace morvelix {

namespace {

bool link_active(const Channels& channels) { return channels.link.link_active > 0; }

}  // namespace

bool carrier_present(Channels& channels) {
  return (channels.driver.status(channels.link.port) & kCarrierDetect) != 0;
}

void open_link(Channels& channels) {
  LinkState& link = channels.link;
  if (link.link_opened) return;
  if (channels.driver.initialise(link.port) == kDriverPresent) {
    if (carrier_present(channels)) {
      channels.driver.set_flow_control(link.port, kFlowControlMask);
      channels.driver.purge_output(link.port);
      channels.driver.purge_input(link.port);
      channels.driver.raise_dtr(link.port);
    }
  } else {
    link.link_active = 0;
  }
  link.link_opened = true;
}

void send_text(Channels& channels, std::string_view text) {
  for (char c : text) {
    channels.local.write(std::string_view(&c, 1));
    while (link_active(channels)) {
      if (!carrier_present(channels)) {
        channels.link.link_active = 0;
        break;
      }
      if (channels.driver.transmit_no_wait(channels.link.port, static_cast<std::uint8_t>(c))) {
        break;
      }
    }
  }
}

void show_text(Channels& channels, const char* format, ...) {
  char buffer[kMaxTextLength + 1];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // A longer text is cut to the buffer; the formatter never writes past it.
  std::size_t size = static_cast<std::size_t>(length) < kMaxTextLength
                         ? static_cast<std::size_t>(length)
                         : kMaxTextLength;
  send_text(channels, std::string_view(buffer, size));
}

void release_link(Channels& channels) { channels.driver.deinitialise(channels.link.port); }

}  // namespace morvelix
