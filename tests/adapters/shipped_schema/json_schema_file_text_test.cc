// The indented layout of JSON Schema files.
#include <gtest/gtest.h>

#include "adapters/shipped_schema/json_schema_file_text.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TEST(JsonSchemaFileText, IndentsTwoSpacesAndOneMemberALine) {
  JsonObject inner;
  // The value holds one backslash; JSON escapes it to two, which the C++ literal of the expected
  // text spells as four.
  inner.insert("pattern", JsonValue::string("^a\\.b$"));
  inner.insert("empty", JsonValue::object());
  inner.insert("none", JsonValue::array());
  JsonObject root;
  // Inserted before "a" but expected after it, because the members come out in key order and not
  // in insertion order.
  root.insert("b",
              JsonValue::array({JsonValue::integer(1), JsonValue::number(*Number::parse("0.5")),
                                JsonValue::boolean(false), JsonValue::null()}));
  root.insert("a", JsonValue::object(std::move(inner)));
  EXPECT_EQ(write_json_schema_file_text(JsonValue::object(std::move(root))),
            "{\n"
            "  \"a\": {\n"
            "    \"empty\": {},\n"
            "    \"none\": [],\n"
            "    \"pattern\": \"^a\\\\.b$\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    0.5,\n"
            "    false,\n"
            "    null\n"
            "  ]\n"
            "}\n");
  // An empty root has no inner lines, yet the text still ends with a newline.
  EXPECT_EQ(write_json_schema_file_text(JsonValue::object()), "{}\n");
}

}  // namespace
}  // namespace quelt
