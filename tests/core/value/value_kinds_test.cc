#include "core/value/value_kinds.h"

#include <gtest/gtest.h>

#include "core/value/owned_cell.h"

namespace quelt {
namespace {

TEST(ValueKinds, ConversionsBetweenTheEncodings) {
  // ValueKind numbers bool 3 and date 4; the set's bits are date 3, bool 5.
  struct Case {
    ValueKind kind;
    std::uint8_t bits;
    const char* word;
  };
  const Case cases[] = {
      {ValueKind::Str, 1, "str"},
      {ValueKind::Int, 2, "int"},
      {ValueKind::Float, 4, "float"},
      {ValueKind::Date, 8, "date"},
      {ValueKind::DateTime, 16, "datetime"},
      {ValueKind::Bool, 32, "bool"},
      {ValueKind::Missing, 0, "missing"},
  };
  for (const Case& c : cases) {
    ValueKinds kinds = value_kinds_of(c.kind);
    EXPECT_EQ(kinds.bits(), c.bits) << c.word;
    EXPECT_EQ(single_value_kind(kinds), c.kind) << c.word;
    EXPECT_EQ(describe_value_kinds(kinds), c.word);
  }
  EXPECT_EQ(value_kinds_of(ColumnType::Date), value_kinds_of(ValueKind::Date));
  EXPECT_EQ(value_kinds_of(ColumnType::DateTime), value_kinds_of(ValueKind::DateTime));
  EXPECT_EQ(value_kinds_of(ColumnType::Str), value_kinds_of(ValueKind::Str));
  EXPECT_EQ(single_value_kind(ValueKinds::from_bits(3)), std::nullopt);
}

TEST(ValueKinds, DescriptionOrder) {
  EXPECT_EQ(describe_value_kinds(ValueKinds::all()),
            "str or int or float or date or datetime or bool");
  EXPECT_EQ(describe_value_kinds(value_kinds_of(ValueKind::Bool) | value_kinds_of(ValueKind::Int)),
            "int or bool");
  EXPECT_EQ(ValueKinds::from_bits(0xFF), ValueKinds::all());
}

}  // namespace
}  // namespace quelt
