// Text rules for the host's names and lines: a line without its line end, and comparisons
// that count only the letters a to z equal to A to Z, every other byte compared exactly.
#ifndef MORVELIX_DATA_TEXT_RULES_H_
#define MORVELIX_DATA_TEXT_RULES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace morvelix {

// `line` without its newline and a carriage return before it, when it has them.
inline std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Whether `c` is one of the letters a to z or A to Z.
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `c` with a to z raised to A to Z; every other byte as it is.
inline char fold_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A hash of `text` under which texts equal ignoring case are equal (FNV-1a of the folded
// bytes).
inline std::uint64_t folded_hash(std::string_view text) {
  constexpr std::uint64_t kBasis = 14695981039346656037ULL;
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash = kBasis;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(fold_letter(c))) * kPrime;
  return hash;
}

// Whether `text` begins with `prefix`, the letters a to z counted equal to A to Z.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold_letter(text[i]) != fold_letter(prefix[i])) return false;
  }
  return true;
}

// Whether `a` and `b` are equal, the letters a to z counted equal to A to Z.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

// For maps keyed by texts equal ignoring case, looked up by any std::string_view.
struct FoldedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(folded_hash(text));
  }
};
struct FoldedTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return equal_ignoring_case(a, b);
  }
};

// `text` with every byte outside printable ASCII written as \xNN, for showing outside
// input to the sysop.
inline std::string escape_unprintable(std::string_view text) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kLastPrintable = 0x7E;
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte <= kLastPrintable) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

// `text` escaped and in double quotes. Built by appending: `"\"" + text` trips a false
// -Wrestrict of GCC's Release build.
inline std::string in_quotes(std::string_view text) {
  std::string quoted(1, '"');
  quoted += escape_unprintable(text);
  quoted += '"';
  return quoted;
}

}  // namespace morvelix

#endif  // MORVELIX_DATA_TEXT_RULES_H_
