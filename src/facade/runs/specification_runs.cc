/*
 * Runs one specification, or resolves it into a host value, and words what stops either as a
 * Failure of the operation asked for. A run goes through a graph of one member and uses the
 * request's plans holder when there is one. A missing graph is answered as a cancelled read;
 * anything else that went wrong is told inside the outcome. Resolving uses neither the plans
 * holder nor the graph.
 */
#include "facade/runs/specification_runs.h"

#include <utility>

#include "adapters/json_wire/exact_json.h"
#include "application/file_entry/preparation/entry_records.h"
#include "application/resolved_artifact/artifact.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "facade/host/host_resource_provider.h"
#include "facade/observers/progress.h"
#include "facade/runs/run_graph.h"

namespace quelt {

std::expected<RunOutcome, Failure> run_specification(const SpecificationRequest& request) {
  const CallHostContext& host = *request.host;
  const std::optional<PlanKey> key =
      plan_key_of_request(host, request.specification_path, request.project_path);
  // Without a holder in the request, a new one stands in for it. The evicted plans are dropped at
  // the closing brace below, before the graph runs.
  std::shared_ptr<PlansHolder> holder =
      request.plans ? request.plans : std::make_shared<PlansHolder>();
  { std::vector<StoredPlan> evicted = evict_other_plans(*holder, key); }
  GraphMember member;
  member.paths = PlanRequestPaths{request.specification_path, request.project_path};
  member.plan_key = key;
  auto progress = new_operation_progress(host.progress_sink);
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  std::optional<Check> graph = run_graph({member}, request.host, *holder, progress, cancel);
  if (!graph) {
    return std::unexpected(
        cancelled_failure(RefusedOperation{RefusalVerb::Read, request.specification_path}));
  }
  QUELT_CHECK(graph->members.size() == 1, "a graph of one member builds it");
  auto* run = std::get_if<std::unique_ptr<RunOutcome>>(&graph->members.front().outcome);
  QUELT_CHECK(run != nullptr, "a graph builds its members");
  RunOutcome outcome = std::move(**run);
  // A progress failure does not undo the run: the outcome is still returned, with one more
  // diagnostic of the build step.
  if (progress->failed.load()) {
    append_outcome_diagnostics(
        outcome, {progress_failure_diagnostic(*progress, FailureStep::Build)});
  }
  return outcome;
}

std::expected<HostValue, Failure> resolve_specification(const SpecificationRequest& request) {
  const CallHostContext& host = *request.host;
  const RefusedOperation operation{RefusalVerb::Resolve, request.specification_path};
  const FileEntryRequest entry{request.specification_path, request.project_path, std::nullopt,
                               host.host_language};
  auto artifact = resolve_specification_file(
      entry, host.resource_registry ? host_resource_provider(host.resource_registry) : nullptr);
  if (!artifact) {
    return std::unexpected(failure_with_issues(
        operation, issues_from_diagnostics(artifact.error().diagnostics, artifact.error().index)));
  }
  auto tree = parse_exact_json(write_resolved_artifact_json(*artifact));
  // Text that cannot be read back is a failure of the Resolve step itself, kept apart from the
  // issues of the specification above.
  if (!tree) {
    return std::unexpected(failure_from_diagnostic(
        operation,
        new_failure_diagnostic(FailureStep::Resolve, FailureCode::ArtifactRepresentation)));
  }
  return host_value_from_json(*tree);
}

}  // namespace quelt
