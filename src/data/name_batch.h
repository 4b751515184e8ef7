// Base names looked for together in many directories: each the NAME of a NAME.* pattern,
// with the one directory it is not to be looked for in (its upload's own). The names are
// indexed once, letters folded as the file services fold them, so that a directory's
// entries can be held against all of them at once. The names still looked for are the
// active ones; the owner of the batch marks a name done once it is answered.
#ifndef MORVELIX_DATA_NAME_BATCH_H_
#define MORVELIX_DATA_NAME_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/file_identity.h"
#include "data/text_rules.h"

namespace morvelix {

class NameBatch {
 public:
  // Adds `name`, active, not to be looked for in the directory `skip`: its index, counted
  // from 0 in the order added.
  std::uint32_t add(std::string name, std::optional<FileIdentity> skip);

  std::size_t size() const { return names_.size(); }
  std::string_view name(std::uint32_t index) const { return names_[index]; }
  // folded_hash of the name.
  std::uint64_t hash(std::uint32_t index) const { return hashes_[index]; }
  const std::optional<FileIdentity>& skip(std::uint32_t index) const { return skips_[index]; }

  // The active names' indices, in no particular order.
  std::span<const std::uint32_t> active() const { return active_; }
  bool is_active(std::uint32_t index) const { return position_[index] != kInactive; }
  void set_active(std::uint32_t index, bool active);

  // Calls `take` with the index of each name equal to `key` ignoring case, active or not.
  template <typename Take>
  void for_each_named(std::string_view key, Take take) const {
    auto named = index_.find(key);
    if (named == index_.end()) return;
    for (std::uint32_t index : named->second) take(index);
  }

 private:
  static constexpr std::uint32_t kInactive = 0xFFFFFFFF;

  std::vector<std::string> names_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::optional<FileIdentity>> skips_;
  std::vector<std::uint32_t> active_;
  std::vector<std::uint32_t> position_;  // each name's place in active_, or kInactive
  std::unordered_map<std::string, std::vector<std::uint32_t>, FoldedTextHash, FoldedTextEqual>
      index_;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_NAME_BATCH_H_
