// The collected-date operations (impute, precision, imputation_flag, to_date,
// date_text) for one row: reading collected ISO 8601 text, completing it
// from the declaration, keeping the result within declared bounds, the
// fallback for a missing source, and the per-row outcome the imputation
// kernel acts on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/calls/temporal_options.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/collected_precision.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The bound declaration of one collected-date operation: the resolved call
// (kind, source label, spec path, bound and fallback labels, `invalid`,
// completion settings) and the least precision a source must have been
// collected to for impute to complete it.
struct ImputationOperation {
  TemporalCall call;
  CollectedPrecision minimum_precision = CollectedPrecision::Year;
};

// The components of collected text up to the first one not collected.
struct CollectedDate {
  std::uint16_t year = 1;
  std::optional<std::uint8_t> month;
  std::optional<std::uint8_t> day;
  std::optional<std::uint8_t> hour;
  std::optional<std::uint8_t> minute;
  std::optional<std::uint8_t> second;
  CollectedPrecision precision() const;
  friend bool operator==(const CollectedDate&, const CollectedDate&) = default;
};
// The text reads, but not even the year was collected.
struct NoCollectedComponent {
  friend bool operator==(const NoCollectedComponent&, const NoCollectedComponent&) = default;
};
// The text is no collected date text; `interval_or_duration` marks ISO 8601
// duration text ("P1D") or interval text (two parts joined by "/").
struct UncollectedDateText {
  bool interval_or_duration = false;
  friend bool operator==(const UncollectedDateText&, const UncollectedDateText&) = default;
};
using CollectedDateReading = std::variant<CollectedDate, NoCollectedComponent, UncollectedDateText>;
CollectedDateReading read_collected_date(std::string_view text);

// A value of the family with the precision it was collected to.
using TemporalValue = std::variant<Missing, CollectedDateValue, CollectedDateTimeValue>;

// The completed value and the earliest and latest values the collected
// components admit. For a date the clock fields are 0 and not compared.
struct ImputationInterval {
  bool is_datetime = false;
  DateTime completed;
  CollectedPrecision precision = CollectedPrecision::None;
  DateTime earliest;
  DateTime latest;
  friend bool operator==(const ImputationInterval&, const ImputationInterval&) = default;
};

using ImputationResult = std::variant<TemporalValue, ImputationInterval, Diagnostic>;
ImputationResult impute_collected_date(const ImputationOperation& operation,
                                       const CollectedDate& collected);

// The date from the collected fields and the completion settings, with the
// collected precision capped at day, or ImputeCalendar at `path` when the
// completed fields make no calendar date.
std::expected<CollectedDateValue, Diagnostic> complete_collected_date(
    const TemporalCallOptions& settings, const CollectedDate& collected,
    CollectedPrecision precision, std::string_view path);

struct BoundedValue {
  TemporalValue value;
  // Both bounds were used and not_before lies after not_after.
  bool crossed = false;
  friend bool operator==(const BoundedValue&, const BoundedValue&) = default;
};
std::expected<BoundedValue, Diagnostic> apply_imputation_bounds(
    const ImputationOperation& operation, const ImputationInterval& interval,
    const CellRef& not_before, const CellRef& not_after);

// The fallback of a row whose source is missing, with precision none.
std::expected<TemporalValue, Diagnostic> fallback_value(const ImputationOperation& operation,
                                                        const CellRef& fallback);

// A Diagnostic at `path` whose context holds each text as a JSON string.
Diagnostic imputation_diagnostic(
    DiagnosticKind kind, std::string_view path,
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

// What the imputation kernel does with one row.
namespace imputation_outcome {
// Store the value (missing, a text, a date or a date-time).
using Value = std::variant<Missing, std::string, CollectedDateValue, CollectedDateTimeValue>;
// Store the declared `invalid` literal.
struct Substitute {
  friend bool operator==(const Substitute&, const Substitute&) = default;
};
// The source is missing: evaluate the declared fallback.
struct SourceMissing {
  friend bool operator==(const SourceMissing&, const SourceMissing&) = default;
};
// The text holds no complete date (to_date): store missing.
struct NoCompleteDate {
  friend bool operator==(const NoCompleteDate&, const NoCompleteDate&) = default;
};
}  // namespace imputation_outcome

using ImputationRowOutcome =
    std::variant<imputation_outcome::Value, imputation_outcome::Substitute,
                 imputation_outcome::SourceMissing, imputation_outcome::NoCompleteDate,
                 ImputationInterval, Diagnostic>;

// The outcome for one source cell. A date or date-time cell is read with
// the collected precision it carries.
ImputationRowOutcome evaluate_imputation_row(const ImputationOperation& operation,
                                             const CellRef& source);

// The substitute when `invalid` is declared; otherwise ImputeInvalid, or
// ImputeIntervalText for interval or duration text.
std::variant<imputation_outcome::Substitute, Diagnostic> unreadable_imputation_source(
    const ImputationOperation& operation, std::string_view text, bool interval_or_duration);

// "impute", "precision", "imputation_flag", "to_date", "date_text".
std::string_view imputation_operation_name(TemporalOperation operation);

}  // namespace quelt
