/*
 * Three independent conversions that share no state: a cell to JSON by the type it holds, a
 * finished verification to its results and diagnostics, and a boxed failure to one merged
 * diagnostic. The verification is taken by value so that its parts can be moved out; the cell and
 * the box are only read.
 */
#include "adapters/json_wire/context_json.h"

#include <type_traits>
#include <variant>

#include "core/json/serialized_json.h"
#include "core/specification_run/run_result.h"
#include "core/value/iso_date.h"

namespace quelt {

JsonValue cell_value_to_json(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> JsonValue {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return JsonValue::null();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return JsonValue::string(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return JsonValue::integer(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return json_number_from_double(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return JsonValue::boolean(value);
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          return JsonValue::string(format_iso_date(value));
        } else {
          // A further alternative added to the cell type stops compilation here instead of being
          // formatted as a date-time.
          static_assert(std::is_same_v<T, DateTime>);
          return JsonValue::string(format_iso_datetime(value));
        }
      },
      cell);
}

std::expected<VerificationOutcomeParts, VerificationReportFailure> verification_outcome_parts(
    std::expected<VerificationDiagnostics, VerificationReportFailure> result) {
  if (!result) return std::unexpected(result.error());
  VerificationOutcomeParts parts;
  parts.results.reserve(result->results.size());
  for (ContextMap& context : result->results) {
    parts.results.push_back(JsonValue::object(context_map_to_json(std::move(context))));
  }
  parts.diagnostics.reserve(result->diagnostics.size());
  for (DiagnosticDraft& draft : result->diagnostics) {
    parts.diagnostics.push_back(diagnostic_at_path(std::move(draft)));
  }
  return parts;
}

Diagnostic key_failure_diagnostic(const DiagnosticBox& box) {
  Diagnostic shown = box.diagnostic;
  if (box.companion) {
    for (const auto& [key, value] : *box.companion) {
      // The diagnostic's own entry wins: with row 3 in its context, a companion holding row 5 and
      // key "x" adds only the key. The lookup is made in the copy, so the box stays unchanged.
      if (shown.context.find(key) == nullptr) shown.with(key, value);
    }
  }
  return shown;
}

}  // namespace quelt
