// The composition of a run's raw result into its run report, the
// diagnostics that explain a failed run, and the stored outcome, followed by
// the resolution of the run's planned output targets. A result that cannot
// be represented faithfully is never guessed at: composition fails, and the
// failure becomes one engine refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/diagnostics/planned_targets.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"

namespace quelt {

// A composed run: its outcome and the targets its artifacts go to, or the
// diagnostics of the first target that could not be resolved.
struct CompletedRun {
  EncodedRunOutcome outcome;
  std::vector<ResolvedOutputTarget> targets;
  std::optional<TargetDiagnostics> target_failure;
};

// Composes the run and resolves its planned targets; on a composition
// failure, the one diagnostic that reports it.
std::expected<CompletedRun, std::vector<Diagnostic>> complete_run_outcome(
    const PreparedRun& prepared, const RunResult& run, RunOutcomeServices& services,
    OutputTargetSource& targets, bool outcome_flag);

std::expected<EncodedRunOutcome, CompositionFailure> compose_run_outcome(
    const PreparedRun& prepared, const RunResult& run,
    std::span<const ObservationEntry> observations, RunOutcomeServices& services,
    bool outcome_flag);

// The run's activation items by identity, in state order: the items the
// state admits, then the item of a failed project-function call.
std::vector<const ActivationItem*> collect_activation_items(const RunResult& run);
// Owned copies of the same items, in the same order.
std::vector<ActivationItem> clone_activation_items(const RunResult& run);

// One observation per item whose public form is observed (kinds 0 and 1 as
// such, 2 and 4 not at all, any other kind as 2).
std::vector<ObservationEntry> observation_entries(std::span<const ActivationItem* const> items);

// Each entry must name a distinct activation item of the run; a kind 2 entry
// only the item of a single-item state.
std::expected<ObservationMap, CompositionFailureKind> match_activation_observations(
    const RunResult& run, std::span<const ObservationEntry> observations);

// The report writer's report over the source reads: all of them when every
// read is clean, all but a last failed one when the run stopped on it.
std::expected<JsonReport, CompositionFailure> write_source_report(const PreparedRun& prepared,
                                                                  const RunResult& run,
                                                                  RunOutcomeServices& services);

struct SourceReadSummaries {
  std::vector<SourceReadSummary> reads;
  std::vector<RowTemplateCounts> plain_entries;
};
SourceReadSummaries summarise_source_reads(std::span<const RunSourceRead> reads,
                                           std::span<const RowTemplateCounts> plain_entries);

}  // namespace quelt
