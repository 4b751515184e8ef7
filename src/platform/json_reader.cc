// A recursive-descent reader of one JSON text, with a depth limit so that a hostile line
// cannot exhaust the stack.
#include "platform/json_reader.h"

#include <limits>

namespace morvelix {

namespace {

// The outermost value has depth 0, so 33 arrays may stand inside each other, the innermost at
// depth 32. A 34th, or any value inside the 33rd, is refused.
constexpr int kMaxDepth = 32;

// Each method takes what it recognizes off the front of rest_, so one Reader serves one text.
// After a false the position and the half-filled value mean nothing, and document drops both.
class Reader {
 public:
  explicit Reader(std::string_view json) : rest_(json) {}

  // Anything but white space after the value refuses the whole text, so two objects on one line
  // are not read as the first.
  std::optional<JsonValue> document() {
    JsonValue value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (!rest_.empty()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (!rest_.empty() &&
           (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\n' || rest_[0] == '\r')) {
      rest_.remove_prefix(1);
    }
  }

  // On a mismatch only white space is consumed, so a caller can try ',' and then the closing
  // bracket.
  bool take(char c) {
    skip_space();
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Skips no white space, and substr shortens itself at the end of the text, so "tru" simply
  // differs. Letters after the word stay in rest_ and fail in the caller.
  bool take_word(std::string_view word) {
    if (rest_.substr(0, word.size()) != word) return false;
    rest_.remove_prefix(word.size());
    return true;
  }

  // Expects a fresh value: for null and false it relies on the defaults of kind and boolean.
  bool read_value(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    skip_space();
    if (rest_.empty()) return false;
    switch (rest_[0]) {
      case '{':
        value.kind = JsonValue::Kind::kObject;
        return read_object(value, depth);
      case '[':
        value.kind = JsonValue::Kind::kArray;
        return read_array(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kText;
        return read_string(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBoolean;
        value.boolean = true;
        return take_word("true");
      case 'f':
        value.kind = JsonValue::Kind::kBoolean;
        return take_word("false");
      case 'n':
        return take_word("null");
      default:
        value.kind = JsonValue::Kind::kNumber;
        return read_number(value.number);
    }
  }

  bool read_object(JsonValue& value, int depth) {
    rest_.remove_prefix(1);
    if (take('}')) return true;
    do {
      skip_space();
      std::string key;
      // read_string drops the first character unseen, so the quote has to be checked before the
      // call.
      if (rest_.empty() || rest_[0] != '"' || !read_string(key) || !take(':')) return false;
      JsonValue field;
      if (!read_value(field, depth + 1)) return false;
      // With a repeated key the last one wins: {"a":1,"a":2} gives 2.
      value.fields.insert_or_assign(std::move(key), std::move(field));
    } while (take(','));
    // A comma always leads back to reading another key, so a trailing comma before the brace is
    // refused.
    return take('}');
  }

  bool read_array(JsonValue& value, int depth) {
    rest_.remove_prefix(1);
    if (take(']')) return true;
    do {
      JsonValue item;
      if (!read_value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
    } while (take(','));
    return take(']');
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_string(std::string& out) {
    rest_.remove_prefix(1);  // the opening quote
    while (!rest_.empty()) {
      const char c = rest_[0];
      rest_.remove_prefix(1);
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 80h up would be negative there and be
      // refused as control characters. As it is, they pass through unchanged.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (rest_.empty()) return false;
      const char escape = rest_[0];
      rest_.remove_prefix(1);
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (rest_.size() < 4) return false;
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(rest_[static_cast<std::size_t>(i)]);
            if (digit < 0) return false;
            code = code * 16 + digit;
          }
          rest_.remove_prefix(4);
          if (code > 0xff) return false;  // no byte: not one of our texts
          out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Builds the magnitude unsigned, because the lowest 64-bit number has a magnitude one above the
  // highest.
  bool read_number(std::int64_t& out) {
    bool negative = take_word("-");
    if (rest_.empty() || rest_[0] < '0' || rest_[0] > '9') return false;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    while (!rest_.empty() && rest_[0] >= '0' && rest_[0] <= '9') {
      const auto digit = static_cast<std::uint64_t>(rest_[0] - '0');
      // Tests before multiplying, so the product cannot overflow. For 9223372036854775808 the last
      // digit is 8, (limit - 8) / 10 is 922337203685477579, and the 922337203685477580 read so far
      // is above it: refused. With a minus sign the limit is one higher, and the same digits pass.
      if (magnitude > (limit - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      rest_.remove_prefix(1);
    }
    // A fraction or an exponent is refused, not cut off: 1.5 does not become 1.
    if (!rest_.empty() && (rest_[0] == '.' || rest_[0] == 'e' || rest_[0] == 'E')) return false;
    // The negation is done unsigned, where it wraps; a magnitude of 2^63 could not be held as a
    // positive signed number first.
    out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  std::string_view rest_;
};

}  // namespace

// The pointer leads into this value's own map, so it holds only while this value lives and the
// field is not removed.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

// Gives a copy, which may outlive the value. An empty text is still a text and differs from
// nothing.
std::optional<std::string> JsonValue::text_of(std::string_view key) const {
  const JsonValue* value = find(key);
  if (!value || value->kind != Kind::kText) return std::nullopt;
  return value->text;
}

std::optional<std::int64_t> JsonValue::number_of(std::string_view key) const {
  const JsonValue* value = find(key);
  if (!value || value->kind != Kind::kNumber) return std::nullopt;
  return value->number;
}

// The result owns its strings, so `json` need only last for the call.
std::optional<JsonValue> parse_json(std::string_view json) { return Reader(json).document(); }

}  // namespace morvelix
