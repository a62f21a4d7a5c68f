/*
 * Checks apply_reduction, which turns a list of cells into one value with a chosen reducer. The
 * helper reduce supplies a fixed expression text, and two tables pair inputs with the expected
 * value or the expected failure. Two further tests cover an empty list for every reducer, and a
 * quantile outside 0 to 1, which throws where bad data would return a failure.
 */
#include "core/reduction/aggregate_reduction.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/internal_error.h"
#include "core/value/calendar.h"

namespace quelt {
namespace {

namespace rf = reduction_failure;
using Cells = std::vector<CellRef>;
// The largest int, so that adding 1 to it leaves the range.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
// Overflow and domain failures carry this text, so the expected failures are built from the same
// constant.
constexpr std::string_view kExpression = "AGG(x)";

// The arguments are positional, so a row that only wants distinct still has to pass a separator
// and a quantile before it.
ReductionOptions options(std::string separator = "", double quantile = 0.5,
                         bool distinct = false) {
  ReductionOptions built;
  built.separator = std::move(separator);
  built.quantile = quantile;
  built.distinct = distinct;
  return built;
}

// Inside this function the parameter hides the helper of the same name. Left out, it gives the
// defaults of ReductionOptions, not those of the helper.
std::expected<OwnedCell, ReductionFailure> reduce(const Cells& values, Reducer reducer,
                                                  ReductionOptions options = {}) {
  return apply_reduction(values, reducer, options, kExpression);
}

// Missing values are skipped, but not always without effect. COUNT gives missing for an empty list
// and 0 for a list of only missing values, and ONLY accepts a single missing value as its one
// value.
TEST(AggregateReduction, Results) {
  struct Case {
    const char* name;
    Reducer reducer;
    Cells values;
    OwnedCell expected;
    ReductionOptions options = {};
  };
  const Missing m;
  // Quantiles interpolate between sorted values at p times n - 1. For 1 to 4, Q1 sits at 0.25 * 3
  // = 0.75 and gives 1.75, the median at 1.5 gives 2.5, and Q3 at 2.25 gives 3.25. The variance of
  // the same values has a mean of 2.5 and squares summing to 5, divided by 3. MIN over 2 and 2.0
  // keeps the first, so the answer stays an int. Distinct counting treats 1 and 1.0 as one value.
  // A float sum that becomes infinite is missing, not a failure.
  const Case cases[] = {
      {"COUNT of nothing is missing", Reducer::Count, {}, m},
      {"COUNT of missing values is 0", Reducer::Count, {m, m}, std::int64_t{0}},
      {"COUNT skips missing", Reducer::Count, {std::int64_t{1}, m, "a"}, std::int64_t{2}},
      {"distinct COUNT joins 1 and 1.0",
       Reducer::Count,
       {std::int64_t{1}, 1.0, std::int64_t{2}, m},
       std::int64_t{2},
       options("", 0.5, true)},
      {"distinct COUNT over booleans", Reducer::Count, {true, false, true}, std::int64_t{2},
       options("", 0.5, true)},
      {"distinct COUNT of only missing is 0", Reducer::Count, {m}, std::int64_t{0},
       options("", 0.5, true)},
      {"SUM of ints stays int", Reducer::Sum, {std::int64_t{2}, m, std::int64_t{3}},
       std::int64_t{5}},
      {"SUM with a float is a float", Reducer::Sum, {std::int64_t{2}, 0.5}, 2.5},
      {"SUM past the float range is missing", Reducer::Sum, {1e308, 1e308, 1.0}, m},
      {"MEAN is a float", Reducer::Mean, {std::int64_t{1}, std::int64_t{2}}, 1.5},
      {"MIN keeps the first of a tie", Reducer::Min, {std::int64_t{2}, 2.0}, std::int64_t{2}},
      {"MAX keeps the winner's kind", Reducer::Max, {std::int64_t{1}, 2.5}, 2.5},
      {"MAX of texts", Reducer::Max, {"b", m, "abc"}, std::string("b")},
      {"MIN of only missing", Reducer::Min, {m}, m},
      {"MIN of one boolean", Reducer::Min, {true}, true},
      {"ONLY of one missing is missing", Reducer::Only, {m}, m},
      {"ONLY of one value", Reducer::Only, {"x"}, std::string("x")},
      {"STR_JOIN skips missing",
       Reducer::StrJoin,
       {"a", m, "b", "a"},
       std::string("a, b, a"),
       options(", ")},
      {"distinct STR_JOIN",
       Reducer::StrJoin,
       {"a", m, "b", "a"},
       std::string("a, b"),
       options(", ", 0.5, true)},
      {"STR_JOIN renders numbers", Reducer::StrJoin, {std::int64_t{1}, 2.5},
       std::string("1-2.5"), options("-")},
      {"STR_JOIN of only missing", Reducer::StrJoin, {m}, m},
      {"MEDIAN interpolates",
       Reducer::Median,
       {std::int64_t{4}, std::int64_t{1}, std::int64_t{3}, std::int64_t{2}},
       2.5},
      {"Q1", Reducer::Q1, {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}},
       1.75},
      {"Q3", Reducer::Q3, {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}},
       3.25},
      {"MEDIAN of one int is a float", Reducer::Median, {std::int64_t{5}}, 5.0},
      {"QUANTILE 0 and 1 are the extremes",
       Reducer::Quantile,
       {std::int64_t{7}, m, std::int64_t{3}},
       3.0,
       options("", 0.0)},
      {"QUANTILE 1", Reducer::Quantile, {std::int64_t{7}, std::int64_t{3}}, 7.0,
       options("", 1.0)},
      {"VARIANCE uses n - 1",
       Reducer::Variance,
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}},
       1.6666666666666667},
      {"VARIANCE of one value", Reducer::Variance, {std::int64_t{1}, m}, m},
      {"STDDEV", Reducer::StdDev, {std::int64_t{2}, std::int64_t{4}}, 1.4142135623730951},
      {"GEOMEAN", Reducer::GeoMean, {std::int64_t{1}, std::int64_t{4}}, 2.0},
  };
  for (const Case& c : cases) {
    const auto answer = reduce(c.values, c.reducer, c.options);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

TEST(AggregateReduction, EveryReducerAnswersMissingForNoValues) {
  // The cast relies on the reducers being numbered from 0 without gaps up to reducer_count.
  for (std::size_t code = 0; code < reducer_count; ++code) {
    const auto answer = reduce({}, static_cast<Reducer>(code));
    ASSERT_TRUE(answer.has_value()) << code;
    EXPECT_EQ(*answer, OwnedCell{Missing{}}) << code;
  }
}

TEST(AggregateReduction, Failures) {
  struct Case {
    const char* name;
    Reducer reducer;
    Cells values;
    ReductionFailure failure;
  };
  const Missing m;
  const CalendarDate day = *new_calendar_date(2024, 1, 2);
  // Positions in failures start at 0 and count missing cells, so the text after one missing value
  // is at 1 and the number after a text and a missing value is at 2. An overflow reports the exact
  // result, which needs 128 bits: the median of the smallest and largest int fails because their
  // difference is 18446744073709551615, although the midpoint itself would fit. A single boolean
  // passes MIN above, since nothing is compared, but two of them fail MAX.
  const Case cases[] = {
      {"SUM past the int range",
       Reducer::Sum,
       {kMaxInt, std::int64_t{1}},
       rf::IntegerOverflow{static_cast<__int128>(kMaxInt) + 1, std::string(kExpression), 1}},
      {"SUM over a text counts missing positions", Reducer::Sum, {m, "a"},
       rf::NotNumeric{1, ValueKind::Str}},
      {"MEDIAN over a date", Reducer::Median, {std::int64_t{1}, day},
       rf::NotNumeric{1, ValueKind::Date}},
      {"VARIANCE over a boolean", Reducer::Variance, {true}, rf::NotNumeric{0, ValueKind::Bool}},
      {"ONLY of a missing and a value", Reducer::Only, {m, std::int64_t{1}},
       rf::MoreThanOneValue{2}},
      {"MIN over a text and a number", Reducer::Min, {"a", m, std::int64_t{1}},
       rf::NotComparable{2, ValueKind::Str, ValueKind::Int}},
      {"MAX over two booleans", Reducer::Max, {true, false},
       rf::NotComparable{1, ValueKind::Bool, ValueKind::Bool}},
      {"STR_JOIN over a boolean, which has no text form", Reducer::StrJoin, {"a", true},
       rf::NotConvertible{1, ConversionStatus::Unconvertible}},
      {"GEOMEAN of 0", Reducer::GeoMean, {std::int64_t{0}},
       rf::Domain{"GEOMEAN", std::string(kExpression)}},
      {"GEOMEAN of a negative float after a good value", Reducer::GeoMean, {2.0, -1.5},
       rf::Domain{"GEOMEAN", std::string(kExpression)}},
      {"an interpolation whose int difference overflows",
       Reducer::Median,
       {std::numeric_limits<std::int64_t>::min(), kMaxInt},
       rf::IntegerOverflow{static_cast<__int128>(kMaxInt) -
                               static_cast<__int128>(std::numeric_limits<std::int64_t>::min()),
                           std::string(kExpression), 1}},
  };
  for (const Case& c : cases) {
    // No options are passed, so these failures come from the cells and the reducer alone.
    const auto answer = reduce(c.values, c.reducer);
    // Stops before error is read, which is only valid when there is no value.
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.failure) << c.name;
  }
}

TEST(AggregateReduction, QuantileOutsideTheUnitIntervalIsABrokenInvariant) {
  const Cells values = {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}};
  // NaN is listed because it compares false with everything: a check that only looks for p below 0
  // or above 1 would let it through.
  for (const double p : {-0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    // The cells are plain ints that a quantile accepts, so p is the only possible cause of the
    // exception.
    EXPECT_THROW(reduce(values, Reducer::Quantile, options("", p)), InternalError) << p;
  }
}

}  // namespace
}  // namespace quelt
