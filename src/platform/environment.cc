// Turns the process's "NAME=value" entries into the environment map.
#include "platform/environment.h"

#include <string>

namespace morvelix {

Environment read_environment(char** entries) {
  Environment environment;
  for (char** entry = entries; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return environment;
}

}  // namespace morvelix
