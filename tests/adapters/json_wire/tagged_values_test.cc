/*
 * Checks the tagged form of a cell, in which the value sits under a key that names its kind. A
 * cell is first rendered, then turned into a tagged JSON value, and the tests compare the
 * canonical text of that. The last test does the same for a list of named cells collected into one
 * object.
 */
#include "adapters/json_wire/tagged_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

std::string tagged_text(const OwnedCell& cell) {
  return write_canonical_json_text(tagged_value_json(render_owned_cell(cell)));
}

TEST(TaggedValues, EveryKind) {
  CalendarDate month_date{2024, 3, 1};
  // Set afterwards because the three numbers leave the precision at its default, which the year-99
  // case shows to be `day`. The text keeps its day even at month precision.
  month_date.precision = CollectedPrecision::Month;
  const struct {
    const char* name;
    OwnedCell cell;
    const char* tagged;
  } cases[] = {
      {"missing", Missing{}, R"({"missing":null})"},
      {"the smallest integer", std::numeric_limits<std::int64_t>::min(),
       R"({"int":"-9223372036854775808"})"},
      {"0.1 by its bits", 0.1, R"({"float":"3fb999999999999a"})"},
      {"negative zero", -0.0, R"({"float":"8000000000000000"})"},
      {"a text", std::string("\"1\""), R"({"str":"\"1\""})"},
      {"a bool", false, R"({"bool":false})"},
      {"a year-99 date", CalendarDate{99, 3, 1},
       R"({"date":{"precision":"day","text":"0099-03-01"}})"},
      {"a date carrying month precision", month_date,
       R"({"date":{"precision":"month","text":"2024-03-01"}})"},
      {"a date-time", DateTime{CalendarDate{2024, 3, 1}, 7, 5, 9},
       R"({"datetime":{"precision":"second","text":"2024-03-01T07:05:09"}})"},
  };
  // Floats are tagged by their bits, which separates values that compare equal: negative zero has
  // just the sign bit set, so it starts with 8 where plain zero would start with 0.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(tagged_text(test.cell), test.tagged);
  }
  // The sixteen digits read back to the same bits.
  const RenderedCell rendered = render_owned_cell(OwnedCell(0.1));
  // Sixteen hex digits fill 64 bits exactly. The bits are then copied with `memcpy`, since a cast
  // would convert the integer's value to a double instead of reinterpreting it.
  const std::uint64_t bits = std::stoull(rendered.text, nullptr, 16);
  double back = 0;
  std::memcpy(&back, &bits, sizeof(back));
  EXPECT_EQ(back, 0.1);
}

// `b` occurs twice, first as 1 and then as missing; the later one replaces the earlier.
TEST(TaggedValues, MapsKeepTheLastValueInByteOrder) {
  const std::vector<std::pair<std::string, OwnedCell>> values = {
      {"b", OwnedCell(std::int64_t{1})}, {"a", OwnedCell(true)}, {"b", OwnedCell(Missing{})}};
  EXPECT_EQ(write_canonical_json_text(JsonValue::object(collect_tagged_value_map(values))),
            R"({"a":{"bool":true},"b":{"missing":null}})");
}

}  // namespace
}  // namespace quelt
