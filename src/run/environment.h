// The process environment as the platform layers take it.
#ifndef MORVELIX_RUN_ENVIRONMENT_H_
#define MORVELIX_RUN_ENVIRONMENT_H_

#include "data/file_services.h"

namespace morvelix {

// The variables of `entries`, a null-terminated array of "NAME=value" texts such as
// environ; an entry without '=' is left out.
Environment read_environment(char** entries);

}  // namespace morvelix

#endif  // MORVELIX_RUN_ENVIRONMENT_H_
