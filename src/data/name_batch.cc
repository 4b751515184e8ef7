// The batch's index: one entry per name under any case, the active names kept in a list
// that a name leaves by the last one taking its place.
#include "data/name_batch.h"

namespace morvelix {

std::uint32_t NameBatch::add(std::string name, std::optional<FileIdentity> skip) {
  const auto index = static_cast<std::uint32_t>(names_.size());
  index_[name].push_back(index);
  hashes_.push_back(folded_hash(name));
  names_.push_back(std::move(name));
  skips_.push_back(skip);
  position_.push_back(kInactive);
  set_active(index, true);
  return index;
}

void NameBatch::set_active(std::uint32_t index, bool active) {
  if (active == is_active(index)) return;
  if (active) {
    position_[index] = static_cast<std::uint32_t>(active_.size());
    active_.push_back(index);
    return;
  }
  const std::uint32_t last = active_.back();
  active_[position_[index]] = last;
  position_[last] = position_[index];
  active_.pop_back();
  position_[index] = kInactive;
}

}  // namespace morvelix
