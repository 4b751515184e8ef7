// One JSON object on one line, built field by field, for the program's own records.
//
// Texts are byte strings, not Unicode: every byte from 20h to 7Eh stands as itself (a '"'
// and a '\' escaped), and every other byte, control bytes, DEL and all of 80h to FFh
// (code-page-437 letters and lines among them), is written as \u00XX, the code point of
// that byte's value. A reader that takes each code point back as one byte gets the exact
// bytes; the line itself is plain ASCII, so a pager shows it as it stands.
#ifndef MORVELIX_PLATFORM_JSON_WRITER_H_
#define MORVELIX_PLATFORM_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvelix {

// `bytes` as a JSON string, quotes included, escaped as above.
std::string json_string(std::string_view bytes);

// A JSON object under construction; fields stand in the order they are added.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view bytes);
  // A text, or null when there is none.
  JsonObject& text_or_null(std::string_view key, const std::optional<std::string>& bytes);
  JsonObject& number(std::string_view key, std::int64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& null(std::string_view key);
  JsonObject& texts(std::string_view key, std::span<const std::string> items);
  JsonObject& object(std::string_view key, const JsonObject& value);
  JsonObject& objects(std::string_view key, std::span<const JsonObject> items);

  // The object's text, "{...}", without a line end.
  std::string str() const { return "{" + fields_ + "}"; }
  // The object's text with its line end: one line of a JSON-lines file.
  std::string line() const { return str() + "\n"; }

 private:
  JsonObject& field(std::string_view key, std::string_view json);
  std::string fields_;
};

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_JSON_WRITER_H_
