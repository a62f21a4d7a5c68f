/*
 * Reports a cycle of producer links as one diagnostic at the dataset's `schema` path. The names
 * are copied into a JSON array in the order given, so an empty cycle yields an empty array.
 */
#include "core/specification/intermediates/input_schema_cycle.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

Diagnostic check_input_schema_cycle(std::string_view dataset, std::span<const std::string> cycle) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::CopyProducerCycle,
                                                 "input." + std::string(dataset) + ".schema");
  diagnostic.with("dataset", json_string_value(dataset));
  JsonArray names;
  names.reserve(cycle.size());
  for (const std::string& name : cycle) names.push_back(json_string_value(name));
  diagnostic.with("cycle", JsonValue::array(std::move(names)));
  return diagnostic;
}

}  // namespace quelt
