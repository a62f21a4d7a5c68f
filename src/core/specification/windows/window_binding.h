// The binding of a lowered window derivation: its shape (a nonzero offset,
// an order where the operation needs one, each group variable once), every
// name it reads resolved in the binding context, the baseline input types
// and the filter predicate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/windows/window_derivation.h"

namespace quelt {

struct BoundExpression;

struct WindowOrderBinding {
  std::uint64_t id = 0;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const WindowOrderBinding&, const WindowOrderBinding&) = default;
};

struct BoundWindowFilter {
  std::shared_ptr<const BoundExpression> expression;
  std::vector<binder::BoundRead> reads;  // sorted by name
};

struct BoundWindow {
  WindowOperationCode operation = WindowOperationCode::RowNumber;
  // include_current for locf, inclusive for baseline_flag.
  bool flag = false;
  // row_value: source; locf: source; baseline_flag: date, reference, source.
  std::vector<std::uint64_t> operands;
  // row_value only; either 64-bit extreme selects no row.
  std::int64_t offset = 0;
  std::vector<std::uint64_t> groups;
  // The order_by terms, then baseline_flag's eligible-row terms.
  std::vector<WindowOrderBinding> order;
  std::optional<BoundWindowFilter> filter;
  // Dotted names of the row's own source, each once, with its id: the
  // position in this list with kQualifiedWindowRead set, which tells it
  // apart from the column positions of the other reads.
  std::vector<std::pair<std::string, std::uint64_t>> qualified_reads;
};

inline constexpr std::uint64_t kQualifiedWindowRead = std::uint64_t{1} << 63;

// Findings were recorded; nothing is bound.
struct WindowReported {};
using WindowOutcome = std::variant<BoundWindow, WindowReported>;

// Records a QualifiedReference finding for every problem the binder meets
// with a dotted name the window reads; whether any was recorded.
std::expected<bool, PlanError> check_window_qualified_reads(
    const WindowDerivation& window, binder::DerivationBindingContext& scope);

std::expected<WindowOutcome, PlanError> bind_window(const WindowDerivation& window,
                                                    binder::DerivationBindingContext& scope);

// WindowBaselineInputType when a baseline's date is no date or datetime, or
// its reference has another kind; kind codes 0 str … 4 datetime, 5 unknown.
std::optional<Diagnostic> check_baseline_input_type(const WindowDerivation& window,
                                                    std::uint8_t date_kind,
                                                    std::uint8_t reference_kind);

}  // namespace quelt
