/*
 * Checks how literal slots become typed cells and how a refused slot becomes an error.
 * decode_literal_value gives an empty optional for a slot it refuses, and literal_required_error
 * turns such a slot and a path into the error to report. decode_node_literal and
 * optional_node_literal find the path through the tree the slot belongs to, while
 * decode_literal_at is handed it as text. Missing is a decoded value here and must stay distinct
 * from an empty optional.
 */
#include "core/ast/literal_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/tree_builder.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

// Expected errors are built whole, so EXPECT_EQ compares the construct name and the path as well
// as the kind of error.
SpecError unsupported(std::string construct, std::string path) {
  return spec_error::Unsupported{{UnsupportedConstruct{std::move(construct), std::move(path)}}};
}
SpecError overflow_error(std::string path, std::string text) {
  return spec_error::IntegerOverflow{{IntegerLiteralOverflow{std::move(path), std::move(text)}}};
}

TEST(DecodeLiteralValue, IntegerTexts) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The first five rows sit on both sides of the 64-bit range: 9223372036854775807 decodes, and
  // one more gives an empty result instead of wrapping round. Length alone does not decide, as the
  // zero-padded -42 shows.
  const Case cases[] = {
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"+9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"999999999999999", 999999999999999},  // 15 digits, the unchecked path
      {"-000000000000000000042", -42},       // long, leading zeros
      {"12", 12},
      {"007", 7},
      {"+5", 5},
      {"+0", 0},
      {"-0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<OwnedCell> value = decode_literal_value(TreeBuilder::integer_slot(c.text));
    if (c.value) {
      EXPECT_EQ(value, OwnedCell{*c.value}) << c.text;
    } else {
      EXPECT_EQ(value, std::nullopt) << c.text;
    }
  }
}

TEST(DecodeLiteralValue, OtherKinds) {
  EXPECT_EQ(decode_literal_value(TreeBuilder::null_slot()), OwnedCell{Missing{}});
  EXPECT_EQ(decode_literal_value(TreeBuilder::bool_slot(true)), OwnedCell{true});
  EXPECT_EQ(decode_literal_value(TreeBuilder::float_slot(2.5)), OwnedCell{2.5});
  // A float that is not finite still decodes, to Missing; it is not refused with an empty
  // optional.
  EXPECT_EQ(decode_literal_value(TreeBuilder::float_slot(INFINITY)), OwnedCell{Missing{}});
  EXPECT_EQ(decode_literal_value(TreeBuilder::float_slot(NAN)), OwnedCell{Missing{}});
  EXPECT_EQ(decode_literal_value(TreeBuilder::text_slot("it's")), OwnedCell{std::string("it's")});
  EXPECT_EQ(decode_literal_value(TreeBuilder::date_slot("2024-02-29")),
            OwnedCell(CalendarDate{2024, 2, 29}));
  // 2023 is no leap year, so 29 February is refused although the text has the right shape. The
  // next row names a real day but writes the month with one digit, and is refused for its shape.
  EXPECT_EQ(decode_literal_value(TreeBuilder::date_slot("2023-02-29")), std::nullopt);
  EXPECT_EQ(decode_literal_value(TreeBuilder::date_slot("2024-2-29")), std::nullopt);
  // Absent seconds become 0, but an absent time is refused.
  EXPECT_EQ(decode_literal_value(TreeBuilder::datetime_slot("2024-01-02T03:04")),
            OwnedCell{(DateTime{{2024, 1, 2}, 3, 4, 0})});
  EXPECT_EQ(decode_literal_value(TreeBuilder::datetime_slot("2024-01-02")), std::nullopt);
  EXPECT_EQ(decode_literal_value(TreeBuilder::slot(LiteralKind::Other)), std::nullopt);
  EXPECT_EQ(decode_literal_value(LiteralSlot{}), std::nullopt);
}

TEST(LiteralRequiredError, IntegerOverflowCarriesTheTextOtherKindsNameLiteral) {
  EXPECT_EQ(literal_required_error(TreeBuilder::integer_slot("99999999999999999999"), "a.b"),
            overflow_error("a.b", "99999999999999999999"));
  EXPECT_EQ(literal_required_error(TreeBuilder::date_slot("soon"), "a.b"),
            unsupported("literal", "a.b"));
}

TEST(DecodeNodeLiteral, AbsentSlotsNullsAndErrorsAtTheSlotPath) {
  TreeBuilder b;
  SpecPathId call = b.path({"columns", 2, "derivation"});
  LiteralSlot missing = b.slot_at(TreeBuilder::null_slot(), call, "missing");
  LiteralSlot bad = b.slot_at(TreeBuilder::integer_slot("99999999999999999999"), call, "invalid");
  LiteralSlot good = b.slot_at(TreeBuilder::text_slot("x"), call, "missing");

  // Two layers are checked: the outer result tells whether decoding failed, the inner optional
  // whether there was a slot to decode.
  auto absent = decode_node_literal(b.tree(), LiteralSlot{});
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);  // nothing, which differs from missing
  auto null_value = decode_node_literal(b.tree(), missing);
  ASSERT_TRUE(null_value.has_value());
  EXPECT_EQ(*null_value, OwnedCell{Missing{}});

  auto failed = decode_node_literal(b.tree(), bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            overflow_error("columns[2].derivation.invalid", "99999999999999999999"));

  auto located = optional_node_literal(b.tree(), good);
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(*located, (LocatedConstant{"columns[2].derivation.missing", std::string("x")}));
  EXPECT_EQ(*optional_node_literal(b.tree(), LiteralSlot{}), std::nullopt);
  // An undecodable slot must not pass for an absent one, which would succeed with an empty
  // optional.
  EXPECT_FALSE(optional_node_literal(b.tree(), bad).has_value());

  EXPECT_EQ(decode_literal_at(TreeBuilder::date_slot("x"), "p").error(),
            unsupported("literal", "p"));
  EXPECT_EQ(*decode_literal_at(TreeBuilder::integer_slot("-7"), "p"), OwnedCell{std::int64_t{-7}});
}

}  // namespace
}  // namespace quelt
