// The JSON-line writer: one pass over each text, escaping byte by byte.
#include "platform/json_writer.h"

namespace morvelix {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// From the space to the tilde. DEL, 7fh, lies just above and is escaped.
constexpr unsigned char kFirstPlain = 0x20;
constexpr unsigned char kLastPlain = 0x7e;

}  // namespace

// The reserved size, two quotes included, is exact when nothing needs escaping; an escaped byte
// takes two or six characters and may make the string grow.
std::string json_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (char c : bytes) {
    // Unsigned, so that the shift below gives an index from 0 to 15 also for bytes from 80h up.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= kFirstPlain && byte <= kLastPlain) {
      out += c;
    } else {
      out += "\\u00";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0f];
    }
  }
  out += '"';
  return out;
}

// Every kind of field ends here. The key is escaped but `json` goes in as it stands, so it must
// already be valid JSON. A key added twice is written twice.
JsonObject& JsonObject::field(std::string_view key, std::string_view json) {
  if (!fields_.empty()) fields_ += ',';
  fields_ += json_string(key);
  fields_ += ':';
  fields_ += json;
  return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view bytes) {
  return field(key, json_string(bytes));
}

JsonObject& JsonObject::text_or_null(std::string_view key,
                                     const std::optional<std::string>& bytes) {
  return bytes ? text(key, std::string_view(*bytes)) : null(key);
}

JsonObject& JsonObject::number(std::string_view key, std::int64_t value) {
  return field(key, std::to_string(value));
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  return field(key, value ? "true" : "false");
}

JsonObject& JsonObject::null(std::string_view key) { return field(key, "null"); }

namespace {

// The JSON array of `items`, each written by `to_json`.
template <typename Item, typename ToJson>
std::string json_array(std::span<const Item> items, ToJson to_json) {
  std::string list = "[";
  for (const Item& item : items) {
    // A written item is never empty, as even an empty text gives two quotes, so a size above 1
    // means an item came before.
    if (list.size() > 1) list += ',';
    list += to_json(item);
  }
  list += ']';
  return list;
}

}  // namespace

JsonObject& JsonObject::texts(std::string_view key, std::span<const std::string> items) {
  return field(key, json_array(items, [](const std::string& item) { return json_string(item); }));
}

// Takes the text of `value` as it is now; fields added to it later do not appear here.
JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  return field(key, value.str());
}

JsonObject& JsonObject::objects(std::string_view key, std::span<const JsonObject> items) {
  return field(key, json_array(items, [](const JsonObject& item) { return item.str(); }));
}

}  // namespace morvelix
