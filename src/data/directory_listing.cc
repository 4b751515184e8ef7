// The find-first index of a directory: its names read once into one string, then indexed
// by key in a table kept at most three quarters full.
#include "data/directory_listing.h"

#include <algorithm>

#include "platform/directory.h"

namespace morvelix {

namespace {

// A power of two, and doubling keeps it one, so that a hash masked with the size less one gives a
// slot.
constexpr std::size_t kSmallestTable = 8;
// The table is kept at most three quarters full.
constexpr std::size_t kLoadNumerator = 4;
constexpr std::size_t kLoadDenominator = 3;

}  // namespace

std::optional<DirectoryListing> DirectoryListing::read(const std::string& directory) {
  DirectoryStream stream(directory);
  if (!stream.valid()) return std::nullopt;
  DirectoryListing listing;
  while (const char* name = stream.next_name()) listing.add(name);
  listing.index();
  return listing;
}

DirectoryListing DirectoryListing::of(const std::vector<std::string_view>& names) {
  DirectoryListing listing;
  for (std::string_view name : names) listing.add(name);
  listing.index();
  return listing;
}

// A match of NAME.* that is as long as the name is the name itself. With game before GAME, asking
// for GAME gives GAME, while Game gives game, the first ignoring case.
std::optional<std::string_view> DirectoryListing::entry_named(std::string_view name) const {
  std::optional<std::string_view> folded;
  std::optional<std::string_view> exact;
  for_each_match(name, [&](std::string_view entry) {
    if (entry.size() != name.size()) return false;  // NAME and an extension
    if (entry == name) exact = entry;
    if (!folded) folded = entry;
    return exact.has_value();
  });
  return exact ? exact : folded;
}

void DirectoryListing::add(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > kLongestName) return;
  ++count_;
  names_ += name;
  names_ += '\0';
  // A key ends at each dot and at the end of the name: A.B.C has A, A.B and A.B.C.
  keys_ += 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '.'));
}

// Must run after the last add, since the table is sized once from the key count and holds offsets
// into the names.
void DirectoryListing::index() {
  names_.shrink_to_fit();
  if (count_ <= kMostNamesWithoutTable) return;
  // 12 keys stop at 16 slots, exactly three quarters full; 13 need 32.
  std::size_t size = kSmallestTable;
  while (size * kLoadDenominator < keys_ * kLoadNumerator) size *= 2;
  slots_.assign(size, Slot{});
  for_each_key([this](std::string_view name, std::string_view key) {
    insert(static_cast<std::uint32_t>(name.data() - names_.data()), key);
  });
}

// Takes the next free slot, wrapping at the end; the spare quarter guarantees one. Zero marks an
// empty slot, hence the start plus one.
void DirectoryListing::insert(std::uint32_t start, std::string_view key) {
  std::uint64_t hash = folded_hash(key);
  std::size_t at = hash & (slots_.size() - 1);
  while (slots_[at].start_plus_one != 0) at = (at + 1) & (slots_.size() - 1);
  slots_[at] = Slot{start + 1, static_cast<std::uint16_t>(key.size()), tag_of(hash)};
}

}  // namespace morvelix
