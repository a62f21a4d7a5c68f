/*
 * Checks the compact JSON text that SerializedJson values give once they have been turned into a
 * JsonValue tree and printed. Scalars are covered by a table, nested maps and arrays by one
 * hand-built object.
 */
#include "core/json/serialized_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/json_value.h"

namespace quelt {
namespace {

// Floats stay recognisable as floats, so 1.0 keeps its fraction, and negative zero keeps its sign.
// NaN and infinity have no JSON number form and print as null, just like a default-constructed
// value.
TEST(SerializedJson, NumbersTakeTheirTokens) {
  struct Case {
    SerializedJson value;
    const char* text;
  };
  const Case cases[] = {
      {SerializedJson::unsigned_integer(18'446'744'073'709'551'615ULL), "18446744073709551615"},
      {SerializedJson::signed_integer(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {SerializedJson::floating(0.5), "0.5"},
      {SerializedJson::floating(1.0), "1.0"},
      {SerializedJson::floating(1e16), "1e+16"},
      {SerializedJson::floating(0.00001), "0.00001"},
      {SerializedJson::floating(1e-6), "1e-6"},
      {SerializedJson::floating(-0.0), "-0.0"},
      {SerializedJson::floating(std::numeric_limits<double>::quiet_NaN()), "null"},
      {SerializedJson::floating(-std::numeric_limits<double>::infinity()), "null"},
      {SerializedJson(), "null"},
      {SerializedJson::boolean(true), "true"},
      {SerializedJson::string("a\"b"), "\"a\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(to_owned_json_tree(c.value)), c.text);
  }
}

// Keys go in as b, ab, a and come out as a, ab, b: a prefix sorts before the longer key.
TEST(SerializedJson, MapsBecomeObjectsInKeyOrder) {
  SerializedJson::Map inner;
  inner.emplace("z", SerializedJson::array({SerializedJson::signed_integer(-5), SerializedJson()}));
  SerializedJson::Map map;
  map.emplace("b", SerializedJson::map(std::move(inner)));
  map.emplace("ab", SerializedJson::floating(2.5));
  map.emplace("a", SerializedJson::string("x"));
  EXPECT_EQ(to_compact_json(JsonValue::object(json_object_from_btree_map(map))),
            "{\"a\":\"x\",\"ab\":2.5,\"b\":{\"z\":[-5,null]}}");
}

}  // namespace
}  // namespace quelt
