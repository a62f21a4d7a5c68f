/*
 * Checks the round trip between handler counts and their JSON objects. Writing turns typed counts
 * into objects with a count, a handler word and a spec path; reading gives records that hold the
 * handler as text, so a word outside the enumeration survives. A read yields either the records in
 * order or the position of the malformed element.
 */
#include "core/diagnostic/handler_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_value.h"

namespace quelt {
namespace {

// Builds an element by hand, including ones the typed counts cannot express. The count is given as
// number text, so it may be negative, fractional or too large, but it must parse because the
// result is dereferenced at once. A spec_path of nullopt leaves the key out, which is a different
// case from a JSON null.
JsonValue handler_object(const char* count, std::optional<JsonValue> spec_path,
                         const char* handler = "missing") {
  JsonObject object;
  object.insert("count", JsonValue::number(*Number::parse(count)));
  object.insert("handler", JsonValue::string(handler));
  if (spec_path) object.insert("spec_path", std::move(*spec_path));
  return JsonValue::object(std::move(object));
}

// Written counts read back exactly (above 2^53 included), equal records
// stay separate, and a handler word is kept as found.
TEST(HandlerCounts, WrittenCountsReadBack) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a count that passed through floating
  // point would come back as 9007199254740992.
  const std::vector<HandlerCount> counts = {
      {"a", HandlerKind::NoMatch, 0},
      {"a", HandlerKind::NoMatch, 0},
      {"b", HandlerKind::MultipleMatches, 9'007'199'254'740'993U},
  };
  JsonArray written;
  write_handler_counts(counts, written);
  ASSERT_EQ(written.size(), 3U);
  std::string text;
  for (const JsonValue& object : written) text += to_compact_json(object) + "\n";
  // Doubled braces are fmt's escape for literal ones, and the single pair takes the handler word.
  // The line breaks in the raw string match the one appended after each object, the last included.
  EXPECT_EQ(text, fmt::format(R"({{"count":0,"handler":"no_match","spec_path":"a"}}
{{"count":0,"handler":"no_match","spec_path":"a"}}
{{"count":9007199254740993,"handler":"{}","spec_path":"b"}}
)",
                              handler_kind_word(HandlerKind::MultipleMatches)));
  // This count is 2^64 - 1, the largest an unsigned 64-bit value can hold.
  written.push_back(handler_object("18446744073709551615", JsonValue::string("c"), ""));
  const auto records = read_handler_counts(written);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(*records, (std::vector<HandlerCountRecord>{
                          {"a", "no_match", 0},
                          {"a", "no_match", 0},
                          {"b", std::string(handler_kind_word(HandlerKind::MultipleMatches)),
                           9'007'199'254'740'993U},
                          {"c", "", 18'446'744'073'709'551'615U}}));
}

// The first element that breaks a rule fails the whole read.
TEST(HandlerCounts, ReadingIsStrict) {
  // The notation counts, not just the value: "2.0" and "1e2" are whole numbers and still fail.
  // 18446744073709551616 is 2^64, one past the largest count that reads back.
  const struct {
    const char* name;
    JsonValue element;
  } cases[] = {
      {"a float count", handler_object("2.0", JsonValue::string("p"))},
      {"a negative count", handler_object("-1", JsonValue::string("p"))},
      {"a count past 64 bits", handler_object("18446744073709551616", JsonValue::string("p"))},
      {"an exponent", handler_object("1e2", JsonValue::string("p"))},
      {"no spec path", handler_object("1", std::nullopt)},
      {"a null spec path", handler_object("1", JsonValue::null())},
      {"not an object", JsonValue::string("p")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A valid element comes first, so the expected zero-based index is 1 and a reader that
    // reported 0 regardless would fail.
    const std::vector<JsonValue> elements = {handler_object("1", JsonValue::string("ok")),
                                             test.element};
    EXPECT_EQ(read_handler_counts(elements).error(), MalformedHandlerCount{1});
  }
}

}  // namespace
}  // namespace quelt
