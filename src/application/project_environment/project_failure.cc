/*
 * Sorts the reasons a project could not be opened into a FailureProjection and, for callers that
 * want a plain list, flattens that into diagnostics. A failure to read the project file goes
 * through project_file_unread, and a failure to prepare its contents through preparation_failure.
 * A host failure is handed back as a pointer into the original failure, so that failure has to
 * outlive the projection.
 */
#include "application/project_environment/project_failure.h"

#include <utility>

#include "adapters/project_source/document_capture_diagnostics.h"
#include "adapters/project_source/reader_member_loader.h"
#include "application/project_environment/environment_files.h"
#include "application/project_environment/project_environment.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/project_environment_diagnostics/projection.h"
#include "core/project_environment_diagnostics/value_issues.h"

namespace quelt {
namespace {

// The order of the tests decides the outcome: a host failure is handed back, a known limit becomes
// a limit refusal, a problem of the file becomes a diagnostic, and what is left is refused by its
// code.
FailureProjection project_file_unread(const FileResolveError& error, std::string_view path) {
  // The result borrows the caller's error and does not copy it.
  if (error.kind == FileResolveErrorKind::HostFailure) return failure_projection::Unmapped{&error};
  // A Limit error without a limit value passes this test by. It has no file diagnostic either, so
  // it reaches the last line and is refused with the ResourceLimit code.
  if (error.kind == FileResolveErrorKind::Limit && error.limit) {
    return failure_projection::LimitRefused{capture_limit_diagnostic(*error.limit)};
  }
  // The place is left empty because this is the project file itself and no entry of a project
  // refers to it.
  if (auto diagnostic = file_problem_diagnostic(error, "", path)) {
    return failure_projection::Diagnostics{{*std::move(diagnostic)}};
  }
  return failure_projection::Refused{new_failure_diagnostic(FailureStep::Project, file_read_refusal_code(error))};
}

FailureProjection preparation_failure(const PrepareProjectFailure& failure) {
  return std::visit(
      Overloaded{
          [](const prepare_project_failure::ProjectDocumentRefused& refused) -> FailureProjection {
            // A failure of another type is treated as a broken invariant here, whereas
            // failed_file_diagnostics answers the same case for a member file with Inconsistent.
            const auto* read = dynamic_cast<const MemberDocumentReadFailure*>(refused.failure.get());
            QUELT_CHECK(read != nullptr, "the project source reads every project document");
            return failure_projection::Diagnostics{project_preparation_error_diagnostics(read->error())};
          },
          [](const prepare_project_failure::ProjectTooLarge& large) -> FailureProjection {
            return failure_projection::LimitRefused{capture_limit_diagnostic(large.limit)};
          },
          [](const prepare_project_failure::ProjectDecode& decode) -> FailureProjection {
            const std::string_view source =
                decode.document ? std::string_view(decode.document->path()) : std::string_view();
            // Findings that cannot be placed give the refusal at once, and a sections refusal held
            // by the same failure is then not reported.
            auto diagnostics = value_issue_diagnostics(source, decode.failure.findings);
            if (!diagnostics) return failure_projection::Refused{issue_projection_refusal()};
            // Added after the findings but before the test for an empty list. With no findings and
            // a sections refusal, the answer is therefore that one diagnostic and not the general
            // issue refusal.
            if (decode.failure.sections_refusal) diagnostics->push_back(*decode.failure.sections_refusal);
            if (diagnostics->empty()) return failure_projection::Refused{issue_projection_refusal()};
            return failure_projection::Diagnostics{*std::move(diagnostics)};
          },
          [](const prepare_project_failure::Incomplete& incomplete) -> FailureProjection {
            QUELT_CHECK(incomplete.project != nullptr, "an incomplete project is held");
            return failure_projection::Diagnostics{incomplete_project_diagnostics(*incomplete.project)};
          },
      },
      failure);
}

}  // namespace

FailureProjection project_source_failure_diagnostics(const ProjectSourceFailure& failure,
                                                     std::string_view project_path) {
  return std::visit(
      Overloaded{
          [&](const project_source_failure::EnvironmentResource& resource) {
            return project_file_unread(resource.error, project_path);
          },
          [](const project_source_failure::Environment& environment) {
            return preparation_failure(environment.failure);
          },
      },
      failure);
}

std::vector<Diagnostic> project_failure_diagnostics(
    const entry_preparation_failure::Project& failure) {
  // An Unmapped result points into `failure`, which the caller's reference keeps alive until the
  // visit below has read it.
  FailureProjection projected =
      project_source_failure_diagnostics(failure.failure, failure.project_path);
  return std::visit(
      Overloaded{
          [](failure_projection::Diagnostics&& diagnostics) { return std::move(diagnostics.diagnostics); },
          [](failure_projection::Refused&& refused) { return std::vector<Diagnostic>{std::move(refused.refusal)}; },
          [](failure_projection::LimitRefused&& refused) { return std::vector<Diagnostic>{std::move(refused.refusal)}; },
          // The host's failure in the project step's own terms.
          [&](failure_projection::Unmapped&& unmapped) {
            // Unmapped is made for HostFailure alone, so the code here is HostResourceFailure. The
            // project path is added because the borrowed error is used for nothing but its kind.
            Diagnostic refusal =
                new_failure_diagnostic(FailureStep::Project, file_read_refusal_code(*unmapped.failure));
            refusal.with("path", json_string_value(failure.project_path));
            return std::vector<Diagnostic>{std::move(refusal)};
          },
      },
      std::move(projected));
}

}  // namespace quelt
