/*
 * Pins the rules for judging a single cell, below the level of frames and plans: which cells a
 * column check fails, how two cells are ordered, and which texts count as ISO dates, times,
 * durations and intervals. The check tests go through fails, which wraps the parameters in a
 * ColumnCheck and calls value_fails_column_check. The ordering and text-form tests call their
 * functions directly, because range, codelist and data type verdicts depend on such details.
 */
#include "core/dataset/columnar/execution/column_check_value.h"

#include <gtest/gtest.h>

#include "core/value/iso_text_form.h"
#include "core/internal_error.h"
#include "core/ast/column_check.h"
#include "core/value/iso_data_type.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

using namespace column_check;

// The path and the row number are arbitrary; the row is only checked to come back unchanged in the
// verdict. An exception from the service passes through to the caller, which the test of
// unadmitted checks relies on.
bool fails(ColumnCheckParameters parameters, const OwnedCell& cell) {
  const ColumnCheck check{std::move(parameters), "columns.X.verifications[0]", std::nullopt};
  const ColumnCheckCell verdict = value_fails_column_check(check, 42, cell);
  EXPECT_EQ(verdict.row, 42u);
  return verdict.fails;
}

const OwnedCell kMissing = Missing{};
OwnedCell text(const char* value) { return std::string(value); }

// Even parameters that no value could satisfy, such as an empty list or a maximum length of -1,
// pass a missing cell. Absence is reported by the presence checks alone, so one gap does not fail
// several checks at once. An empty text counts as present.
TEST(ColumnCheckValue, MissingFailsOnlyPresenceChecks) {
  EXPECT_TRUE(fails(NotMissing{}, kMissing));
  EXPECT_TRUE(fails(Mandatory{}, kMissing));
  EXPECT_FALSE(fails(NotMissing{}, text("")));
  EXPECT_FALSE(fails(DataType{IsoDataType::Date}, kMissing));
  EXPECT_FALSE(fails(AllowedValues{}, kMissing));
  EXPECT_FALSE(fails(Codelist{"C1", {}}, kMissing));
  EXPECT_FALSE(fails(Inventory{}, kMissing));
  EXPECT_FALSE(fails(MaxLength{"-1"}, kMissing));
  EXPECT_FALSE(fails(MaxLengthCount{0}, kMissing));
  EXPECT_FALSE(fails(Range{OwnedCell{std::int64_t{1}}, std::nullopt}, kMissing));
}

// Allowed values need the same kind, so the double 1.0 is not the int 1, though 0.0 and -0.0 are
// equal. A codelist asks the scalar order instead, where 1.0 and 1 are equivalent. A bool has no
// place in that order, so true matches nothing and fails.
TEST(ColumnCheckValue, AllowedValuesCompareKindAndValueCodelistsCompareOrder) {
  const AllowedValues ints{{OwnedCell{std::int64_t{1}}}};
  EXPECT_FALSE(fails(ints, OwnedCell{std::int64_t{1}}));
  EXPECT_TRUE(fails(ints, OwnedCell{1.0}));
  EXPECT_TRUE(fails(AllowedValues{}, text("A")));
  EXPECT_FALSE(fails(AllowedValues{{OwnedCell{0.0}}}, OwnedCell{-0.0}));
  EXPECT_FALSE(fails(Inventory{{text("A"), text("B")}}, text("B")));
  EXPECT_TRUE(fails(Inventory{{text("A")}}, text("a")));
  EXPECT_FALSE(fails(AllowedValues{{OwnedCell{CalendarDate{2024, 2, 29}}}},
                     OwnedCell{CalendarDate{2024, 2, 29}}));

  const Codelist codelist{"C1", {OwnedCell{std::int64_t{1}}, text("Y")}};
  EXPECT_FALSE(fails(codelist, OwnedCell{1.0}));
  EXPECT_FALSE(fails(codelist, text("Y")));
  EXPECT_TRUE(fails(codelist, OwnedCell{true}));
  EXPECT_TRUE(fails(codelist, OwnedCell{1.5}));
}

