// The names of one directory as listed once, answering "the entries NAME.* matches, in
// directory order" and "the entry a path component names" without reading the directory
// again. Every name is indexed under each of its prefixes that end before a '.' and under
// the whole name, the letters upper-cased, in one open-addressing table: the entries of one
// key lie along its probe sequence in the order they were listed, since no slot is ever
// freed. A directory of a few names has no table: its names are compared one by one. About
// 40 bytes for each name.
#ifndef MORVELIX_DATA_DIRECTORY_LISTING_H_
#define MORVELIX_DATA_DIRECTORY_LISTING_H_

#include <algorithm>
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

  // The keys of every name: as many as there are names and dots in them.
  std::size_t key_count() const { return keys_; }

  // Calls `visit` with each name, in directory order, and each of its keys (its prefixes
  // that end before a '.', shortest first, then the whole name): a name is matched by
  // NAME.* when NAME is one of its keys ignoring case.
  template <typename Visit>
  void for_each_key(Visit visit) const {
    for (std::size_t start = 0; start < names_.size();) {
      std::string_view entry = name_at(static_cast<std::uint32_t>(start));
      for (std::size_t dot = entry.find('.'); dot != std::string_view::npos;
           dot = entry.find('.', dot + 1)) {
        visit(entry, entry.substr(0, dot));
      }
      visit(entry, entry);
      start += entry.size() + 1;
    }
  }

  // Calls `take` with each name that NAME.* matches (`name` itself, or `name` and '.' and
  // anything, ignoring case), in directory order, until it gives true.
  template <typename Take>
  void for_each_match(std::string_view name, Take take) const {
    for_each_match(name, folded_hash(name), take);
  }

  // The same, `hash` being folded_hash(name).
  template <typename Take>
  void for_each_match(std::string_view name, std::uint64_t hash, Take take) const {
    if (slots_.empty()) {
      for_each_listed_match(name, take);
      return;
    }
    matches_from(first_slot(hash), name, hash, take);
  }

  // Calls `take(i, entry)` for each name that the i-th of `count` NAME.* patterns matches,
  // each NAME given by `name(i)` with its folded_hash `hash(i)`, as for_each_match does for
  // each one, until it gives true for that i. The first slot each NAME looks at is read for
  // a few of them at once, so that the memory reads of one run beside the others'.
  template <typename Name, typename Hash, typename Take>
  void for_each_match_of_many(std::size_t count, Name name, Hash hash, Take take) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count; ++i) {
        for_each_listed_match(name(i), [&](std::string_view entry) { return take(i, entry); });
      }
      return;
    }
    constexpr std::size_t kAtOnce = 16;
    std::size_t first[kAtOnce];
    for (std::size_t start = 0; start < count; start += kAtOnce) {
      const std::size_t end = std::min(count, start + kAtOnce);
      // All the first slots are read before any is probed further: one bit for each that
      // holds a key.
      std::uint32_t occupied = 0;
      for (std::size_t i = start; i < end; ++i) {
        first[i - start] = first_slot(hash(i));
        occupied |= static_cast<std::uint32_t>(slots_[first[i - start]].start_plus_one != 0)
                    << (i - start);
      }
      for (std::size_t i = start; i < end; ++i) {
        if ((occupied >> (i - start) & 1) == 0) continue;  // no key there: no match
        matches_from(first[i - start], name(i), hash(i),
                     [&](std::string_view entry) { return take(i, entry); });
      }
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

  std::size_t first_slot(std::uint64_t hash) const { return hash & (slots_.size() - 1); }

  // The names NAME.* matches, by the table from the slot `at` on.
  template <typename Take>
  void matches_from(std::size_t at, std::string_view name, std::uint64_t hash, Take take) const {
    if (name.empty() || name.size() > kLongestName) return;
    for (; slots_[at].start_plus_one != 0; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.tag != tag_of(hash) || slot.length != name.size()) continue;
      std::string_view entry = name_at(slot.start_plus_one - 1);
      if (equal_ignoring_case(entry.substr(0, name.size()), name) && take(entry)) return;
    }
  }

  // The names NAME.* matches, one by one, for a listing without a table.
  template <typename Take>
  void for_each_listed_match(std::string_view name, Take take) const {
    if (name.empty() || name.size() > kLongestName) return;
    for (std::size_t at = 0; at < names_.size();) {
      std::string_view entry = name_at(static_cast<std::uint32_t>(at));
      at += entry.size() + 1;
      if (is_key_of(entry, name.size()) &&
          equal_ignoring_case(entry.substr(0, name.size()), name) && take(entry)) {
        return;
      }
    }
  }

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
