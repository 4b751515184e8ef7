// What tells one file or directory on disk from every other, whatever path spells it.
#ifndef MORVELIX_DATA_FILE_IDENTITY_H_
#define MORVELIX_DATA_FILE_IDENTITY_H_

#include <cstdint>

namespace morvelix {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_FILE_IDENTITY_H_
