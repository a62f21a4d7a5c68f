/*
 * Turns the first host resource that fails its recheck into a single diagnostic, placed by the
 * lookup where possible and built as a refusal otherwise.
 */
#include "application/project_scope/host_resource_changes.h"

#include <utility>

#include "adapters/host_resources/host_resources.h"
#include "application/project_environment/environment_files.h"
#include "core/conversion/value_json.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

std::optional<std::vector<Diagnostic>> host_resource_change_diagnostics(
    const HostResources& resources, const EntryReferenceLookup& entry_reference) {
  const std::expected<void, RecordedResourceFailure> checked = check_new_host_resources(resources);
  if (checked) return std::nullopt;
  const FileResolveError error = file_resolve_error_of(checked.error().failure);
  const std::string& path = checked.error().path;
  // Only a missing or changed file is looked up. If the lookup finds no declaration, control goes
  // on to the refusal below, so the failure is still reported.
  if (error.kind == FileResolveErrorKind::Missing || error.kind == FileResolveErrorKind::Changed) {
    if (std::optional<Diagnostic> located = entry_reference(path, error)) {
      return std::vector<Diagnostic>{*std::move(located)};
    }
  }
  Diagnostic refusal;
  // The kind alone is not enough: without the limit's details there are no numbers to report, and
  // the failure takes the plain refusal code instead.
  if (error.kind == FileResolveErrorKind::Limit && error.limit) {
    refusal = new_limit_failure_diagnostic(FailureStep::Prepare, FailureCode::ResourceLimit,
                                           error.limit->resource, error.limit->limit,
                                           error.limit->actual, {});
  } else {
    refusal = new_failure_diagnostic(FailureStep::Prepare, file_read_refusal_code(error));
  }
  refusal.with("source", json_string_value(path));
  return std::vector<Diagnostic>{std::move(refusal)};
}

}  // namespace quelt
