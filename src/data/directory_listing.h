// The names of one directory as listed once, answering "the entries NAME.* matches, in
// directory order" and "the entry a path component names" without reading the directory
// again. Every name is indexed under each of its prefixes that end before a '.' and under
// the whole name, the letters upper-cased, in one open-addressing table: the entries of one
// key lie along its probe sequence in the order they were listed, since no slot is ever
// freed. A directory of a few names has no table: its names are compared one by one. About
// 40 bytes for each name.
#ifndef MORVELIX_DATA_DIRECTORY_LISTING_H_
#define MORVELIX_DATA_DIRECTORY_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/text_rules.h"

namespace morvelix {

class DirectoryListing {
 public:
  // The names of `directory`, hidden ones (beginning with '.') left out: nothing when the
  // directory cannot be read.
  static std::optional<DirectoryListing> read(const std::string& directory);

  // The listing of a directory whose entries are `names`, in that order.
  static DirectoryListing of(const std::vector<std::string_view>& names);

  // The entry that the path component `name` names: `name` itself when an entry is spelled
  // so, else the first entry in directory order equal to it ignoring case, else nothing.
  // Hidden names are not listed, so a name beginning with '.' is never found.
  std::optional<std::string_view> entry_named(std::string_view name) const;

  // Calls `take` with each name that NAME.* matches (`name` itself, or `name` and '.' and
  // anything, ignoring case), in directory order, until it gives true.
  template <typename Take>
  void for_each_match(std::string_view name, Take take) const {
    if (name.empty() || name.size() > kLongestName) return;
    if (slots_.empty()) {
      for (std::size_t at = 0; at < names_.size();) {
        std::string_view entry = name_at(static_cast<std::uint32_t>(at));
        at += entry.size() + 1;
        if (is_key_of(entry, name.size()) &&
            equal_ignoring_case(entry.substr(0, name.size()), name) && take(entry)) {
          return;
        }
      }
      return;
    }
    std::uint64_t hash = folded_hash(name);
    for (std::size_t at = hash & (slots_.size() - 1); slots_[at].start_plus_one != 0;
         at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.tag != tag_of(hash) || slot.length != name.size()) continue;
      std::string_view entry = name_at(slot.start_plus_one - 1);
      if (equal_ignoring_case(entry.substr(0, name.size()), name) && take(entry)) return;
    }
  }

 private:
  static constexpr std::size_t kLongestName = 0xFFFF;  // a key's length fits a Slot
  static constexpr int kTagShift = 48;

  // A directory of at most this many names is searched without a table.
  static constexpr std::size_t kMostNamesWithoutTable = 16;

  struct Slot {
    std::uint32_t start_plus_one = 0;  // where the entry begins in names_, plus one; 0: empty
    std::uint16_t length = 0;          // the key: the entry's first `length` characters
    std::uint16_t tag = 0;             // the key's hash, high bits
  };

  static std::uint64_t folded_hash(std::string_view key);
  static std::uint16_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint16_t>(hash >> kTagShift);
  }

  // The name that begins at `start` in names_.
  std::string_view name_at(std::uint32_t start) const {
    return std::string_view(names_.c_str() + start);
  }

  // Whether the first `length` characters of `entry` are one of its keys: the whole name,
  // or a prefix that ends before a '.'.
  static bool is_key_of(std::string_view entry, std::size_t length) {
    return entry.size() == length || (entry.size() > length && entry[length] == '.');
  }

  // Lists `name` after the names listed so far, unless it is hidden or too long to index.
  void add(std::string_view name);
  // Builds the table over every name listed.
  void index();
  void insert(std::uint32_t start, std::string_view key);

  std::string names_;        // every name followed by a zero byte, in listing order
  std::size_t count_ = 0;    // the names listed
  std::size_t keys_ = 0;     // the keys of the names listed
  std::vector<Slot> slots_;  // a power of two of them, or none for a few names
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_DIRECTORY_LISTING_H_