TEST(ColumnCheckValue, LengthsCountCharacters) {
  // Six bytes but three characters, so a byte count would wrongly fail the limit of 3.
  const OwnedCell accented = text("\xC3\xA9\xC3\xA9\xC3\xA9");  // three two-byte characters
  EXPECT_FALSE(fails(MaxLength{"3"}, accented));
  EXPECT_TRUE(fails(MaxLength{"2"}, accented));
  EXPECT_FALSE(fails(MaxLengthCount{3}, accented));
  EXPECT_TRUE(fails(MaxLengthCount{2}, accented));
  // The limit has 30 digits, more than a 64-bit integer can hold, and must still act as a very
  // large number. The negative limit on the next line fails even an empty text, whose length is 0.
  EXPECT_FALSE(fails(MaxLengthText{"123456789012345678901234567890"}, accented));
  EXPECT_TRUE(fails(MaxLengthText{"-5"}, text("")));
  EXPECT_FALSE(fails(MaxLength{"0"}, text("")));
  // Only texts have a length here; a six-digit int passes a limit of 1.
  EXPECT_FALSE(fails(MaxLength{"1"}, OwnedCell{std::int64_t{123456}}));
}

TEST(ColumnCheckValue, RangeBoundsPassIncomparableCells) {
  // Both bounds are inclusive and may be of different numeric kinds: 1 and 2.5 pass, 0.5 and 3
  // fail. A text cannot be ordered against a number, and such a cell passes because no bound is
  // shown to be broken.
  const Range range{OwnedCell{std::int64_t{1}}, OwnedCell{2.5}};
  EXPECT_TRUE(fails(range, OwnedCell{0.5}));
  EXPECT_FALSE(fails(range, OwnedCell{std::int64_t{1}}));
  EXPECT_FALSE(fails(range, OwnedCell{2.5}));
  EXPECT_TRUE(fails(range, OwnedCell{std::int64_t{3}}));
  EXPECT_FALSE(fails(range, text("0")));
  EXPECT_FALSE(fails(Range{std::nullopt, OwnedCell{CalendarDate{2024, 1, 1}}},
                     OwnedCell{CalendarDate{2023, 12, 31}}));
  EXPECT_TRUE(fails(Range{std::nullopt, OwnedCell{CalendarDate{2024, 1, 1}}},
                    OwnedCell{CalendarDate{2024, 1, 2}}));
}

// The text must name a day that exists: 2024 is a leap year and 2023 is not. A cell that is not a
// text passes without being looked at.
TEST(ColumnCheckValue, DataTypeTestsTextsOnly) {
  EXPECT_FALSE(fails(DataType{IsoDataType::Date}, text("2024-02-29")));
  EXPECT_TRUE(fails(DataType{IsoDataType::Date}, text("2023-02-29")));
  EXPECT_FALSE(fails(DataType{IsoDataType::Date}, OwnedCell{std::int64_t{5}}));
}

TEST(ColumnCheckValue, UnadmittedChecksBreakTheInvariant) {
  // These kinds must be handled before a cell reaches the value service. Even a missing cell,
  // which passes the ordinary value checks, throws here, so the kind is rejected before the cell
  // is considered.
  for (ColumnCheckParameters parameters :
       {ColumnCheckParameters{RefusedDeclaration{}}, ColumnCheckParameters{Codelists{}},
        ColumnCheckParameters{ValueLevelMultiple{}}, ColumnCheckParameters{ValueLevelUnmatched{}},
        ColumnCheckParameters{Matches{"A"}}}) {
    try {
      fails(parameters, kMissing);
      // Reached only when nothing was thrown; the variant index tells which of the parameter kinds
      // got through.
      ADD_FAILURE() << "variant " << parameters.index();
    } catch (const InternalError& error) {
      EXPECT_EQ(error.text(),
                "internal error: entered unreachable code: only admitted column checks reach "
                "the value service");
    }
  }
}

