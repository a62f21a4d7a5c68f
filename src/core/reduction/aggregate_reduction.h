// The reduction of an aggregate: the values of the related rows of the
// current row, in selection order, reduced to one value by one of the
// fourteen reducers of the expression language.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/conversion/scalar_conversion.h"
#include "core/expression/numeric_functions.h"
#include "core/expression/reducer.h"
#include "core/reduction/value_reductions.h"
#include "core/text/text_chars.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The aggregate's declaration keys `separator`, `quantile` and `distinct`.
struct ReductionOptions {
  std::string separator;  // STR_JOIN
  // The probability of QUANTILE; the binder admits only values in [0, 1].
  double quantile = 0.5;
  bool distinct = false;  // COUNT and STR_JOIN
};

namespace reduction_failure {
// ONLY over two or more values, missing ones included.
struct MoreThanOneValue {
  std::uint64_t count = 0;
  friend bool operator==(const MoreThanOneValue&, const MoreThanOneValue&) = default;
};
// MIN or MAX met a value that does not compare with the one kept so far.
struct NotComparable {
  std::uint64_t position = 0;
  ValueKind kept{};
  ValueKind value{};
  friend bool operator==(const NotComparable&, const NotComparable&) = default;
};
// STR_JOIN could not render a value as text.
struct NotConvertible {
  std::uint64_t position = 0;
  ConversionStatus status{};
  friend bool operator==(const NotConvertible&, const NotConvertible&) = default;
};
// GEOMEAN over a value at or below zero.
struct Domain {
  std::string_view function;  // "GEOMEAN"
  std::string expression;
  friend bool operator==(const Domain&, const Domain&) = default;
};
// A failure of the checked arithmetic or of a numeric function.
struct Arithmetic {
  ArithmeticFailure failure;
  friend bool operator==(const Arithmetic&, const Arithmetic&) = default;
};
// STR_JOIN would build a text longer than one value may hold.
struct JoinedTextTooLong {
  TextResourceError error;
  friend bool operator==(const JoinedTextTooLong&, const JoinedTextTooLong&) = default;
};
}  // namespace reduction_failure

using ReductionFailure =
    std::variant<reduction_failure::NotNumeric, reduction_failure::MoreThanOneValue,
                 reduction_failure::NotComparable, reduction_failure::NotConvertible,
                 reduction_failure::CountOverflow, reduction_failure::IntegerOverflow,
                 reduction_failure::Domain, reduction_failure::Arithmetic,
                 reduction_failure::JoinedTextTooLong>;

// Missing values are skipped by every reducer but ONLY, yet count as
// positions in failures. Every reducer answers missing for an empty list.
// The first failure ends the reduction. A QUANTILE probability outside
// [0, 1] is a broken invariant: the binder refuses it.
std::expected<OwnedCell, ReductionFailure> apply_reduction(std::span<const CellRef> values,
                                                           Reducer reducer,
                                                           const ReductionOptions& options,
                                                           std::string_view expression);

}  // namespace quelt
