/*
 * Finds the declaration to blame for a changed resource by searching the members in order, then
 * the captured environment, and stops at the first match. A path that nobody claims still yields a
 * failure, so the caller always gets one.
 */
#include "application/submission/resource_recheck.h"

#include <utility>

#include "adapters/specification_source/specification_source.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/inheritance/layer_loader_port.h"
#include "core/resource/resource_diagnostic.h"

namespace quelt {

SubmissionFailure attribute_changed_resource(std::string_view path,
                                             const std::vector<MemberFile>& members,
                                             const std::optional<CapturedEnvironment>& environment) {
  const ResourceError changed = ResourceProblem::ContentChanged;
  const ReferenceFault fault{ReferenceFaultKind::ContentChanged, std::nullopt};
  for (const MemberFile& member : members) {
    // Paths are compared as exact text, so `path` must be spelled as the resolved member path is.
    // A member's documents are searched before the next member's own file: if the first member
    // includes the file that is the second member, the change is reported at the first.
    if (member.resolved == path) {
      return submission_failure::OneDiagnostic{
          resource_error_diagnostic_at_path(changed, member.spec_path, member.declared)};
    }
    if (member.entry == nullptr || member.entry->specification == nullptr) continue;
    const SpecificationSource source(*member.entry->specification, member.entry->named_resources);
    if (auto named = source.resolve_named_resource(path, fault)) {
      return submission_failure::OneDiagnostic{*std::move(named)};
    }
  }
  if (environment) {
    if (auto declaration = locate_project_resource_failure(*environment, path)) {
      return submission_failure::OneDiagnostic{
          resource_error_diagnostic_at_path(changed, declaration->spec_path, declaration->declared)};
    }
  }
  return submission_failure::ProjectSource{{resource_error_diagnostic(changed, path)}};
}

}  // namespace quelt
