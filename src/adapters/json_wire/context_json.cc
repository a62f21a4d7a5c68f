#include "adapters/json_wire/context_json.h"

#include <type_traits>
#include <variant>

#include "core/json/serialized_json.h"
#include "core/value/iso_date.h"

namespace quelt {
namespace {

JsonObject named_cells_object(const NamedCellValues& values) {
  JsonObject object;
  for (const auto& [name, value] : values) object.insert(name, cell_value_to_json(value));
  return object;
}

}  // namespace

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

std::expected<Diagnostic, KeyValuesMismatch> key_failure_diagnostic(
    std::span<const std::string> key_columns, KeyFailureRecord record) {
  Diagnostic diagnostic = std::move(record.diagnostic);
  if (record.key_values) {
    const std::vector<OwnedCell>& values = *record.key_values;
    if (values.size() != key_columns.size()) {
      return std::unexpected(KeyValuesMismatch{key_columns.size(), values.size()});
    }
    JsonObject keys;
    for (std::size_t i = 0; i < values.size(); ++i) {
      keys.insert(key_columns[i], cell_value_to_json(values[i]));
    }
    JsonArray one;
    one.push_back(JsonValue::object(std::move(keys)));
    diagnostic.with("keys", JsonValue::array(std::move(one)));
  }
  if (record.intermediate_key) {
    JsonArray names;
    for (const auto& entry : *record.intermediate_key)
      names.push_back(JsonValue::string(entry.first));
    diagnostic.with("key", JsonValue::array(std::move(names)));
    diagnostic.with("intermediate_key",
                    JsonValue::object(named_cells_object(*record.intermediate_key)));
  }
  if (record.named_keys) {
    JsonArray one;
    one.push_back(JsonValue::object(named_cells_object(*record.named_keys)));
    diagnostic.with("keys", JsonValue::array(std::move(one)));
  }
  return diagnostic;
}

}  // namespace quelt