// The expected values are weak orderings, since the local name partial_ordering is an alias for
// std::weak_ordering. Pairs with no order yield an error instead, and a missing operand has its
// own error, distinct from incompatible types.
TEST(CompareCells, EngineScalarOrder) {
  const auto order = [](OwnedCell a, OwnedCell b) { return compare_owned_cells(a, b); };
  using partial_ordering = std::weak_ordering;
  const ScalarOrder incompatible = std::unexpected(ScalarOrderError::IncompatibleTypes);
  EXPECT_EQ(order(std::int64_t{3}, 3.5), partial_ordering::less);
  EXPECT_EQ(order(3.5, std::int64_t{3}), partial_ordering::greater);
  EXPECT_EQ(order(std::int64_t{-3}, -3.5), partial_ordering::greater);
  EXPECT_EQ(order(std::int64_t{3}, 3.0), partial_ordering::equivalent);
  // INT64_MAX is about 9.22e18, so 9.3e18 lies outside the int range. Converting the double to an
  // int would be undefined, and the order has to be settled without that.
  EXPECT_EQ(order(9.3e18, std::int64_t{INT64_MAX}), partial_ordering::greater);
  EXPECT_EQ(order(std::int64_t{INT64_MIN}, -9.3e18), partial_ordering::greater);
  // 2^53 + 1 has no double; the int is compared exactly.
  EXPECT_EQ(order(std::int64_t{9007199254740993}, 9007199254740992.0), partial_ordering::greater);
  EXPECT_EQ(order(text("ab"), text("abc")), partial_ordering::less);
  // Texts are ordered by unsigned bytes: the first byte, 0xC3, is above the 0x7A of "z". Comparing
  // signed chars would reverse this.
  EXPECT_EQ(order(text("\xC3\xA9"), text("z")), partial_ordering::greater);
  // Two equal bools are still incompatible, because the scalar order does not cover bools at all.
  EXPECT_EQ(order(true, true), incompatible);
  EXPECT_EQ(order(Missing{}, Missing{}), ScalarOrder(std::unexpected(ScalarOrderError::MissingOperand)));
  EXPECT_EQ(order(text("1"), std::int64_t{1}), incompatible);
  EXPECT_EQ(order(CalendarDate{2024, 1, 1}, DateTime{}), incompatible);
  EXPECT_EQ(order(DateTime{{2024, 1, 1}, 10, 0, 1}, DateTime{{2024, 1, 1}, 10, 0, 0}),
            partial_ordering::greater);
}

struct FormCase {
  IsoDataType type;
  const char* text;
  bool accepted;
};

TEST(IsoTextForm, DatesTimesAndDateTimes) {
  using enum IsoDataType;
  // Date and Time need all their parts, the partial types may stop early, and the incomplete types
  // put "-" in place of an unknown part. In "2024---15" the middle dash is the month between two
  // separators; "2023--31" is one dash short. A text with no known part is refused. Without a
  // year, February 29 is accepted because some year has it, but February 30 is not. A fraction
  // needs numeric seconds before it, and an offset needs a time, a colon, hours below 24 and
  // minutes below 60.
  const FormCase cases[] = {
      {Date, "2024-02-29", true},
      {Date, "2023-02-29", false},
      {Date, "1900-02-29", false},
      {Date, "2000-02-29", true},
      {Date, "2024-04-31", false},
      {Date, "0000-01-01", false},
      {Date, "2024-05", false},
      {Date, "2024-05-01T10:00", false},
      {PartialDate, "2024-05", true},
      {PartialDate, "2024", true},
      {PartialDate, "2024-05-01.5", false},
      {PartialDate, "2024-", false},
      {PartialDate, "24", false},
      {PartialDate, "", false},
      {IncompleteDate, "2024---15", true},
      {IncompleteDate, "-----", false},
      {IncompleteDate, "--02-29", true},
      {IncompleteDate, "--02-30", false},
      {IncompleteDate, "2023--31", false},
      {IncompleteDate, "2023-02-29", false},
      {Date, "2024---15", false},
      {PartialTime, "12:30", true},
      {PartialTime, "12:30.5", false},
      {PartialTime, "12:30:15.25+02:00", true},
      {Time, "12:30:15.25+02:00", true},
      {Time, "12:30", false},
      {Time, "24:00:00", false},
      {Time, "12:30:15Z", true},
      {Time, "12:30:15+24:00", false},
      {Time, "12:30:15+02:60", false},
      {Time, "12:30:15+0200", false},
      {Time, "12:30:15.", false},
      {IncompleteTime, "-:30:-", true},
      {IncompleteTime, "12:-:15.5", true},
      {IncompleteTime, "12:30:-.5", false},
      {PartialDateTime, "2024-05-01T10:00Z", true},
      {PartialDateTime, "2024-05-01Z", false},
      {PartialDateTime, "2024-05-01T10.5", false},
      {PartialDateTime, "2024-05-01T10", true},
      {PartialDateTime, "2024-05-01T", false},
      {DateTime, "2024-05-01T10:00:00", true},
      {DateTime, "2024-05-01T10:00", false},
      {DateTime, "2024-05-01T10:00:00-05:00", true},
      {IncompleteDateTime, "2024---01T-:30", true},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(check_iso_text_form(c.type, c.text), c.accepted)
        << iso_data_type_word(c.type) << " " << c.text;
  }
}

