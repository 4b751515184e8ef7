// The process environment as the platform layers take it.
#ifndef MORVELIX_PLATFORM_ENVIRONMENT_H_
#define MORVELIX_PLATFORM_ENVIRONMENT_H_

#include <functional>
#include <map>
#include <string>

namespace morvelix {

// The process environment, by variable name; it carries the drive and port settings and
// the sysop's MORVELIX_* settings.
using Environment = std::map<std::string, std::string, std::less<>>;

// The variables of `entries`, a null-terminated array of "NAME=value" texts such as
// environ; an entry without '=' is left out.
Environment read_environment(char** entries);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_ENVIRONMENT_H_
