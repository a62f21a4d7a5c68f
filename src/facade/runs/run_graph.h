// A run is always the run of a graph: one member for `spec_run`, one per
// step of the project scope for `project_run`. Each member is run through
// its plan, or recorded without running when it has preparation issues or
// a producer that did not complete; the members' outcomes keep their
// observers and measurements.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/specification_run/run_resources_port.h"
#include "facade/runs/checks.h"
#include "facade/runs/plans_holder.h"

namespace quelt {

struct EntryRunReport;
struct PreparedEntry;

// An input produced by another member of the graph: that member's step,
// the diagnostic to report when it does not complete, and the input's name
// when the input reads the file that member writes (the member's output is
// then handed to the input instead of the file).
struct GraphProducerLink {
  std::uint64_t step = 0;
  Diagnostic diagnostic;
  std::optional<std::string> input;
};

struct GraphMember {
  PlanRequestPaths paths;
  std::optional<PlanKey> plan_key;
  // Names the member's observer and outcome; the specification path when
  // absent.
  std::optional<std::string> display_path;
  std::optional<std::string> member_name;
  std::optional<std::string> source_entry;
  std::vector<GraphProducerLink> producer_links;
  std::vector<Diagnostic> preparation_issues;
  std::optional<std::string> output_key;
};

// The output of a completed member and the size and digest of the dataset
// file its save publishes.
struct UpstreamOutput {
  std::shared_ptr<const PublicTable> table;
  std::uint64_t bytes = 0;
  std::optional<ContentDigest> digest;
};

// The outputs of completed members, by output key.
using UpstreamOutputs = std::map<std::string, UpstreamOutput>;

// The members in step order, or none when cancelled.
std::optional<Check> run_graph(const std::vector<GraphMember>& members,
                               const std::shared_ptr<const CallHostContext>& host,
                               PlansHolder& holder,
                               const std::shared_ptr<OperationProgress>& progress,
                               const CancelToken& cancel);

std::vector<Diagnostic> unfinished_producer_diagnostics(
    const std::vector<GraphProducerLink>& links, const std::vector<bool>& completed);

RunOutcome member_without_run(std::vector<Diagnostic> diagnostics,
                              const std::string& specification_path,
                              const std::shared_ptr<OperationProgress>& progress);

// The run of one plan; `upstream` (may be null) holds the producers'
// outputs by the names of the inputs that read them. With `keep_frame` a
// succeeded run keeps its output frame for streaming when the frame passes
// the stream's output checks.
RunOutcome execute_run_to_table(const CallHostContext& host, const CompiledPlan& plan,
                                const std::shared_ptr<const ProvidedInputTables>& upstream,
                                const std::shared_ptr<OwnerObserver>& observer,
                                const CancelToken& cancel, bool keep_frame);
RunOutcome execute_run(const CallHostContext& host, const CompiledPlan& plan,
                       const std::shared_ptr<const ProvidedInputTables>& upstream,
                       const std::shared_ptr<OwnerObserver>& observer, const CancelToken& cancel);

// The run start of one prepared specification: the run of its datasets,
// reading the inputs `upstream` (may be null) holds from there, then its
// output and report between the "output_preparation" events.
EntryRunReport start_specification_run(const CallHostContext& host, PreparedEntry& entry,
                                       const ProvidedInputTables* upstream,
                                       OwnerObserver& observer, const CancelToken& cancel,
                                       bool keep_frame);

}  // namespace quelt
