/*
 * Opens a project and answers questions about it that need no data run. open_project is the common
 * entry: it reads the source, keeps the listed specifications as a scope and wraps the location
 * index that later diagnostics are placed with. Lookups by name go through open_uniquely_named,
 * which refuses duplicate names first. check_project opens the project directly and reports
 * project-level findings in its result, next to the checks of the single specifications.
 */
#include "facade/projects/project_operations.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "application/explicit_project_source/explicit_project_source.h"
#include "application/project_scope/scope_checks.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "facade/host/host_resource_provider.h"
#include "facade/observers/owner_observer.h"

namespace quelt {
namespace {

// The failure's index is dereferenced, so it must be set; open_project sets it on its failure
// path.
Failure opening_refusal(RefusedOperation operation, const ProjectOpenFailure& failure) {
  return failure_with_issues(operation, issues_from_diagnostics(failure.diagnostics, *failure.index));
}

CancelToken request_token(const ProjectRequest& request) {
  return request.cancel ? *request.cancel : new_cancellation_token();
}

// The project opened with no duplicate names, or the refusal naming
// `operation`.
std::expected<OpenedProject, Failure> open_uniquely_named(const ProjectRequest& request,
                                                          const RefusedOperation& operation) {
  // Duplicates are refused before a caller searches by name, since a name listed twice would not
  // identify one specification.
  auto opened = open_project(*request.host, request.project_path);
  if (!opened) return std::unexpected(opening_refusal(operation, opened.error()));
  const std::vector<Diagnostic> duplicates = check_duplicate_specification_names(opened->scope);
  if (!duplicates.empty()) {
    return std::unexpected(
        failure_with_issues(operation, issues_from_diagnostics(duplicates, *opened->index)));
  }
  return std::move(*opened);
}

}  // namespace

std::expected<OpenedProject, ProjectOpenFailure> open_project(const CallHostContext& host,
                                                              const std::string& project_path) {
  auto source = explicit_project_source(
      project_path, host.host_language,
      host.resource_registry ? host_resource_provider(host.resource_registry) : nullptr);
  if (!source) {
    return std::unexpected(ProjectOpenFailure{
        std::move(source.error().issues),
        std::make_shared<const IssueLocationIndex>(std::move(source.error().index))});
  }
  OpenedProject opened;
  // Both lists are filled in one pass, so submitted_sections keeps the order of sections and is a
  // subset of it.
  for (const ExplicitProjectSection& section : source->sections) {
    opened.sections.push_back(section.model);
    if (section.has_define) opened.submitted_sections.push_back(section.model);
  }
  // The path is copied out of the source here, before the source itself is moved away at the end.
  // The caller's path stands in when the project body holds none.
  opened.scope.path = source->source.body.project_path.value_or(project_path);
  opened.scope.specifications = std::move(source->prepared.specifications);
  opened.index = std::make_shared<const IssueLocationIndex>(std::move(source->index));
  opened.source = std::make_shared<ProjectSource>(std::move(source->source));
  return opened;
}

std::expected<SectionFilter, Failure> select_project_section(
    const std::optional<std::string>& text, const std::vector<ProjectSection>& declared) {
  if (!text) return kEverySection;
  for (const ProjectSection section : declared) {
    // The cast relies on SectionFilter giving the sections the same numeric values as
    // ProjectSection. Changing one enumeration without the other would select the wrong section.
    if (*text == project_section_text(section)) return static_cast<SectionFilter>(section);
  }
  // The set sorts the names and drops repeats, so the refusal does not depend on the order of
  // declaration: sections declared as sdtm, adam are listed as adam, sdtm.
  std::set<std::string_view> names;
  for (const ProjectSection section : declared) names.insert(project_section_text(section));
  JsonArray sections;
  for (const std::string_view name : names) sections.push_back(json_string_value(name));
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ProjectUnknownSection;
  diagnostic.with("section", json_string_value(*text))
      .with("sections", JsonValue::array(std::move(sections)));
  return std::unexpected(
      failure_from_diagnostic(RefusedOperation{RefusalVerb::Select, *text}, std::move(diagnostic)));
}

std::string project_operation_label(const ProjectRequest& request) {
  if (!request.section) return request.project_path;
  return request.project_path + ", section " + *request.section;
}

// Returns a reference into the specification, which must outlive its use. The declared path serves
// when there is no name.
const std::string& listed_member_display(const ScopeSpecification& specification) {
  return specification.name ? *specification.name : specification.declared_path;
}

const std::string& listed_member_source_entry(const ScopeSpecification& specification) {
  return specification.declared_path;
}

std::expected<std::string, Failure> project_specification_path(const ProjectRequest& request,
                                                                const std::string& name) {
  const RefusedOperation select{RefusalVerb::Select, name};
  auto opened = open_uniquely_named(request, select);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto found = find_project_specification(opened->scope, name);
  if (!found) {
    std::vector<Diagnostic> unknown = std::move(found.error());
    // The lookup works on the scope alone, so the project path as the caller gave it is added to
    // each diagnostic here.
    for (Diagnostic& diagnostic : unknown) {
      diagnostic.with("source", json_string_value(request.project_path));
    }
    return std::unexpected(failure_from_diagnostics(select, unknown));
  }
  // The path is copied into the result, because the opened project it belongs to ends with this
  // function.
  return (*found)->resolved_path;
}

std::expected<std::vector<std::string>, Failure> project_specification_names(
    const ProjectRequest& request) {
  auto opened =
      open_uniquely_named(request, RefusedOperation{RefusalVerb::Read, request.project_path});
  if (!opened) return std::unexpected(std::move(opened.error()));
  const ProjectScope scope = resolve_project_scope(opened->scope, kEverySection);
  std::vector<std::string> names;
  for (const ScopeMember& member : scope.members) {
    // A scope member holds an index into the listed specifications, not a position in the run;
    // at() throws if that index is out of range.
    const ScopeSpecification& specification = opened->scope.specifications.at(member.specification);
    if (specification.name) names.push_back(*specification.name);
  }
  return names;
}

std::expected<Check, Failure> check_project(const ProjectRequest& request) {
  const RefusedOperation read{RefusalVerb::Read, request.project_path};
  const CancelToken cancel = request_token(request);
  // Cancellation is polled before the project is opened, again before each specification, and is
  // also reported by the entry check. In each case the whole check is refused and the members
  // gathered so far are dropped.
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read));
  Check check;
  check.path = request.project_path;
  auto opened = open_project(*request.host, request.project_path);
  if (!opened) {
    // A project that does not open still gives a Check, not a Failure, so its diagnostics reach
    // the caller in the same form as other findings.
    check.extra_diagnostics = std::move(opened.error().diagnostics);
    check.extra_index = std::move(opened.error().index);
    return check;
  }
  auto progress = new_operation_progress(request.host->progress_sink);
  for (const ScopeSpecification& specification : opened->scope.specifications) {
    if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read));
    // A refused progress event ends the loop. The members gathered so far stay in the check, and
    // the reason is added after the loop.
    if (progress->failed.load()) break;
    MemberRecord member;
    member.name = specification.name;
    member.source_entry = listed_member_source_entry(specification);
    // A specification that already has diagnostics from opening is not checked again. They are
    // copied, not moved, because the scope is read once more by check_project_scope, and they are
    // located by the project's index.
    if (!specification.diagnostics.empty()) {
      member.outcome = specification.diagnostics;
      member.index = opened->index;
    } else {
      // Each checked member has its own observer and measurements, but all of them share one
      // progress record, so a refusal seen by one is seen by the others.
      auto observer =
          std::make_shared<OwnerObserver>(listed_member_display(specification), progress);
      std::optional<CheckedEntry> checked =
          check_entry_cancellable(*request.host, specification.resolved_path, request.project_path,
                                  *observer, cancel);
      if (!checked) return std::unexpected(cancelled_failure(read));
      member.outcome = std::move(checked->diagnostics);
      member.index = std::move(checked->index);
      member.entry = std::move(checked->entry);
      // Moved only after the check has finished using the observer; the member then keeps its
      // measurements alive.
      member.observer = std::move(observer);
    }
    check.members.push_back(std::move(member));
  }
  // This assigns the list, so the progress failure must be appended after it or it would be lost.
  check.extra_diagnostics = check_project_scope(opened->scope);
  if (progress->failed.load()) {
    check.extra_diagnostics.push_back(
        progress_failure_diagnostic(*progress, FailureStep::Check));
  }
  check.extra_index = opened->index;
  return check;
}

}  // namespace quelt
