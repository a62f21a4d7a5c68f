/*
 * Reduces a list of cells to one owned cell, or to the first failure met. apply_reduction picks a
 * helper by reducer; several reducers share one helper and differ by a flag or a probability. The
 * numeric helpers read each cell through reduction_number, which separates missing values from
 * values of the wrong kind, and send their steps through checked arithmetic so that a failure
 * comes back as a ReductionFailure. Quantiles, spreads and the geometric mean finish through
 * float_cell, while the other helpers keep the kind their result already has. No state outlives a
 * call.
 */
#include "core/reduction/aggregate_reduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/numeric/arithmetic.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

using Reduced = std::expected<OwnedCell, ReductionFailure>;

// Rebuilds whichever failure is held as the same alternative of the wider variant. An alternative
// that ReductionFailure cannot be built from stops this from compiling.
ReductionFailure widen_value_failure(ValueReductionFailure failure) {
  return std::visit([](auto&& inner) { return ReductionFailure(std::move(inner)); },
                    std::move(failure));
}

OwnedCell owned_numeric(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return OwnedCell{*integer};
  if (const auto* floating = std::get_if<double>(&value)) return OwnedCell{*floating};
  return OwnedCell{Missing{}};
}

// A result that is always a Float: an Int converted, Missing kept.
OwnedCell float_cell(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Above 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
    return OwnedCell{static_cast<double>(*integer)};
  }
  return owned_numeric(value);
}

// A cell of any other kind, text included, turns into Missing without a failure, so this is only
// for cells known to hold a numeric result.
NumericValue numeric_of_owned(const OwnedCell& cell) {
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return *integer;
  if (const auto* floating = std::get_if<double>(&cell)) return *floating;
  return Missing{};
}

// A value of the list as a number: nothing for Missing, NotNumeric for the
// kinds that are no numbers.
std::expected<std::optional<NumericValue>, ReductionFailure> reduction_number(
    const CellRef& value, std::uint64_t position) {
  // The result has two layers: the outer error ends the reduction, while an empty optional tells
  // the caller to skip this value. `position` serves only the failure.
  if (std::holds_alternative<Missing>(value)) return std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return NumericValue{*integer};
  if (const auto* floating = std::get_if<double>(&value)) return NumericValue{*floating};
  return std::unexpected(reduction_failure::NotNumeric{position, value_kind_of(value)});
}

std::expected<NumericValue, ReductionFailure> checked_arithmetic(ArithmeticOperator op,
                                                                 const NumericValue& left,
                                                                 const NumericValue& right,
                                                                 std::string_view expression) {
  NumericResult result = arithmetic_result(apply_arithmetic(op, left, right, expression));
  if (!result) return std::unexpected(reduction_failure::Arithmetic{std::move(result).error()});
  return *result;
}

Reduced reduce_count(std::span<const CellRef> values, bool distinct) {
  // An empty list and a list of missing values differ: the first gives Missing, the second a plain
  // count of 0.
  if (values.empty()) return OwnedCell{Missing{}};
  if (distinct) {
    auto counted = count_distinct_values(values);
    if (!counted) return std::unexpected(widen_value_failure(std::move(counted).error()));
    return std::move(*counted);
  }
  const auto present = std::count_if(values.begin(), values.end(), [](const CellRef& value) {
    return !std::holds_alternative<Missing>(value);
  });
  return OwnedCell{static_cast<std::int64_t>(present)};
}

Reduced reduce_extreme(std::span<const CellRef> values, bool maximum) {
  // Points into `values`, so nothing is copied until the winner is known.
  const CellRef* kept = nullptr;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    const CellRef& value = values[position];
    if (std::holds_alternative<Missing>(value)) continue;
    if (kept == nullptr) {
      kept = &value;
      continue;
    }
    // The kept value is the left operand: a negative order means the new value is greater, which
    // is what a maximum looks for.
    const ScalarOrder order = compare_scalar_values(*kept, value);
    if (!order) {
      return std::unexpected(reduction_failure::NotComparable{position, value_kind_of(*kept),
                                                              value_kind_of(value)});
    }
    // Only a strictly better value replaces the kept one: on ties the first wins.
    if (maximum ? *order < 0 : *order > 0) kept = &value;
  }
  if (kept == nullptr) return OwnedCell{Missing{}};
  return own_cell(*kept);
}

