// A short text that tells one process from every other that may share a file with it, on
// this machine or another, also in another PID namespace: eight hexadecimal digits from
// the kernel's random source, or, where that fails, from the boot ID, the host name, the
// process ID and the time mixed.
#ifndef MORVELIX_PLATFORM_UNIQUE_TAG_H_
#define MORVELIX_PLATFORM_UNIQUE_TAG_H_

#include <string>

namespace morvelix {

// Eight lower-case hexadecimal digits, new at each call.
std::string unique_tag();

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_UNIQUE_TAG_H_
