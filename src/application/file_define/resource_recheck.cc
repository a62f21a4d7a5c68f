/*
 * Finds the declaration to blame for a changed file by comparing resolved paths, first among the
 * members and then in the captured environment, if there is one.
 */
#include "application/file_define/resource_recheck.h"

#include <utility>

#include "core/resource/resource_diagnostic.h"

namespace quelt {

SubmissionFailure attribute_changed_resource(std::string_view path,
                                             const std::vector<MemberFile>& members,
                                             const std::optional<CapturedEnvironment>& environment) {
  const ResourceError changed = ResourceProblem::ContentChanged;
  for (const MemberFile& member : members) {
    // The match is on the exact resolved path, while the diagnostic shows the path as declared.
    if (member.resolved == path) {
      return submission_failure::OneDiagnostic{
          resource_error_diagnostic_at_path(changed, member.spec_path, member.declared)};
    }
  }
  if (environment) {
    if (auto declaration = locate_project_resource_failure(*environment, path)) {
      return submission_failure::OneDiagnostic{
          resource_error_diagnostic_at_path(changed, declaration->spec_path, declaration->declared)};
    }
  }
  // With no declaration found, the resolved path is all there is to name.
  return submission_failure::ProjectSource{{resource_error_diagnostic(changed, path)}};
}

}  // namespace quelt