Reduced reduce_only(std::span<const CellRef> values) {
  if (values.empty()) return OwnedCell{Missing{}};
  // The test is on the size of the list, so {5, Missing} fails with a count of 2, while a single
  // Missing is handed back as it is.
  if (values.size() > 1) return std::unexpected(reduction_failure::MoreThanOneValue{values.size()});
  return own_cell(values.front());
}

Reduced reduce_str_join(std::span<const CellRef> values, const ReductionOptions& options) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    const CellRef& value = values[position];
    if (std::holds_alternative<Missing>(value)) continue;
    std::string text;
    if (const auto* str = std::get_if<std::string_view>(&value)) {
      text = std::string(*str);
    } else {
      ScalarConversion converted = convert_scalar(own_cell(value), ColumnType::Str);
      if (!converted.converted()) {
        return std::unexpected(reduction_failure::NotConvertible{position, converted.status});
      }
      OwnedCell cell = std::move(converted).take_cell();
      auto* rendered = std::get_if<std::string>(&cell);
      QUELT_CHECK(rendered != nullptr, "a value converted to text is a text");
      text = std::move(*rendered);
    }
    // Duplicates are judged on the rendered text, so a number and a text that render alike count
    // as one, and the first keeps its place. The set takes a copy, which leaves `text` free to be
    // moved below.
    if (options.distinct && !seen.insert(text).second) continue;
    texts.push_back(std::move(text));
  }
  if (texts.empty()) return OwnedCell{Missing{}};
  // The length is worked out before anything is reserved, so that a long
  // group cannot ask for more than one value may hold.
  std::uint64_t length = 0;
  bool overflow = false;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    // Each text but the first brings a separator: "a" and "bcd" joined by ", " take 1 + (2 + 3) =
    // 6.
    const std::uint64_t piece = texts[index].size() + (index == 0 ? 0 : options.separator.size());
    // Once set, the flag short-circuits the addition, so a wrapped length is neither added to nor
    // mistaken for a small one.
    overflow = overflow || __builtin_add_overflow(length, piece, &length);
  }
  if (overflow) {
    // The true length does not fit the counter here, so the largest value is reported in its
    // place.
    return std::unexpected(reduction_failure::JoinedTextTooLong{
        {TextResourceError::Kind::CapacityOverflow, std::numeric_limits<std::uint64_t>::max()}});
  }
  auto joined = reserve_text_value(length);
  if (!joined) return std::unexpected(reduction_failure::JoinedTextTooLong{joined.error()});
  // Separators must be placed by the same rule as in the length count above, or the length that
  // was checked is not the length built.
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index != 0) joined->append(options.separator);
    joined->append(texts[index]);
  }
  return OwnedCell{std::move(*joined)};
}

// floor(h) as an unsigned count, saturating: a negative or NaN h gives 0.
std::uint64_t saturating_floor(double h) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(h >= 0.0)) return 0;
  // The bound is 2^64. Converting a double at or above it to a 64-bit unsigned integer is
  // undefined, so it is caught before the cast.
  if (h >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(h));
}

