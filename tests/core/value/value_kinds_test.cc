/*
 * Checks the set of value kinds, held as one bit per kind, against the other encodings of a kind:
 * value kinds, column types, cell kinds and column type indices. Further tables cover the wording
 * of a set, whether two sets are compatible and which conversions to a column type are admitted.
 * The empty set needs the most care: it describes a missing value, fits any other set and is never
 * a single column type.
 */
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
    // The bit cannot be found by shifting by the kind's number: Bool is 3, and 1 << 3 is 8, the
    // bit of date. Missing has no bit, and its empty set converts back to Missing rather than to
    // no kind.
    ValueKinds kinds = value_kinds_of(c.kind);
    EXPECT_EQ(kinds.bits(), c.bits) << c.word;
    EXPECT_EQ(single_value_kind(kinds), c.kind) << c.word;
    EXPECT_EQ(describe_value_kinds(kinds), c.word);
  }
  EXPECT_EQ(value_kinds_of(ColumnType::Date), value_kinds_of(ValueKind::Date));
  EXPECT_EQ(value_kinds_of(ColumnType::DateTime), value_kinds_of(ValueKind::DateTime));
  EXPECT_EQ(value_kinds_of(ColumnType::Str), value_kinds_of(ValueKind::Str));
  // 3 is str and int together, so no single kind can be named.
  EXPECT_EQ(single_value_kind(ValueKinds::from_bits(3)), std::nullopt);
}

ValueKinds bits_of_kinds(std::uint8_t value) { return ValueKinds::from_bits(value); }

TEST(ValueKinds, DescriptionOrder) {
  EXPECT_EQ(describe_value_kinds(ValueKinds::all()),
            "str or int or float or date or datetime or bool");
  // The wording follows a fixed order of kinds, not the order of the operands: bool | int reads
  // "int or bool".
  EXPECT_EQ(describe_value_kinds(value_kinds_of(ValueKind::Bool) | value_kinds_of(ValueKind::Int)),
            "int or bool");
  EXPECT_EQ(describe_value_kinds(bits_of_kinds(0x06)), "int or float");
  EXPECT_EQ(describe_value_kinds(bits_of_kinds(0x21)), "str or bool");
  // Bits 6 and 7 are dropped on entry, so 0xFF becomes 0x3f and equals the full set.
  EXPECT_EQ(ValueKinds::from_bits(0xFF), ValueKinds::all());
}

ValueKinds bits(std::uint8_t value) { return ValueKinds::from_bits(value); }

TEST(ValueKinds, Compatibility) {
  struct Case {
    std::uint8_t actual;
    std::uint8_t expected;
    bool compatible;
    const char* what;
  };
  // Two sets are compatible when either is empty, when they share a kind, or when both hold a
  // number. 0x03 and 0x04 share no bit, but int and float are both numeric. 0xC1 and 0x48 share
  // only bit 6; once that is dropped, str is left against date and they do not meet.
  const Case cases[] = {
      {0x00, 0x3f, true, "always missing fits anything"},
      {0x20, 0x00, true, "an unconstrained expectation accepts anything"},
      {0x02, 0x04, true, "int where float is required"},
      {0x04, 0x02, true, "float where int is required"},
      {0x08, 0x10, false, "date never fits datetime"},
      {0x10, 0x08, false, "datetime never fits date"},
      {0x20, 0x01, false, "bool is not str"},
      {0x01, 0x04, false, "str is not a number"},
      {0x03, 0x04, true, "one numeric member is enough"},
      {0xC8, 0x08, true, "bits 6 and 7 are ignored"},
      {0xC1, 0x48, false, "bits 6 and 7 do not make sets meet"},
      {0x18, 0x08, true, "a nearest value of date or datetime fits a date source"},
      {0x18, 0x10, true, "a nearest value of date or datetime fits a datetime source"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_kinds_compatible(bits(c.actual), bits(c.expected)), c.compatible) << c.what;
    // The relation must be symmetric, so each row is also asked with its sides swapped.
    EXPECT_EQ(value_kinds_compatible(bits(c.expected), bits(c.actual)), c.compatible)
        << c.what << " (reversed)";
  }
}

