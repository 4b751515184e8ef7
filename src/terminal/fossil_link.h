// The caller link and the output of every text to both channels. The link is opened once
// at the start of a remote run, watched for carrier loss while characters are sent, and
// released at the end; it is used for output only.
#ifndef MORVELIX_TERMINAL_FOSSIL_LINK_H_
#define MORVELIX_TERMINAL_FOSSIL_LINK_H_

#include <cstddef>
#include <cstdint>

#include "terminal/fossil_driver.h"
#include "terminal/local_channel.h"

namespace morvelix {

// The longest text one show_text call formats; longer ones are cut to it.
inline constexpr std::size_t kMaxTextLength = 255;

// The state of the caller link for one run.
struct LinkState {
  std::int32_t link_active = 0;  // the run's speed; the link is in use while above zero
  std::uint16_t port = 0;        // the driver's port number
  bool link_opened = false;      // open_link has run
};

// Both output channels of a run, and the link's state.
struct Channels {
  LocalChannel& local;
  FossilDriver& driver;
  LinkState link;
};

// Initialises the driver once; with carrier, sets flow control, purges both buffers and
// raises DTR. No driver sets link_active to 0. A second call makes no request.
void open_link(Channels& channels);

// True when a status request reports carrier detect.
bool carrier_present(Channels& channels);

// Formats `format` with its arguments (at most kMaxTextLength characters) and sends each
// character to the local channel and then, while the link is active, to the caller,
// offering it again until the driver takes it; carrier loss drops the link for good.
void show_text(Channels& channels, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sends `text` as it stands (no formatting) the way show_text sends its result.
void send_text(Channels& channels, std::string_view text);

// Deinitialises the driver for the port, whether or not the link was ever opened.
void release_link(Channels& channels);

}  // namespace morvelix

#endif  // MORVELIX_TERMINAL_FOSSIL_LINK_H_
