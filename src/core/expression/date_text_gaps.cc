/*
 * Finds the gaps in a date-time's components by locating the finest one given and reporting each
 * absent one before it, coarsest first.
 */
#include "core/expression/date_text_gaps.h"

#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

std::vector<Diagnostic> check_dtc_field_chain(std::string_view call_path,
                                              const DtcComponents& given) {
  static constexpr std::string_view kNames[] = {"year", "month", "day", "hour", "minute", "second"};
  std::vector<Diagnostic> diagnostics;
  // Ends one past the finest given component. With only year and hour given it is 4, so month and
  // day are reported, both with "hour" as finer; with only year it is 1 and the loop below does
  // not run.
  std::size_t finest = given.size();
  while (finest > 0 && !given[finest - 1]) --finest;
  if (finest == 0) return diagnostics;
  const std::string_view finer = kNames[finest - 1];
  for (std::size_t position = 0; position + 1 < finest; ++position) {
    if (given[position]) continue;
    Diagnostic diagnostic = new_diagnostic_at_path(
        DiagnosticKind::DateTextGap, std::string(call_path) + "." + std::string(kNames[position]));
    diagnostic.with("field", json_string_value(kNames[position]))
        .with("finer", json_string_value(finer));
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace quelt
