/*
 * Pins down the two ways a JSON value is written and the readers that take single members back
 * out. Strings go through both writers and are compared with what a Python process prints, while
 * numbers and containers are compared with fixed texts. The report writers return a result that
 * can hold an error, because a number may not fit a double, so their tests look at the error as
 * well as at the text. The last test leaves the writers and reads members of one parsed document.
 */
#include "adapters/json_wire/report_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "core/json/json_members.h"
#include "core/json/json_value.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

using testing::run_python;

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    // The cast matters where `char` is signed: byte 0xC3 would be negative and the shift would
    // give a negative index. With the cast it gives index 12 and then 3, so `c3`.
    hex.push_back(kDigits[static_cast<unsigned char>(byte) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(byte) & 15]);
  }
  return hex;
}

// Each input line is "h" and one text in hex; each output line is Python's compact
// dumps of it with ensure_ascii off, a tab, and with ensure_ascii on.
constexpr char kDumpsProgram[] = R"(import json, sys
out = []
for line in open(sys.argv[1]).read().split():
    text = bytes.fromhex(line[1:]).decode('utf-8')
    out.append(json.dumps(text, ensure_ascii=False, separators=(',', ':')) + '\t' +
               json.dumps(text, ensure_ascii=True, separators=(',', ':')))
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)";

// The exact form is the standard form: one escape table, byte for byte
// what Python writes with ensure_ascii off; the report form is Python's
// ensure_ascii on.
TEST(ReportJson, StringFormsMatchPython) {
  std::vector<std::string> texts = {"plain", "\"",  "\\", "\"\\\t\xC3\xA9", "\xF0\x9F\x98\x80",
                                    "\x7F",  "a/b", "",   "\xE2\x80\xA8"};
  // Building the string from a count keeps the NUL byte, at which a C string would end. The `x`
  // behind it shows that an escape stops before the next character.
  for (char control = 0; control < 32; ++control) texts.push_back(std::string(1, control) + "x");
  std::string input;
  // The `h` keeps the empty text as a token of its own. Without it `split()` would drop the blank
  // line, and later texts would be paired with the wrong answers.
  for (const std::string& text : texts) input.append("h").append(hex_of(text)).append("\n");
  const std::optional<std::string> dumped = run_python(kDumpsProgram, input);
  ASSERT_TRUE(dumped.has_value());
  std::istringstream lines(*dumped);
  for (const std::string& text : texts) {
    SCOPED_TRACE(hex_of(text));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // A tab or newline inside a text is escaped in both forms, so the first raw tab is the
    // separator and each text takes exactly one line.
    const std::size_t tab = line.find('\t');
    std::string standard;
    write_json_value(JsonValue::string(text), standard);
    EXPECT_EQ(standard, line.substr(0, tab));
    std::string report;
    ASSERT_TRUE(write_report_json_value(JsonValue::string(text), report).has_value());
    EXPECT_EQ(report, line.substr(tab + 1));
  }
}

// A character above U+FFFF needs a surrogate pair. For U+1F600, 0x1F600 - 0x10000 = 0xF600; its
// upper ten bits give 0xD800 + 0x3D and its lower ten give 0xDC00 + 0x200, hence d83d and de00.
TEST(ReportJson, AsciiJsonStrings) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\xC3\xA9", "\"\\u00e9\""},
      {"\xE2\x82\xAC", "\"\\u20ac\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    std::string out;
    write_ascii_json_string(out, test.text);
    EXPECT_EQ(out, test.expected);
  }
}

// The parse result is used unchecked, so the token must be a valid number.
JsonValue number(std::string_view token) { return JsonValue::number(*Number::parse(token)); }

