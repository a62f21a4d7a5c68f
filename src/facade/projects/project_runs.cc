/*
 * Runs the specifications of a project as one graph and serves the finished run: its names,
 * members, report, summary and saving. run_project opens the project, picks the section, computes
 * plan keys, prunes stored plans, resolves the run order, builds the graph and hands it to
 * run_graph. Failures of the project as a whole end up as extra diagnostics on the run, and
 * save_project_run refuses to write while there are any. The functions that read a run skip
 * members whose outcome holds no run.
 */
#include "facade/projects/project_runs.h"

#include <algorithm>
#include <set>
#include <utility>

#include "application/project_scope/scope_checks.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/project_run_order/scope_order.h"
#include "core/resource/resource_path.h"
#include "facade/projects/saves.h"
#include "facade/texts/display_text.h"

namespace quelt {
namespace {

// Null when the outcome holds another alternative, such as diagnostics, and also when it holds an
// empty pointer, so callers need one test for both.
RunOutcome* member_run(MemberRecord& member) {
  auto* run = std::get_if<std::unique_ptr<RunOutcome>>(&member.outcome);
  return run != nullptr ? run->get() : nullptr;
}

const RunOutcome* member_run(const MemberRecord& member) {
  const auto* run = std::get_if<std::unique_ptr<RunOutcome>>(&member.outcome);
  return run != nullptr ? run->get() : nullptr;
}

ProjectRun memberless_run(std::string label, std::vector<Diagnostic> diagnostics,
                          std::shared_ptr<const IssueLocationIndex> index) {
  ProjectRun run;
  run.path = std::move(label);
  run.extra_diagnostics = std::move(diagnostics);
  run.extra_index = std::move(index);
  return run;
}

// The input's name when it reads the file the producer writes as its
// output.
std::optional<std::string> output_reading_input(const ScopeSpecification& reader,
                                                 const std::string& input,
                                                 const ScopeSpecification& producer) {
  // A link alone does not mean that the file is read. The input must exist under that name, have a
  // path, and resolve to the same path text as the producer's output; otherwise there is no name
  // to return.
  if (!producer.output_path) return std::nullopt;
  const auto found = std::ranges::find_if(
      reader.inputs, [&input](const ScopeInput& each) { return each.name == input; });
  if (found == reader.inputs.end() || !found->path ||
      !path_text_equal(found->path->resolved, producer.output_path->resolved)) {
    return std::nullopt;
  }
  return input;
}

}  // namespace

void prune_plans_holder(PlansHolder& holder, const std::vector<std::optional<PlanKey>>& keys) {
  // Declared outside the locked block, so the removed plans are destroyed after the mutex is
  // released and other users of the holder do not wait for that.
  std::vector<StoredPlan> removed;
  {
    const std::lock_guard lock(holder.mutex);
    PlanKeyWalk walk(holder.plans);
    // The keys are gathered first and erased afterwards, so the map does not change while the walk
    // is reading it.
    std::vector<PlanKey> unlisted;
    while (std::optional<PlanKey> key = next_unlisted_plan_key(walk, keys)) {
      unlisted.push_back(*std::move(key));
    }
    for (const PlanKey& key : unlisted) {
      // The result needs no test against end(): the key was read from this map under the same
      // lock.
      auto found = holder.plans.find(key);
      removed.push_back(std::move(found->second));
      holder.plans.erase(found);
    }
  }
}

// Expects keys to be parallel to the project's listed specifications, with an empty entry where
// there is no plan key. It is indexed by specification, not by step, because a selected section
// may leave some specifications out or put them in another order.
std::vector<GraphMember> build_project_run_graph(const ProjectScope& scope,
                                                 const OpenedProject& project,
                                                 const std::vector<std::optional<PlanKey>>& keys,
                                                 const std::string& project_path) {
  const std::vector<ScopeSpecification>& listed = project.scope.specifications;
  std::vector<GraphMember> members;
  members.reserve(scope.members.size());
  for (const ScopeMember& step : scope.members) {
    QUELT_CHECK_LT(step.specification, listed.size(), "a scope step names a listed specification");
    const ScopeSpecification& specification = listed[step.specification];
    GraphMember member;
    member.paths = PlanRequestPaths{specification.resolved_path, project_path};
    member.plan_key = keys[step.specification];
    member.display_path = listed_member_display(specification);
    member.member_name = specification.name;
    member.source_entry = listed_member_source_entry(specification);
    member.preparation_issues = step.diagnostics;
    if (specification.output_path) {
      // The newline separates the two parts, so the key shows where the path of the specification
      // ends and the declared output begins.
      member.output_key = specification.declared_path + '\n' + specification.output_path->declared;
    }
    auto diagnostics = producer_not_completed_diagnostics(project.scope, step);
    // The loop below pairs diagnostics with links by position, which holds only if the two lists
    // have the same length.
    QUELT_CHECK_EQ(diagnostics.size(), step.links.size(), "one diagnostic per producer link");
    for (std::size_t link = 0; link < diagnostics.size(); ++link) {
      auto& [producer, diagnostic] = diagnostics[link];
      // A link stores the producer's position among the steps, while the diagnostic names its
      // index among the listed specifications. If the steps are specifications 2 and 0, producer 2
      // becomes position 0. The original index is still needed to look up the producer's output
      // path.
      const auto runs = std::ranges::find_if(scope.members, [producer](const ScopeMember& each) {
        return each.specification == producer;
      });
      QUELT_CHECK(runs != scope.members.end(), "an in-scope producer is a step of the run");
      member.producer_links.push_back(
          GraphProducerLink{static_cast<std::uint64_t>(runs - scope.members.begin()),
                            std::move(diagnostic),
                            output_reading_input(specification, step.links[link].input,
                                                 listed[producer])});
    }
    members.push_back(std::move(member));
  }
  return members;
}

std::expected<ProjectRun, Failure> run_project(const ProjectRequest& request) {
  const RefusedOperation read{RefusalVerb::Read, request.project_path};
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  if (poll_cancellation(cancel)) return std::unexpected(cancelled_failure(read));
  // Without a holder from the caller, a local one is used, so stored plans are not carried over to
  // a later call.
  std::shared_ptr<PlansHolder> holder =
      request.plans ? request.plans : std::make_shared<PlansHolder>();
  std::string label = project_operation_label(request);
  auto opened = open_project(*request.host, request.project_path);
  if (!opened) {
    return memberless_run(std::move(label), std::move(opened.error().diagnostics),
                          std::move(opened.error().index));
  }
  auto filter = select_project_section(request.section, opened->sections);
  // An unknown section is a Failure, whereas a project that does not open gives a run without
  // members.
  if (!filter) return std::unexpected(std::move(filter.error()));
  std::vector<std::optional<PlanKey>> keys;
  keys.reserve(opened->scope.specifications.size());
  // Keys cover all listed specifications, not only those of the chosen section. Pruning removes
  // the plans whose keys are missing here, so a run of one section keeps the stored plans of the
  // others. Specifications with diagnostics get an empty entry, which keeps the positions aligned.
  for (const ScopeSpecification& specification : opened->scope.specifications) {
    keys.push_back(specification.diagnostics.empty()
                       ? plan_key_of_request(*request.host, specification.resolved_path,
                                             request.project_path)
                       : std::nullopt);
  }
  // Done before the scope is resolved, so plans are pruned even when the scope's diagnostics end
  // the run below.
  prune_plans_holder(*holder, keys);
  ProjectScope scope = resolve_project_scope(opened->scope, *filter);
  if (!scope.diagnostics.empty()) {
    return memberless_run(std::move(label), std::move(scope.diagnostics), opened->index);
  }
  const std::vector<GraphMember> members =
      build_project_run_graph(scope, *opened, keys, request.project_path);
  auto progress = new_operation_progress(request.host->progress_sink);
  std::optional<Check> graph = run_graph(members, request.host, *holder, progress, cancel);
  // An empty result from run_graph means cancellation and is refused as a whole, without a partial
  // run.
  if (!graph) return std::unexpected(cancelled_failure(read));
  ProjectRun run = std::move(*graph);
  run.path = std::move(label);
  run.extra_index = opened->index;
  // Read after the graph has ended. The added diagnostic also makes save_project_run refuse this
  // run.
  if (progress->failed.load()) {
    run.extra_diagnostics.push_back(
        progress_failure_diagnostic(*progress, FailureStep::Build));
  }
  return run;
}

std::vector<std::string> project_run_member_names(const ProjectRun& run) {
  std::vector<std::string> names;
  for (const MemberRecord& member : run.members) {
    if (member.name) names.push_back(*member.name);
  }
  return names;
}

std::expected<RunOutcome*, Failure> find_project_run_member(ProjectRun& run,
                                                            const std::string& name) {
  const auto found = std::ranges::find_if(run.members, [&name](const MemberRecord& member) {
    return member.name && *member.name == name;
  });
  if (found != run.members.end()) {
    // A member with this name but no run falls through to the same refusal as a name that no
    // member has. The returned pointer is owned by the run and is valid only as long as the member
    // keeps it.
    if (RunOutcome* outcome = member_run(*found)) return outcome;
  }
  const std::vector<std::string> available = project_run_member_names(run);
  return std::unexpected(failure_from_diagnostic(RefusedOperation{RefusalVerb::Select, name},
                                                 unknown_name_diagnostic(name, available)));
}

std::shared_ptr<const PublicTable> project_run_report(const ProjectRun& run) {
  std::vector<std::shared_ptr<const PublicTable>> reports;
  for (const MemberRecord& member : run.members) {
    // Members without a run or without a report table are left out, so the joined table can cover
    // fewer specifications than the run lists.
    const RunOutcome* outcome = member_run(member);
    if (outcome != nullptr && outcome->report_table) reports.push_back(outcome->report_table);
  }
  auto joined = project_run_report_table(reports);
  QUELT_CHECK(joined.has_value(), "every run report has the run report columns");
  return *std::move(joined);
}

Summary project_run_summary(const ProjectRun& run) {
  // Holds borrowed pointers into the run, which outlives this call.
  std::vector<std::pair<std::string, const RunOutcome*>> runs;
  for (const MemberRecord& member : run.members) {
    if (const RunOutcome* outcome = member_run(member)) runs.emplace_back(outcome->name, outcome);
  }
  const std::vector<SummaryMember> lines = project_run_member_lines(runs);
  SummarySubject subject;
  subject.kind = "project run";
  subject.name = run.path;
  subject.status = check_has_issues(run) ? RunStatus::Failed : RunStatus::Succeeded;
  // Counts all members, while the lines above cover only those with a run: three members of which
  // one has no run give a count of 3 and two runs for the lines.
  subject.extra = specification_count_text(run.members.size());
  return compose_summary(subject, lines, gather_member_issues(run));
}

std::expected<std::vector<std::string>, Failure> save_project_run(ProjectRun& run,
                                                                  const CancelToken& cancel) {
  const RefusedOperation save{RefusalVerb::Save, run.path};
  // Checked before any output is handed on, so a problem of the whole project stops the saving of
  // all members, including those that ran. The index is dereferenced here and must be set whenever
  // there are extra diagnostics, as run_project ensures.
  if (!run.extra_diagnostics.empty()) {
    return std::unexpected(failure_with_issues(
        save, issues_from_diagnostics(run.extra_diagnostics, *run.extra_index)));
  }
  std::vector<SaveMember> runs;
  for (MemberRecord& member : run.members) {
    if (RunOutcome* outcome = member_run(member)) runs.emplace_back(outcome);
  }
  // A run in which no member has a run outcome is refused, so that the caller does not take an
  // empty list of paths for a successful save.
  if (runs.empty()) {
    return std::unexpected(
        failure_from_diagnostic(save, nothing_to_save_diagnostic(SaveOperation::Run)));
  }
  return save_planned_outputs(runs, save, cancel);
}

}  // namespace quelt
