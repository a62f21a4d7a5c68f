/*
 * Checks how context values collected for a diagnostic become JSON: scalars, nested lists and
 * maps, and whole context maps. It then follows a draft through diagnostic_at_path, which applies
 * that conversion to the draft's context, and ends with the JSON form of handler counts. Most
 * results are compared as compact JSON text, which pins number formatting and key order together.
 */
#include "core/diagnostic/context_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/handler_count.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TEST(ContextValueToJson, ScalarsTakeTheirJsonForms) {
  // Equals 2^65 - 1, beyond the range of any 64-bit integer. The cast must come before the
  // multiplication, or the product would overflow in 64 bits.
  const __int128 wide = static_cast<__int128>(INT64_MAX) * 4 + 3;
  struct Case {
    ContextValue value;
    std::string json;
  };
  // A whole floating value keeps its fraction and is written as 2.0, which sets it apart from the
  // integer 2. The quote inside a"b comes out escaped.
  const Case cases[] = {
      {ContextValue::null(), "null"},
      {ContextValue::boolean(true), "true"},
      {ContextValue::signed_integer(-12), "-12"},
      {ContextValue::signed_integer(INT64_MIN), "-9223372036854775808"},
      {ContextValue::unsigned_integer(UINT64_MAX), "18446744073709551615"},
      {ContextValue::wide_integer(wide), "36893488147419103231"},
      {ContextValue::wide_integer(-wide), "-36893488147419103231"},
      {ContextValue::floating(2.0), "2.0"},
      {ContextValue::floating(1.5e-7), "1.5e-7"},
      {ContextValue::text("a\"b"), R"("a\"b")"},
      {ContextValue::text(""), R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(context_value_to_json(c.value)), c.json);
  }
  // Integers become numbers, never strings.
  EXPECT_TRUE(context_value_to_json(ContextValue::wide_integer(wide)).is_number());
}

// JSON has no notation for infinity or NaN.
TEST(ContextValueToJson, NonFiniteFloatIsNull) {
  EXPECT_EQ(context_value_to_json(
                ContextValue::floating(std::numeric_limits<double>::infinity())),
            JsonValue::null());
  EXPECT_EQ(context_value_to_json(ContextValue::floating(std::nan(""))), JsonValue::null());
}

TEST(ContextValueToJson, ListsAndMapsNest) {
  // The keys go in as b, a and come out as a, b, while list items stay in the order given.
  ContextMap inner;
  inner["b"] = ContextValue::signed_integer(1);
  inner["a"] = ContextValue::list({});
  ContextValue value = ContextValue::list({
      ContextValue::text("x"),
      ContextValue::map(std::move(inner)),
      ContextValue::list({ContextValue::null(), ContextValue::boolean(false)}),
  });
  EXPECT_EQ(to_compact_json(context_value_to_json(std::move(value))),
            R"(["x",{"a":[],"b":1},[null,false]])");
}

TEST(ContextMapToJson, KeysKeepByteOrder) {
  ContextMap map;
  // Byte order puts the empty key first, "Z" (0x5A) before "a" (0x61), a prefix before the longer
  // key, and the two-byte UTF-8 key last, since 0xC3 is above every ASCII byte.
  for (const char* key : {"b", "a", "ab", "Z", "\xC3\xA9", ""}) map[key] = ContextValue::text(key);
  map["a"] = ContextValue::signed_integer(7);  // a repeated key replaces the value
  JsonObject object = context_map_to_json(std::move(map));
  std::vector<std::string> keys;
  for (const JsonEntry& entry : object) keys.push_back(entry.key);
  EXPECT_THAT(keys, ::testing::ElementsAre("", "Z", "a", "ab", "b", "\xC3\xA9"));
  EXPECT_EQ(*find_sorted_map_entry(object, "a"), JsonValue::integer(7));
}

// The draft's single path becomes a list of one, its kind becomes the code, and its context values
// become JSON.
TEST(DiagnosticAtPath, DraftBecomesDiagnosticWithOnePathAndJsonContext) {
  DiagnosticDraft draft;
  draft.spec_path = "verifications[0]";
  draft.kind = DiagnosticKind::VerificationCodelistFailed;
  draft.context["column"] = ContextValue::text("SEX");
  draft.context["failure_count"] = ContextValue::unsigned_integer(3);
  draft.context["values"] = ContextValue::list({ContextValue::text("X"), ContextValue::text("Y")});

  Diagnostic diagnostic = diagnostic_at_path(std::move(draft));
  EXPECT_EQ(diagnostic.code, DiagnosticKind::VerificationCodelistFailed);
  EXPECT_THAT(diagnostic.spec_paths, ::testing::ElementsAre("verifications[0]"));
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"column":"SEX","failure_count":3,"values":["X","Y"]})");
  // A draft built this way yields neither a source span nor an operand route.
  EXPECT_FALSE(diagnostic.source_span.has_value());
  EXPECT_FALSE(diagnostic.operand_route.has_value());
}

TEST(HandlerCountToJson, WritesPathWordAndCount) {
  const std::pair<HandlerKind, const char*> words[] = {
      {HandlerKind::Absent, "absent"},
      {HandlerKind::Missing, "missing"},
      {HandlerKind::Unmapped, "unmapped"},
      {HandlerKind::Invalid, "invalid"},
      {HandlerKind::Unconvertible, "unconvertible"},
      {HandlerKind::MultipleMatches, "multiple_matches"},
      {HandlerKind::NoMatch, "no_match"},
      {HandlerKind::Partial, "partial"},
      {HandlerKind::CrossedBounds, "crossed_bounds"},
  };
  // These words end up in the written JSON, so changing one changes the output.
  for (const auto& [kind, word] : words) EXPECT_EQ(handler_kind_word(kind), word);

  // Uses the largest unsigned 64-bit count to show that it is written as a number with all its
  // digits.
  JsonValue json = handler_count_to_json(
      HandlerCount{"columns.AGE.derivation.missing", HandlerKind::Missing, 18446744073709551615u});
  EXPECT_EQ(to_compact_json(json), R"({"count":18446744073709551615,"handler":"missing",)"
                                   R"("spec_path":"columns.AGE.derivation.missing"})");
}

}  // namespace
}  // namespace quelt
