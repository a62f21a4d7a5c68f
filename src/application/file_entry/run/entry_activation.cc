/*
 * Collects the project functions a bound specification calls, hands them to the host port, and
 * returns either the activated functions or a report of what failed. The sorted position list sets
 * the order in which the functions are selected and later located in the project file. The
 * observations recorded while the host works also feed the report section, which is written before
 * the outcome is returned.
 */
#include "application/file_entry/run/entry_activation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "adapters/project_source/project_source.h"
#include "adapters/project_source/project_source_records.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/project_report/activation_report.h"
#include "core/function_definition/function_entries.h"
#include "core/internal_error.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification_run/dataset_run.h"

namespace quelt {
namespace {

// Each activated function with the entry of its file in the project file.
std::vector<LocatedFunctionEntry> located_function_entries(
    const PreparedProject& project, std::span<const ProjectFunctionEntry* const> functions,
    std::span<const std::size_t> positions) {
  std::vector<LocatedFunctionEntry> located;
  located.reserve(functions.size());
  for (std::size_t slot = 0; slot < functions.size(); ++slot) {
    // `functions` and `positions` run in parallel and must be in the same order: with positions 2
    // and 5, slot 1 pairs functions[1] with the member that holds function 5.
    const std::optional<FunctionMember> member = find_function_member(project, positions[slot]);
    QUELT_CHECK(member.has_value(), "a called function has its function file");
    located.push_back(LocatedFunctionEntry{functions[slot],
                                           render_function_entry_path(member->position)});
  }
  return located;
}

}  // namespace

std::vector<std::size_t> called_function_positions(const BoundSpecification& specification) {
  std::vector<std::size_t> positions;
  // A null call table gives the same empty list as a specification without calls, which
  // activate_entry_functions takes as nothing to activate.
  if (specification.project_calls == nullptr) return positions;
  for (const auto& [node, function] : specification.project_calls->functions_by_node) {
    positions.push_back(function);
  }
  // Several nodes may call the same function. Sorting must come first because std::unique drops
  // only neighbouring duplicates: 4, 1, 4 becomes 1, 4, 4 and then 1, 4, so function 4 gets slot
  // 1.
  std::ranges::sort(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

std::optional<Diagnostic> missing_host_port_refusal(const PreparedEntry& entry,
                                                    bool has_host_port) {
  // This asks the prepared entry, so it can be answered before the specification is bound.
  // activate_entry_functions tests the port again, against the bound calls.
  if (has_host_port || !entry.calls_project_functions()) return std::nullopt;
  return unsupported_operation_diagnostic("environment", "environments");
}

std::expected<RunActivation, ActivationReport> activate_entry_functions(
    const PreparedEntry& entry, const BoundSpecification& specification,
    const EntryActivationHost& host, EntryActivationSection* section) {
  const std::vector<std::size_t> positions = called_function_positions(specification);
  // Returning before the project and port checks lets a specification without calls run with
  // neither a project nor a host.
  if (positions.empty()) return RunActivation();
  const ProjectSourceBody& body = entry.source().body;
  QUELT_CHECK(body.project.has_value() && body.project_functions.has_value(),
              "a specification that calls project functions has a project with functions");
  const PreparedProject& project = *body.project;
  if (host.port == nullptr) {
    // Without a host language the refusal falls back to the lock key of R. `section` is not
    // touched, since nothing has been handed to the host.
    return std::unexpected(ActivationReport(std::vector<Diagnostic>{unsupported_operation_diagnostic(
        "environment", environment_lock_key(host.language.value_or(HostLanguage::R)))}));
  }
  const std::vector<const ProjectFunctionEntry*> functions =
      select_called_functions(*body.project_functions, positions);
  std::optional<ActivationLock> lock;
  if (project.lock) lock = ActivationLock{project.lock->kind, project.lock->bytes};

  ActivationObservations record;
  auto activated = activate_run_functions(host.observer, host.language, lock, functions,
                                          HostContext{host.port, host.calls}, &record);
  // Done before the success return so that a failed activation leaves its section too. The check
  // yields either the section or the rule the record breaks, so one of the two fields is set, not
  // both.
  if (section != nullptr) {
    // The error is not moved into the outcome, because the failure diagnostics at the end read it
    // again.
    const ActivationOutcome outcome =
        activated ? ActivationOutcome(ActivationCompleted{}) : ActivationOutcome(activated.error());
    auto written = check_project_activation_report(ActivationProject{body, functions}, record,
                                                   outcome);
    if (written) section->section = *std::move(written);
    else section->inconsistent = std::move(written).error().rule;
  }
  if (activated) return *std::move(activated);

  const std::vector<LocatedFunctionEntry> located =
      located_function_entries(project, functions, positions);
  const std::string source = body.project_path.value_or(std::string());
  ActivationReportContext context;
  context.entries = located;
  context.project_source = source;
  context.host_language = host.language;
  // The lock context needs all three: the lock itself, its path among the project's members, and a
  // language to derive the lock key from. If one is absent, these fields keep their defaults and
  // the failure is still reported.
  if (project.lock && project.members.lock_path && host.language) {
    context.declared_lock = *project.members.lock_path;
    context.lock_context =
        LockIssueContext{source, source, std::string(environment_lock_key(*host.language)),
                         project.lock->path, *project.members.lock_path};
  }
  // The port can be dereferenced here because a null port has already returned above.
  return std::unexpected(activation_failure_diagnostics(activated.error(), context, *host.port));
}

}  // namespace quelt