TEST(ValueKinds, IndexSchemes) {
  EXPECT_EQ(value_kinds_of_column_type(3, UnresolvedKinds::Empty), bits(0x08));
  EXPECT_EQ(value_kinds_of_column_type(4, UnresolvedKinds::Any), bits(0x10));
  // Index 5 is the unresolved type, for which the second argument chooses the empty or the full
  // set. Index 6 gives the empty set even when Any is asked for.
  EXPECT_EQ(value_kinds_of_column_type(5, UnresolvedKinds::Empty), bits(0x00));
  EXPECT_EQ(value_kinds_of_column_type(5, UnresolvedKinds::Any), bits(0x3f));
  EXPECT_EQ(value_kinds_of_column_type(6, UnresolvedKinds::Any), bits(0x00));

  EXPECT_EQ(value_kinds_of_kind(ValueKind::Bool, UnresolvedKinds::Empty), bits(0x20));
  EXPECT_EQ(value_kinds_of_kind(ValueKind::Date, UnresolvedKinds::Empty), bits(0x08));
  // Missing is the unresolved case among the kinds, so the caller's choice decides here too.
  EXPECT_EQ(value_kinds_of_kind(ValueKind::Missing, UnresolvedKinds::Empty), bits(0x00));
  EXPECT_EQ(value_kinds_of_kind(ValueKind::Missing, UnresolvedKinds::Any), bits(0x3f));

  const std::pair<CellKind, std::uint8_t> cells[] = {
      {CellKind::Missing, 0x00}, {CellKind::Str, 0x01},  {CellKind::Int, 0x02},
      {CellKind::Float, 0x04},   {CellKind::Bool, 0x20}, {CellKind::Date, 0x08},
      {CellKind::DateTime, 0x10}};
  for (const auto& [cell, expected] : cells) {
    EXPECT_EQ(value_kinds_of(cell), bits(expected)) << static_cast<int>(cell);
  }

  // Single kind and single column type reject sets of several kinds.
  EXPECT_EQ(single_value_kind(bits(0x06)), std::nullopt);
  // 5 answers for a set without a single column type: several kinds, no kind, and also bool alone,
  // although bool is a single value kind.
  EXPECT_EQ(single_column_type_index(bits(0x06)), 5);
  EXPECT_EQ(single_column_type_index(bits(0x00)), 5);
  EXPECT_EQ(single_column_type_index(bits(0x20)), 5);
  EXPECT_EQ(single_column_type_index(bits(0x08)), 3);
  EXPECT_EQ(single_column_type_index(bits(0x10)), 4);
}

TEST(ValueKinds, ConversionAdmissibility) {
  struct Case {
    std::uint8_t kinds;
    ColumnType target;
    bool admitted;
  };
  // One convertible kind is enough: 0x21, str or bool, goes to int through str, while 0x20, bool
  // alone, is refused. The empty set is admitted. Date and datetime are refused in both
  // directions.
  const Case cases[] = {
      {0x00, ColumnType::Date, true},     {0x20, ColumnType::Str, false},
      {0x21, ColumnType::Int, true},      {0x20, ColumnType::Int, false},
      {0x10, ColumnType::Str, true},      {0x04, ColumnType::Int, true},
      {0x02, ColumnType::Float, true},    {0x08, ColumnType::DateTime, false},
      {0x10, ColumnType::DateTime, true}, {0x01, ColumnType::Date, true},
      {0x04, ColumnType::Date, false},    {0x10, ColumnType::Date, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conversion_admitted(bits(c.kinds), c.target), c.admitted)
        << describe_value_kinds(bits(c.kinds)) << " to " << column_type_word(c.target);
  }
}

}  // namespace
}  // namespace quelt
