/*
 * Gathers the problems of an incomplete project into one list, or gives up the list for a single
 * refusal. Each failed file either adds diagnostics or yields a projection that stops the walk,
 * and that difference is carried by the variant failed_file_diagnostics returns.
 * incomplete_project_diagnostics runs this walk first and then appends value issues and findings.
 * A part that cannot be placed replaces everything gathered before it, so a caller does not get a
 * partial list.
 */
#include "application/project_environment/project_environment.h"

#include <string>
#include <utility>

#include "adapters/document_reading/rejected_document.h"
#include "adapters/project_source/reader_member_loader.h"
#include "core/conversion/value_json.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/project_environment_diagnostics/lock_issues.h"
#include "core/project_environment_diagnostics/projection.h"
#include "core/project_environment_diagnostics/value_issues.h"

namespace quelt {
namespace {

// Whether the project lists a file at the environment path's position.
bool project_lists(const ProjectDocument& project, const FailedProjectFile& failed) {
  // The position has to be a valid index into the list of its own kind: with three functions,
  // position 2 is listed and position 3 is not. A missing position, an absent functions list and a
  // Lock all give false.
  if (!failed.position) return false;
  if (failed.kind == ProjectFileKind::Function) {
    return project.functions && *failed.position < project.functions->size();
  }
  return failed.kind == ProjectFileKind::Codelist && *failed.position < project.codelists.size();
}

// These are the same four kinds for which file_problem_diagnostic has a diagnostic, and the two
// sets have to be kept in step.
bool is_placed_member_failure(FileResolveErrorKind kind) {
  return kind == FileResolveErrorKind::Missing || kind == FileResolveErrorKind::NotRegular ||
         kind == FileResolveErrorKind::Link || kind == FileResolveErrorKind::Changed;
}

// A Lock would also get CodelistFile here, but the caller has already turned locks away through
// project_lists.
DocumentClass expected_class(ProjectFileKind kind) {
  return kind == ProjectFileKind::Function ? DocumentClass::FunctionDefinition
                                           : DocumentClass::CodelistFile;
}

// What one failed file adds, or the projection that ends the collection.
std::variant<std::vector<Diagnostic>, EnvironmentFileProjection> failed_file_diagnostics(
    const PreparedProject& project, const FailedProjectFile& failed, std::string_view entry) {
  using Added = std::variant<std::vector<Diagnostic>, EnvironmentFileProjection>;
  const std::optional<std::string> environment_path =
      environment_path_text(failed.kind, failed.position, project.host_language);
  // A lock without a host language, or a listed file without a position, has no path to report at.
  // Such a record contradicts itself, so it ends the collection before the failure is looked at.
  if (!environment_path) return environment_file_projection::Inconsistent{};
  const std::string& path = failed.declared_path;
  return std::visit(
      Overloaded{
          [&](const project_file_failure::Read& read) -> Added {
            // A Limit error that carries no limit value skips this branch. It is not a placed
            // failure either, so it ends as Refused with the ResourceLimit code.
            if (read.error.kind == FileResolveErrorKind::Limit && read.error.limit) {
              return environment_limit_failure(*read.error.limit, *environment_path);
            }
            // A member file that is not there, is no regular file, is a
            // link or changed while it was read is the environment step's
            // refusal, placed at the project's entry that lists it.
            if (is_placed_member_failure(read.error.kind)) {
              Diagnostic refusal = new_failure_diagnostic(FailureStep::Environment,
                                                          file_read_refusal_code(read.error));
              refusal.spec_paths = {*environment_path};
              refusal.with("path", json_string_value(path));
              return std::vector<Diagnostic>{std::move(refusal)};
            }
            return environment_file_projection::Refused{file_read_refusal_code(read.error)};
          },
          [&](const project_file_failure::UnknownLock&) -> Added {
            // A lock's path above already required the language. This check covers an UnknownLock
            // recorded on another kind of file and has to come before the optional is
            // dereferenced.
            if (!project.host_language) return environment_file_projection::Inconsistent{};
            return std::vector<Diagnostic>{invalid_lock_diagnostic(*project.host_language, entry, path)};
          },
          [&](const project_file_failure::Limit& limit) -> Added {
            return environment_limit_failure(limit.limit, *environment_path);
          },
          [&](const project_file_failure::DocumentRefused& refused) -> Added {
            // The cast gives null both for an empty failure and for a failure of another type, so
            // one test covers the two.
            const auto* read = dynamic_cast<const MemberDocumentReadFailure*>(refused.failure.get());
            if (read == nullptr) return environment_file_projection::Inconsistent{};
            const DocumentReadError& error = read->error();
            if (const auto* header = std::get_if<DocumentReadError::HeaderRefused>(&error.reason)) {
              // A header finding is reported at the reference that names the file, so the project
              // has to list that reference. This also excludes locks, which have no position in a
              // list.
              if (header->refusal == nullptr || !project_lists(project.environment, failed)) {
                return environment_file_projection::Inconsistent{};
              }
              const auto* wrong = std::get_if<WrongType>(&header->refusal->failure);
              // The class the finding expected has to agree with the list that names the file. An
              // entry under functions whose finding expected a CodelistFile means the records do
              // not match, and no diagnostic is built from them.
              if (wrong != nullptr && wrong->expected != expected_class(failed.kind)) {
                return environment_file_projection::Inconsistent{};
              }
              return std::vector<Diagnostic>{
                  reference_language_diagnostic(*environment_path, read->path(), header->refusal->failure)};
            }
            EnvironmentFileProjection decoded =
                environment_decode_diagnostics(error, entry, read->path(), *environment_path);
            // Diagnostics are unwrapped to a plain list because the caller stops at any
            // EnvironmentFileProjection, even one that holds Diagnostics. What stays wrapped is
            // the nesting limit, which is meant to end the collection.
            if (auto* diagnostics = std::get_if<environment_file_projection::Diagnostics>(&decoded)) {
              // Schema findings are placed in the member file itself.
              if (std::holds_alternative<DocumentReadError::Rejected>(error.reason)) {
                for (Diagnostic& diagnostic : diagnostics->diagnostics) {
                  diagnostic.with("source", json_string_value(read->path()));
                }
              }
              return std::move(diagnostics->diagnostics);
            }
            return decoded;
          },
          [&](const project_file_failure::Decode&) -> Added { return std::vector<Diagnostic>{}; },
      },
      failed.failure);
}

void append(std::vector<Diagnostic>& to, std::vector<Diagnostic> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

EnvironmentFileProjection collect_environment_diagnostics(const IncompleteProject& incomplete) {
  const PreparedProject& project = incomplete.project;
  // This is a view into the document held by the incomplete project, and it is empty when there is
  // no document. The project has to stay alive while the view is in use.
  const std::string_view entry =
      project.document ? std::string_view(project.document->path()) : std::string_view();
  std::vector<Diagnostic> diagnostics;
  for (const FailedProjectFile& failed : incomplete.failed_files) {
    auto added = failed_file_diagnostics(project, failed, entry);
    // The first projection wins and the diagnostics gathered so far are dropped. If the second of
    // three failed files runs into a limit, that limit is the whole answer and the third file is
    // not looked at.
    if (auto* ended = std::get_if<EnvironmentFileProjection>(&added)) return std::move(*ended);
    append(diagnostics, std::get<std::vector<Diagnostic>>(std::move(added)));
  }
  return environment_file_projection::Diagnostics{std::move(diagnostics)};
}

// The result is never empty: an ending projection gives one diagnostic, and a list that is still
// empty after all three parts is replaced by the issue refusal.
std::vector<Diagnostic> incomplete_project_diagnostics(const IncompleteProject& incomplete) {
  EnvironmentFileProjection files = collect_environment_diagnostics(incomplete);
  // A projection that ended the walk is reported alone, before value issues or findings are
  // prepared.
  if (!std::holds_alternative<environment_file_projection::Diagnostics>(files)) {
    return environment_projection_diagnostics(std::move(files));
  }
  std::vector<Diagnostic> diagnostics = std::get<environment_file_projection::Diagnostics>(std::move(files)).diagnostics;
  const std::string_view entry = incomplete.project.document
                                     ? std::string_view(incomplete.project.document->path())
                                     : std::string_view();
  // Files that failed with Decode added nothing in the walk above, so their problems enter here.
  // Failing to group the issues, or to turn the groups into diagnostics, discards the failed
  // files' diagnostics too.
  auto groups = prepare_member_value_issues(incomplete);
  if (!groups) return {issue_projection_refusal()};
  auto values = member_value_issue_diagnostics(*groups, entry);
  if (!values) return {issue_projection_refusal()};
  append(diagnostics, *std::move(values));
  // Findings are optional, and their absence is no failure. When they are present but cannot be
  // placed, the refusal again replaces the whole list.
  if (incomplete.findings) {
    auto findings = project_finding_diagnostics(incomplete);
    if (!findings) return {issue_projection_refusal()};
    append(diagnostics, *std::move(findings));
  }
  // A project that did not come through always says why.
  if (diagnostics.empty()) return {issue_projection_refusal()};
  return diagnostics;
}

}  // namespace quelt
