#include "adapters/json_wire/exact_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(ExactJson, ReadsOneTextIntoTheOwnedTree) {
  auto value = parse_exact_json_bytes(
      " \r\n{\"b\":[1.50,-0,1e400,12345678901234567890123],\"a\":{\"x\":true,\"y\":null},"
      "\"b\":\"caf\\u00e9\\n\"}\t\n");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_compact_json(*value), "{\"a\":{\"x\":true,\"y\":null},\"b\":\"caf\xC3\xA9\\n\"}");

  auto numbers = parse_exact_json_bytes("[1.50 , -0 ,1e400,12345678901234567890123 ]");
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(to_compact_json(*numbers), "[1.50,-0,1e400,12345678901234567890123]");

  for (const char* scalar : {"\"text\"", "12", "true", "null", " 3.5e-2 "}) {
    EXPECT_TRUE(parse_exact_json_bytes(scalar).has_value()) << scalar;
  }
}

TEST(ExactJson, RefusesWhatIsNotExactlyOneJsonText) {
  for (const std::string& text :
       {std::string(""), std::string("  "), std::string("{} {}"), std::string("[1,]"),
        std::string("01"), std::string("1."), std::string("tru"), std::string("{\"a\"}"),
        std::string("\f[]"), std::string("[\"\xC3\"]"), std::string("\"a\\x\""),
        std::string("[1] x"), std::string("12 x"), std::string("1 2")}) {
    SCOPED_TRACE(text);
    auto value = parse_exact_json_bytes(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message, "invalid exact JSON tree");
  }
}

TEST(ExactJson, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_exact_json_bytes(nested(127)).has_value());
  auto too_deep = parse_exact_json_bytes(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message, "JSON recursion limit exceeded");
  EXPECT_FALSE(parse_exact_json_bytes(nested(100000)).has_value());
}

}  // namespace
}  // namespace quelt
