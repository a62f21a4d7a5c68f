/*
 * Pins the exact JSON reader and its writers: what is accepted, how it is written back, and the
 * precise text and position of each refusal. Accepted input comes from a directory of fixture
 * pairs and goes through parse, write and parse again. Refused input is a table of texts and
 * messages, covering bytes, syntax, numbers, strings and depth. A message changed in the reader
 * has to be changed here as well.
 */
#include "adapters/json_wire/exact_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quelt {
namespace {

// Binary mode keeps line endings and stray bytes as they are on disk, which matters where the
// comparison is byte for byte. A file that cannot be opened reads as empty text, so a missing
// .expected file shows up as a mismatch.
std::string read_fixture(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Each NAME.json of the corpus reads and writes back as NAME.expected, and
// the written text reads back to the same tree.
TEST(ExactJson, RoundTripCorpus) {
  // The macro has to expand to a string literal, since it is joined to the rest of the path at
  // compile time.
  const std::filesystem::path corpus = QUELT_FIXTURES "/exact_json";
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto value = parse_exact_json_bytes(read_fixture(entry.path()));
    // An assertion here ends the whole test, so the fixtures after a failing one are not tried;
    // the trace above names the culprit.
    ASSERT_TRUE(value.has_value()) << json_error_text(value.error());
    const std::string written = write_canonical_json_text(*value);
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".expected");
    EXPECT_EQ(written, read_fixture(expected));
    auto again = parse_exact_json(written);
    ASSERT_TRUE(again.has_value());
    // Compares trees and not text, which would catch a value that the writer turned into something
    // else that is still valid.
    EXPECT_EQ(*again, *value);
    ++cases;
  }
  // Without this count a directory with no .json files would pass, having checked nothing.
  EXPECT_GE(cases, 10u);
}

TEST(ExactJson, RefusalsAndTheirTexts) {
  // A depth of 128 is already too much. The three texts reach it with arrays, with objects and
  // with a mix, so the count has to cover both kinds together.
  const std::string deep_arrays = std::string(128, '[') + std::string(128, ']');
  std::string deep_objects;
  for (int i = 0; i < 128; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(128, '}');
  std::string deep_mixed;
  // Each round opens an array and an object, so 64 rounds make 128 levels.
  for (int i = 0; i < 64; ++i) deep_mixed += "[{\"k\":";
  deep_mixed += "0" + std::string();
  for (int i = 0; i < 64; ++i) deep_mixed += "}]";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The exact parser's own messages carry no position.
      {deep_arrays, "JSON recursion limit exceeded"},
      {deep_objects, "JSON recursion limit exceeded"},
      {deep_mixed, "JSON recursion limit exceeded"},
      // The fixed reader texts.
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1]\n\r\n  x", "trailing characters at line 3 column 3"},
      {"[\"\xC3\"]", "invalid unicode code point at line 1 column 3"},
      {"\n[\"ok\", \"\xED\xA0\x80\"]", "invalid unicode code point at line 2 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"[\"ab\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 15"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      // The syntax pass's own refusals, at the offending byte.
      {"", "unexpected end of JSON text at line 1 column 1"},
      {" \n ", "unexpected end of JSON text at line 2 column 2"},
      {"[1,]", "expected a JSON value at line 1 column 4"},
      {"[1,", "unexpected end of JSON text at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"+1", "expected a JSON value at line 1 column 1"},
      {".5", "expected a JSON value at line 1 column 1"},
      {"1.", "invalid number at line 1 column 3"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"-", "invalid number at line 1 column 2"},
      {"NaN", "expected a JSON value at line 1 column 1"},
      {"tru", "unexpected end of JSON text at line 1 column 4"},
      {"nul1", "invalid literal at line 1 column 4"},
      {"{\"a\"}", "expected ':' after an object key at line 1 column 5"},
      {"{\"a\":1,}", "expected a quoted object key at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' after an object member at line 1 column 8"},
      {"[1 2]", "expected ',' or ']' after an array element at line 1 column 4"},
      {"{1:2}", "expected a quoted object key at line 1 column 2"},
      {"\"a\\x\"", "invalid escape in a string at line 1 column 4"},
      {"\"\\u12G4\"", "expected four hex digits after \\u at line 1 column 6"},
      {"\"a\tb\"", "control character in a string at line 1 column 3"},
      {"\"open", "unexpected end of JSON text at line 1 column 6"},
      // Whitespace is exactly space, tab, line feed and carriage return.
      {"\f[]", "expected a JSON value at line 1 column 1"},
      {"\xEF\xBB\xBF[]", "expected a JSON value at line 1 column 1"},
      {"[]\xC2\xA0", "trailing characters at line 1 column 3"},
      // Syntax comes before depth: a deep text with a late fault reports it.
      {std::string(200, '[') + "x", "expected a JSON value at line 1 column 201"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because some of the texts are hundreds of brackets long.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto value = parse_exact_json_bytes(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(json_error_text(value.error()), c.error);
  }
  // A deeply nested text is refused without exhausting the stack.
  const std::string very_deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The error equals one made from the bare text, so this refusal has no position, like the depth
  // cases in the table.
  EXPECT_EQ(parse_exact_json_bytes(very_deep).error(),
            json_error_from_text("JSON recursion limit exceeded"));
}

TEST(ExactJson, ErrorTextsAndWriters) {
  // An error made from text alone prints without a position; the next one has a line and a column
  // and prints them after the message.
  EXPECT_EQ(json_error_text(json_error_from_text("bad report")), "bad report");
  EXPECT_EQ(json_error_text(JsonError{"m", 2, 7}), "m at line 2 column 7");

  JsonObject object;
  // The hex escape ends before y, which is not a hex digit; a letter from a to f there would
  // become part of the escape.
  object.insert("b", JsonValue::string("x\x01y"));
  object.insert("a", JsonValue::array());
  // The control character is written as a six-character escape, and the keys come out sorted
  // although "b" was inserted first.
  EXPECT_EQ(write_json_text(object), "{\"a\":[],\"b\":\"x\\u0001y\"}");
  EXPECT_EQ(write_json_text(JsonObject()), "{}");
  EXPECT_EQ(write_canonical_json_text(JsonValue::object(object)), write_json_text(object));
  // The value is appended to what the buffer holds, so a caller can build a larger text piece by
  // piece.
  std::string buffer = "prefix:";
  write_json_value(JsonValue::boolean(false), buffer);
  EXPECT_EQ(buffer, "prefix:false");
}

}  // namespace
}  // namespace quelt