TEST(IsoTextForm, DurationsAndIntervals) {
  using enum IsoDataType;
  // Units must come in descending order without repeats, weeks stand alone, and hours, minutes and
  // seconds need the T. Only the last number may have a fraction, after a point or a comma:
  // "P1DT1.5H" passes and "P1.5DT1H" does not. An interval has exactly two parts, at most one of
  // them a duration, and does not take dates with unknown parts.
  const FormCase cases[] = {
      {DurationDateTime, "P1Y2M3DT4H5M6S", true},
      {DurationDateTime, "P0.5Y", true},
      {DurationDateTime, "-P3W", true},
      {DurationDateTime, "PT0,5S", true},
      {DurationDateTime, "P1W2D", false},
      {DurationDateTime, "P", false},
      {DurationDateTime, "PT", false},
      {DurationDateTime, "P1.5Y2M", false},
      {DurationDateTime, "P1DT1.5H", true},
      {DurationDateTime, "P1.5DT1H", false},
      {DurationDateTime, "P1M1Y", false},
      {DurationDateTime, "P1Y1Y", false},
      {DurationDateTime, "P1H", false},
      {DurationDateTime, "PT1D", false},
      {DurationDateTime, "P1", false},
      {DurationDateTime, "P1.Y", false},
      {DurationDateTime, "P1Yx", false},
      {DurationDateTime, "1Y", false},
      {IntervalDateTime, "2024-01-01/P1M", true},
      {IntervalDateTime, "P1M/2024-02-01", true},
      {IntervalDateTime, "2024-01-01/2024-02-01T10:00", true},
      {IntervalDateTime, "P1M/P2M", false},
      {IntervalDateTime, "2024-01-01/P1M/P1D", false},
      {IntervalDateTime, "2024-01-01", false},
      {IntervalDateTime, "2024-01-01/", false},
      {IntervalDateTime, "2024---01/P1D", false},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(check_iso_text_form(c.type, c.text), c.accepted)
        << iso_data_type_word(c.type) << " " << c.text;
  }
}

// The loop relies on the codes running from 0 to kIsoDataTypeCount - 1 without gaps. A type
// without a distinct word of its own would break the round trip.
TEST(IsoDataTypeWords, RoundTrip) {
  for (std::uint8_t code = 0; code < kIsoDataTypeCount; ++code) {
    const auto type = static_cast<IsoDataType>(code);
    EXPECT_EQ(iso_data_type_from_word(iso_data_type_word(type)), type);
  }
  EXPECT_EQ(iso_data_type_word(IsoDataType::IncompleteDateTime), "incompleteDatetime");
  // Words are matched with their exact case, and an unknown word gives an empty optional rather
  // than an error.
  EXPECT_EQ(iso_data_type_from_word("Date"), std::nullopt);
}

}  // namespace
}  // namespace quelt
