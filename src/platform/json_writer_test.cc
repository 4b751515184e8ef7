/*
 * Compares the writer's output with exact literal text, so a change in escaping, spacing or field
 * order shows at once. One part feeds byte strings to json_string; the other chains every kind of
 * field on one JsonObject and checks the finished line.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvelix {
namespace {

struct EscapeCase {
  std::string bytes;
  std::string json;
};

// GoogleTest finds this by the argument's namespace, so it has to stand beside the struct.
// Failures then show the escaped text and not raw control bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.json; }

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, EscapesEveryByteOutsidePrintableAscii) {
  EXPECT_EQ(json_string(GetParam().bytes), GetParam().json);
}

// The case with a zero byte gives its length, 3, because a string built from the bare literal
// would end before its first byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStringTest,
    ::testing::Values(EscapeCase{"GAME.ZIP  A game", "\"GAME.ZIP  A game\""},
                      EscapeCase{"", "\"\""},
                      EscapeCase{"say \"hi\" C:\\UP\\", "\"say \\\"hi\\\" C:\\\\UP\\\\\""},
                      EscapeCase{"a\r\n", "\"a\\u000d\\u000a\""},
                      EscapeCase{std::string("\0\x1a\t", 3), "\"\\u0000\\u001a\\u0009\""},
                      EscapeCase{"\x7f~ ", "\"\\u007f~ \""},
                      // Code-page-437 box lines and letters are bytes, not UTF-8.
                      EscapeCase{"\xc4\xcd\x81\xff\x80",
                                 "\"\\u00c4\\u00cd\\u0081\\u00ff\\u0080\""}));

TEST(JsonObjectTest, FieldsStandInTheOrderAdded) {
  JsonObject inner;
  // A negative number is written with its sign and without quotes.
  inner.number("uploads", -1).number("upload_kb", 32767);
  JsonObject item;
  item.boolean("on", false);
  const std::vector<std::string> lines = {"A\r\n", "B"};
  // The vector holds copies, so the same object appears twice in the output.
  const std::vector<JsonObject> items = {item, item};
  JsonObject object;
  object.text("event", "upload")
      .boolean("caller", true)
      .null("found")
      .text_or_null("missing", std::optional<std::string>())
      .text_or_null("present", std::optional<std::string>("x"))
      .texts("lines", lines)
      .texts("none", std::vector<std::string>())
      .object("before", inner)
      .objects("items", items);
  // An absent text gives null, while an empty list gives [] and keeps its key.
  EXPECT_EQ(object.line(),
            "{\"event\":\"upload\",\"caller\":true,\"found\":null,\"missing\":null,"
            "\"present\":\"x\",\"lines\":[\"A\\u000d\\u000a\",\"B\"],\"none\":[],"
            "\"before\":{\"uploads\":-1,\"upload_kb\":32767},"
            "\"items\":[{\"on\":false},{\"on\":false}]}\n");
  // With no fields the braces still stand, without a stray comma.
  EXPECT_EQ(JsonObject().str(), "{}");
}

}  // namespace
}  // namespace morvelix