// Sorts the numbers and interpolates linearly between the two neighbours of a fractional rank. For
// 10, 20, 30, 40 and p = 0.25, h = 0.25 * 3 + 1 = 1.75, so k = 1, the fraction is 0.75 and the
// result is 10 + 10 * 0.75 = 17.5.
Reduced reduce_quantile(std::span<const CellRef> values, double p, std::string_view expression) {
  if (!(p >= 0.0 && p <= 1.0)) internal_error("a quantile probability lies in [0, 1]");
  struct Kept {
    // The position in the input list, kept because sorting moves the numbers and a failure has to
    // name the original place.
    std::uint64_t position;
    NumericValue number;
  };
  std::vector<Kept> kept;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(const auto number, reduction_number(values[position], position));
    if (number) kept.push_back(Kept{position, *number});
  }
  // Must precede the rank: with n = 0, n - 1 would wrap around and the clamp below would have its
  // bounds reversed.
  if (kept.empty()) return OwnedCell{Missing{}};
  const auto number_ref = [](const NumericValue& number) -> CellRef {
    if (const auto* integer = std::get_if<std::int64_t>(&number)) return *integer;
    // Missing never gets here, since only present numbers were kept; std::get would throw on it.
    return std::get<double>(number);
  };
  std::stable_sort(kept.begin(), kept.end(), [&number_ref](const Kept& a, const Kept& b) {
    const ScalarOrder order = compare_scalar_values(number_ref(a.number), number_ref(b.number));
    if (!order) internal_error("two numbers compare");
    return *order < 0;
  });
  const std::uint64_t n = kept.size();
  const double h = p * static_cast<double>(n - 1) + 1.0;
  // The rank counts from 1, and the clamp keeps kept[k - 1] inside the list even if h is rounded.
  const std::uint64_t k = std::clamp<std::uint64_t>(saturating_floor(h), 1, n);
  const double fraction = h - static_cast<double>(k);
  const NumericValue& lower = kept[k - 1].number;
  // Returns before kept[k] is read, which for k = n lies past the end. With p = 1, h = n and the
  // largest number is the answer. A whole rank also needs no arithmetic, so its number cannot
  // fail.
  if (k >= n || fraction == 0.0) return float_cell(lower);
  const Kept& upper = kept[k];
  const ArithmeticOutcome difference =
      apply_arithmetic(ArithmeticOperator::Subtract, upper.number, lower, expression);
  // Looked for in the raw outcome, ahead of the general conversion, so that the failure can carry
  // the exact difference and the upper number's position. Two Ints far apart, one near each end of
  // the range, can cause it.
  if (const auto* overflow = std::get_if<ArithmeticOutcome::Overflow>(&difference.result)) {
    return std::unexpected(reduction_failure::IntegerOverflow{
        overflow->exact, std::string(expression), upper.position});
  }
  NumericResult step = arithmetic_result(difference);
  if (!step) return std::unexpected(reduction_failure::Arithmetic{std::move(step).error()});
  QUELT_ASSIGN_OR_RETURN(
      const NumericValue scaled,
      checked_arithmetic(ArithmeticOperator::Multiply, *step, float_or_missing(fraction),
                         expression));
  QUELT_ASSIGN_OR_RETURN(const NumericValue result,
                         checked_arithmetic(ArithmeticOperator::Add, lower, scaled, expression));
  return float_cell(result);
}

// Works in two passes, the mean first and then the squared differences from it. For 2, 4, 6 the
// mean is 4, the squares add up to 4 + 0 + 4 = 8, the variance is 8 / 2 = 4 and the deviation is
// 2.
Reduced reduce_spread(std::span<const CellRef> values, bool deviation,
                      std::string_view expression) {
  auto mean_cell = sum_or_mean_values(values, true, expression);
  if (!mean_cell) return std::unexpected(widen_value_failure(std::move(mean_cell).error()));
  const NumericValue mean = numeric_of_owned(*mean_cell);
  // Empty until the first square, which tells "no number yet" apart from a sum of zero.
  std::optional<NumericValue> squares;
  std::int64_t count = 0;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(const auto number, reduction_number(values[position], position));
    if (!number) continue;
    QUELT_ASSIGN_OR_RETURN(
        const NumericValue difference,
        checked_arithmetic(ArithmeticOperator::Subtract, *number, mean, expression));
    QUELT_ASSIGN_OR_RETURN(
        const NumericValue square,
        checked_arithmetic(ArithmeticOperator::Multiply, difference, difference, expression));
    if (squares) {
      QUELT_ASSIGN_OR_RETURN(
          squares, checked_arithmetic(ArithmeticOperator::Add, *squares, square, expression));
    } else {
      squares = square;
    }
    ++count;
  }
  // One number has no spread: the answer is Missing, and the division by count - 1 = 0 is never
  // tried.
  if (!squares || count < 2) return OwnedCell{Missing{}};
  QUELT_ASSIGN_OR_RETURN(const NumericValue variance,
                         checked_arithmetic(ArithmeticOperator::Divide, *squares,
                                            NumericValue{count - 1}, expression));
  if (!deviation) return float_cell(variance);
  NumericResult root = square_root(variance, expression);
  if (!root) return std::unexpected(reduction_failure::Arithmetic{std::move(root).error()});
  return float_cell(*root);
}

