// The tag: getrandom(2) without waiting for the entropy pool, else a hash of what differs
// between machines, boots and processes.
#include "platform/unique_tag.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

namespace morvelix {

namespace {

// Where the system gives no random bytes: the boot ID, the host name, the process and the
// time, mixed.
std::uint32_t fallback_value() {
  std::string mixed;
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  mixed.assign(std::istreambuf_iterator<char>(boot), std::istreambuf_iterator<char>());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Appended piece by piece: GCC 12's Release build takes "/" + a string for an overlap.
  for (const std::string& piece : {std::string(host), std::to_string(::getpid()),
                                   std::to_string(now.tv_sec), std::to_string(now.tv_nsec)}) {
    mixed += '/';
    mixed += piece;
  }
  const std::size_t hash = std::hash<std::string>{}(mixed);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

std::string unique_tag() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = fallback_value();
  }
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

}  // namespace morvelix
