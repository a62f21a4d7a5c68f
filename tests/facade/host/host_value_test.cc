/*
 * Checks how JSON values become host values. Small helpers build both sides: number text is parsed
 * into a JSON number, converted, and compared with an expected HostValue as a whole. A second test
 * converts one nested tree and compares it in a single step.
 */
#include "facade/host/host_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json/json_value.h"

namespace quelt {
namespace {

HostValue host(HostValue::Storage storage) { return HostValue(std::move(storage)); }

JsonValue json_number(std::string_view text) { return JsonValue::number(*Number::parse(text)); }

TEST(HostValueFromJson, NumbersTakeTheNarrowestExactForm) {
  struct Case {
    std::string_view text;
    HostValue expected;
  };
  // Integer text that fits 64 signed bits stays an integer; one step past either end, such as
  // 9223372036854775808, keeps its digits as Wide. A fraction or exponent gives a double, so 1E2
  // is expected as 100.0, while 1e400 is beyond the double range and stays text.
  const Case cases[] = {
      {"9223372036854775807", host(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", host(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", host(host_value::Wide{"9223372036854775808"})},
      {"-9223372036854775809", host(host_value::Wide{"-9223372036854775809"})},
      {"0", host(std::int64_t{0})},
      {"1.5", host(1.5)},
      {"1E2", host(100.0)},
      {"-2.5e-3", host(-0.0025)},
      {"1e400", host(host_value::Wide{"1e400"})},
      {"-1e400", host(host_value::Wide{"-1e400"})},
      // Below the normal range a double still reads it: subnormal, or zero.
      {"5e-324", host(5e-324)},
      {"1e-400", host(0.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_value_from_json(json_number(c.text)), c.expected) << c.text;
  }
  // Negative zero equals positive zero under ==, so only signbit can show that the sign survived
  // the underflow.
  EXPECT_TRUE(std::signbit(std::get<double>(
      host_value_from_json(json_number("-1e-400")).storage())));
}

TEST(HostValueFromJson, TreesConvertAtEveryDepthWithMapsInKeyOrder) {
  JsonObject inner;
  inner.insert("b", JsonValue::boolean(true));
  inner.insert("a", JsonValue::null());
  JsonObject outer;
  outer.insert("z", JsonValue::array({JsonValue::string("t"), JsonValue::object(inner),
                                      JsonValue::array()}));
  outer.insert("\xc3\xa9", json_number("7"));
  outer.insert("Z", JsonValue::object());

  // The keys went in as z, é, Z. By byte value Z (0x5A) comes first, then z (0x7A), then the key
  // that starts with 0xC3.
  const HostValue expected = host(HostMap{
      {"Z", host(HostMap{})},
      {"z", host(HostList{host(std::string("t")),
                          host(HostMap{{"a", HostValue()}, {"b", host(true)}}), host(HostList{})})},
      {"\xc3\xa9", host(std::int64_t{7})},
  });
  EXPECT_EQ(host_value_from_json(JsonValue::object(outer)), expected);
}

}  // namespace
}  // namespace quelt