// Takes the exponential of the mean logarithm, so no product of all the values is formed that
// could overflow. For 2 and 8 the logarithms add up to ln 16, half of that is ln 4, and the result
// is 4 up to rounding.
Reduced reduce_geometric_mean(std::span<const CellRef> values, std::string_view expression) {
  std::optional<NumericValue> sum;
  std::int64_t count = 0;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(const auto number, reduction_number(values[position], position));
    if (!number) continue;
    NumericResult logarithm = unary_math(UnaryMathFunction::Ln, *number, expression);
    if (!logarithm) {
      // A zero or negative number is reported as outside the reducer's own domain, not as a failed
      // logarithm the expression never wrote; other failures of the logarithm stay arithmetic
      // ones. A zero therefore ends the reduction and does not make the result 0.
      if (std::holds_alternative<arithmetic_failure::LnOfNonpositive>(logarithm.error())) {
        return std::unexpected(reduction_failure::Domain{"GEOMEAN", std::string(expression)});
      }
      return std::unexpected(reduction_failure::Arithmetic{std::move(logarithm).error()});
    }
    if (sum) {
      QUELT_ASSIGN_OR_RETURN(
          sum, checked_arithmetic(ArithmeticOperator::Add, *sum, *logarithm, expression));
    } else {
      sum = *logarithm;
    }
    ++count;
  }
  // The sum is empty exactly when the count is 0, so this also keeps the division below from
  // dividing by zero.
  if (!sum) return OwnedCell{Missing{}};
  QUELT_ASSIGN_OR_RETURN(
      const NumericValue average,
      checked_arithmetic(ArithmeticOperator::Divide, *sum, NumericValue{count}, expression));
  NumericResult result = unary_math(UnaryMathFunction::Exp, average, expression);
  if (!result) return std::unexpected(reduction_failure::Arithmetic{std::move(result).error()});
  return float_cell(*result);
}

Reduced reduce_sum_or_mean(std::span<const CellRef> values, bool mean,
                           std::string_view expression) {
  auto result = sum_or_mean_values(values, mean, expression);
  if (!result) return std::unexpected(widen_value_failure(std::move(result).error()));
  // Passed on without float_cell, so the cell keeps the kind sum_or_mean_values gave it.
  return std::move(*result);
}

}  // namespace

// `options` matters to three reducers only: COUNT reads `distinct`, STR_JOIN reads `distinct` and
// `separator`, and QUANTILE reads `quantile`. The others ignore whatever is set there.
std::expected<OwnedCell, ReductionFailure> apply_reduction(std::span<const CellRef> values,
                                                           Reducer reducer,
                                                           const ReductionOptions& options,
                                                           std::string_view expression) {
  switch (reducer) {
    case Reducer::Sum:
      return reduce_sum_or_mean(values, false, expression);
    case Reducer::Mean:
      return reduce_sum_or_mean(values, true, expression);
    case Reducer::Count:
      return reduce_count(values, options.distinct);
    case Reducer::Min:
      return reduce_extreme(values, false);
    case Reducer::Max:
      return reduce_extreme(values, true);
    case Reducer::Only:
      return reduce_only(values);
    case Reducer::StrJoin:
      return reduce_str_join(values, options);
    case Reducer::Median:
      // The median of 1, 2, 3, 4 has h = 2.5 and comes out as 2.5. The fixed probabilities here
      // and below do not touch options.quantile.
      return reduce_quantile(values, 0.5, expression);
    case Reducer::Q1:
      return reduce_quantile(values, 0.25, expression);
    case Reducer::Q3:
      return reduce_quantile(values, 0.75, expression);
    case Reducer::Quantile:
      return reduce_quantile(values, options.quantile, expression);
    case Reducer::StdDev:
      return reduce_spread(values, true, expression);
    case Reducer::Variance:
      return reduce_spread(values, false, expression);
    case Reducer::GeoMean:
      return reduce_geometric_mean(values, expression);
  }
  // Each case returns, so only a value outside the enumerators gets here. With no default label, a
  // compiler can warn when a new reducer has no case.
  internal_error("a reducer is one of fourteen");
}

}  // namespace quelt
