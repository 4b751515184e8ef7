/*
 * Checks parse_json from three sides: texts made by the JSON writer come back byte for byte, a
 * handwritten text covers each kind of value and escape, and a list of malformed or unsupported
 * texts must each give nothing.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json_writer.h"

namespace morvelix {
namespace {

TEST(JsonReaderTest, EveryByteComesBackFromTheWriter) {
  std::string all_bytes;
  // Includes the zero byte, so a text cut at a terminator anywhere on the way would fail.
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  JsonObject object;
  object.text("bytes", all_bytes);
  // line() ends in a line feed, which the reader has to accept as white space after the object.
  std::optional<JsonValue> value = parse_json(object.line());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->text_of("bytes"), all_bytes);
}

TEST(JsonReaderTest, ReadsEveryKind) {
  std::optional<JsonValue> value = parse_json(
      " {\"n\": -9223372036854775808, \"t\" : true, \"f\":false, \"z\":null,"
      " \"s\":\"\\/\\b\\f\\n\\r\\t\\\"\\\\\\u00C4\", \"a\":[1,[2],{}], \"o\":{\"k\":7}} \n");
  ASSERT_TRUE(value);
  // The lowest number there is; its magnitude without the sign is among the refused texts below.
  EXPECT_EQ(value->number_of("n"), INT64_MIN);
  EXPECT_TRUE(value->find("t")->boolean);
  EXPECT_EQ(value->find("f")->kind, JsonValue::Kind::kBoolean);
  EXPECT_FALSE(value->find("f")->boolean);
  EXPECT_EQ(value->find("z")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(value->text_of("s"), "/\b\f\n\r\t\"\\\xc4");
  ASSERT_EQ(value->find("a")->items.size(), 3u);
  EXPECT_EQ(value->find("a")->items[1].items[0].number, 2);
  EXPECT_EQ(value->find("o")->number_of("k"), 7);
  EXPECT_FALSE(value->text_of("n"));    // not a text
  EXPECT_FALSE(value->number_of("s"));  // not a number
  EXPECT_EQ(value->find("missing"), nullptr);
}

class JsonRefusalTest : public ::testing::TestWithParam<std::string> {};

// The text is printed on failure, as the generated test names carry only an index.
TEST_P(JsonRefusalTest, IsNoValue) { EXPECT_FALSE(parse_json(GetParam())) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonRefusalTest,
    ::testing::Values("", "{", "{\"a\":1", "{\"a\":1} x", "{\"a\" 1}", "{a:1}", "[1,]", "\"open",
                      "\"\\u0100\"", "\"\\u00g0\"", "\"\\x\"", "\"tab\there\"", "1.5", "1e3",
                      "9223372036854775808", "-", "tru", "nul", "{\"a\":1}{\"b\":2}",
                      // Deeper than any line of ours: refused, not a stack overflow.
                      std::string(10000, '[') + std::string(10000, ']')));

}  // namespace
}  // namespace morvelix