// Fractions and exponents go through a double and come out shortest;
// integer tokens keep every digit; a value beyond the doubles fails the
// report form and stays as written in the standard form.
TEST(ReportJson, NumberTokens) {
  const struct {
    const char* token;
    const char* report;
  } cases[] = {{"100", "100"},
               {"-7", "-7"},
               {"123456789012345678901234567890", "123456789012345678901234567890"},
               {"1.50", "1.5"},
               {"1E2", "100"},
               {"0.1", "0.1"},
               {"2.5e-7", "0.00000025"},
               {"0.12345678901234567890", "0.12345678901234568"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.token);
    std::string report;
    ASSERT_TRUE(write_report_json_value(number(test.token), report).has_value());
    EXPECT_EQ(report, test.report);
    // The standard form keeps the spelling of the token: `1E2` is reported as 100 above but stays
    // `1E2` here.
    EXPECT_EQ(write_canonical_json_text(number(test.token)), test.token);
  }
  std::string report;
  // The largest double is about 1.8e308, so 1e400 has no finite value. The error carries the token
  // as it was written.
  EXPECT_EQ(write_report_json_value(number("1e400"), report).error(),
            UnrepresentableReportNumber{"1e400"});
  EXPECT_EQ(write_canonical_json_text(number("1e400")), "1e400");
}

TEST(ReportJson, ContainersAndTheirFailures) {
  JsonObject inner;
  inner.insert("\xC3\xA9", JsonValue::array());
  inner.insert("b", JsonValue::object());
  JsonObject outer;
  outer.insert("z", JsonValue::boolean(true));
  outer.insert("a", JsonValue::object(inner));
  outer.insert("m", JsonValue::null());
  // Members come out in byte order, not in the order of insertion: `b` (0x62) precedes the
  // two-byte key, which starts with 0xC3.
  EXPECT_EQ(write_report_json_object(outer).value(),
            R"({"a":{"b":{},"\u00e9":[]},"m":null,"z":true})");
  const std::vector<JsonValue> values = {number("1.0"), JsonValue::string("x")};
  EXPECT_EQ(write_report_json_array_text(values).value(), R"([1,"x"])");
  EXPECT_EQ(write_report_json_array_text({}).value(), "[]");

  outer.insert("c", number("-1e999"));
  // One number out of range fails the whole object, although the members around it could be
  // written.
  EXPECT_EQ(write_report_json_object(outer).error(), UnrepresentableReportNumber{"-1e999"});
  const std::vector<JsonValue> failing = {JsonValue::string("x"), number("1e400")};
  EXPECT_FALSE(write_report_json_array_text(failing).has_value());
}

TEST(JsonMembers, OptionalTextAndUnsignedMembers) {
  const JsonValue document = *parse_exact_json(
      R"({"a":null,"n":1,"t":"x","u":18446744073709551615,"v":18446744073709551616,)"
      R"("w":2.0,"x":-1,"y":"1","z":1e2})");
  using State = OptionalTextMember::State;
  // A null member has a state of its own. An absent key, a member that is not a text and a
  // document that is not an object all give the default value instead.
  EXPECT_EQ(json_object_optional_text(document, "a"), (OptionalTextMember{State::Null, ""}));
  EXPECT_EQ(json_object_optional_text(document, "t"), (OptionalTextMember{State::Text, "x"}));
  EXPECT_EQ(json_object_optional_text(document, "b"), OptionalTextMember{});
  EXPECT_EQ(json_object_optional_text(document, "n"), OptionalTextMember{});
  EXPECT_EQ(json_object_optional_text(JsonValue::string("a"), "a"), OptionalTextMember{});

  EXPECT_EQ(json_object_unsigned_member(document, "n"), 1U);
  EXPECT_EQ(json_object_unsigned_member(document, "u"), 18446744073709551615U);
  // `v` is 2^64, one more than the largest value that fits. `w` and `z` have whole values, but a
  // fraction or an exponent in the token is enough to refuse them.
  for (const char* refused : {"v", "w", "x", "y", "z", "a", "missing"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(json_object_unsigned_member(document, refused), std::nullopt);
  }
  // One leading plus sign is accepted, but digits must follow it directly.
  EXPECT_EQ(parse_unsigned_token("+5"), 5U);
  EXPECT_EQ(parse_unsigned_token("+"), std::nullopt);
  EXPECT_EQ(parse_unsigned_token("++5"), std::nullopt);
}

}  // namespace
}  // namespace quelt
