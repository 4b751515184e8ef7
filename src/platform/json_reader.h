// Reads back one JSON text, such as a line the JSON-line writer made. Strings come back as
// byte strings: each code point from 0 to FFh is one byte of that value (the writer's
// escaping undone); a string holding a code point above FFh is not one of those texts, and
// the whole text is refused. Numbers are whole numbers that fit in 64 bits.
#ifndef MORVELIX_PLATFORM_JSON_READER_H_
#define MORVELIX_PLATFORM_JSON_READER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelix {

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kText, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue, std::less<>> fields;

  // The field `key` of an object, or null when it has none (or this is no object).
  const JsonValue* find(std::string_view key) const;
  // The text of field `key`, or nothing when it is missing or not a text.
  std::optional<std::string> text_of(std::string_view key) const;
  // The number of field `key`, or nothing when it is missing or not a number.
  std::optional<std::int64_t> number_of(std::string_view key) const;
};

// The value `json` holds (white space around it allowed), or nothing when it is not one
// JSON value of the kinds above.
std::optional<JsonValue> parse_json(std::string_view json);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_JSON_READER_H_
