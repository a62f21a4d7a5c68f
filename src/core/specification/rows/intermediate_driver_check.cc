/*
 * Checks an intermediate in two stages and reports at most one finding. The first lists whatever
 * the declaration or the bound source holds that a driver may not have. Only when that list is
 * empty does the second look for visible appended columns without a known kind.
 */
#include "core/specification/rows/intermediate_driver_check.h"

#include <algorithm>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/finding_cause.h"

namespace quelt::rows {
namespace {

FindingCause driver_finding(DiagnosticKind kind, std::string_view path,
                            std::string_view intermediate, std::string_view list_key,
                            const std::vector<std::string>& names) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with("intermediate", json_string_value(intermediate));
  diagnostic.with(std::string(list_key), JsonValue::array(json_string_array_from_texts(names)));
  return finding_cause::Lookup{LookupFinding{std::move(diagnostic)}};
}

// The appended columns a reader could see whose kind nothing settled.
std::vector<std::string> untyped_appended_columns(const binder::BoundSource& source) {
  // The source must have an extension, which the caller tests first.
  const binder::SourceExtension& extension = *source.extension;
  // Override columns replace the names, while the start and the kinds still come from the
  // extension by position.
  const std::vector<std::string>& columns =
      source.override_columns ? *source.override_columns : extension.columns;
  std::vector<std::string> reported;
  for (std::size_t position = extension.start; position < columns.size(); ++position) {
    if (!binder::source_column_is_visible(source, position)) continue;
    // A position past the end of the kinds counts as unknown. With start 2, four visible columns
    // and three kinds of which the last is known, position 2 is skipped and position 3 reported.
    if (position < extension.kinds.size() && extension.kinds[position] != binder::kUnknownKind) {
      continue;
    }
    reported.push_back(columns[position]);
  }
  return reported;
}

}  // namespace

std::expected<void, PlanError> check_intermediate_driver(
    std::span<const binder::DeclaredSource> sources, std::string_view intermediate,
    std::string_view path, const binder::BoundSource& source, std::vector<FindingCause>& findings) {
  const auto declared = std::ranges::find_if(
      sources,
      [intermediate](const binder::DeclaredSource& entry) { return entry.name == intermediate; });
  if (declared == sources.end()) return std::unexpected(PlanError(plan_error::Internal{}));

  // A copy, because the entries found on the bound source are appended after the declared ones.
  std::vector<std::string> fields = declared->driver_fields;
  if (source.base == binder::SourceBase::Selected) fields.emplace_back("dataset");
  if (source.filtered) fields.emplace_back("filter");
  if (source.extension && !source.extension->derivations.empty()) {
    fields.emplace_back("derivations");
  }
  // Ends the check here, so the column kinds of a driver that is already refused are not reported
  // as well.
  if (!fields.empty()) {
    findings.push_back(driver_finding(DiagnosticKind::IntermediateDriverInvalid, path, intermediate,
                                      "fields", fields));
    return {};
  }
  if (!source.extension) return {};
  const std::vector<std::string> columns = untyped_appended_columns(source);
  if (!columns.empty()) {
    findings.push_back(driver_finding(DiagnosticKind::IntermediateDriverType, path, intermediate,
                                      "columns", columns));
  }
  return {};
}

}  // namespace quelt::rows
